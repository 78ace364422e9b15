/*
 * Parses the version 2 packets on top of AsyncResponse, whose address, data and position fields it
 * fills and whose accessors it inherits. The check demands that buffer size and length byte agree,
 * and the code then selects the layout.
 */
#include "GenericAsyncResponse.h"

#include "ReplyBytes.h"

namespace Nuvrasystem {

using namespace ReplyBytes;

namespace {
// The bytes 01 02 03 give 0x010203, which is 66051.
quint32 be24(const QByteArray& p, int i)
{
    return (quint32(at(p, i)) << 16) | be16(p, i + 1);
}
} // namespace

GenericAsyncResponse::GenericAsyncResponse()
    : AsyncResponse(QByteArray(), false)
{
}

GenericAsyncResponse::GenericAsyncResponse(const QByteArray& packet)
    : AsyncResponse(packet, false)
{
    // Done here and not in the base class, because a base constructor cannot reach this class's
    // processPacket.
    if (isValidPacket(packet)) {
        processPacket();
        m_valid = true;
    }
}

GenericAsyncResponse::~GenericAsyncResponse() = default;

bool GenericAsyncResponse::isValidPacket(const QByteArray& packet)
{
    if (packet.size() < 2 || at(packet, 0) != packet.size())
        return false;
    const quint8 code = at(packet, 1);
    if (code < 0x92 || code > 0x96)
        return false;
    // 0x95 is a bare request without address or data, so two bytes are its full size.
    return packet.size() == (code == 0x95 ? 2 : 13);
}

quint8 GenericAsyncResponse::getPacketNumber() const
{
    return m_packetNumber;
}

void GenericAsyncResponse::processPacket()
{
    switch (m_responseCode) {
    case 0x92:
        m_address = be16(m_packet, 2);
        m_packetNumber = at(m_packet, 4);
        m_data = m_packet.mid(5);
        break;
    case 0x93:
        m_address = be16(m_packet, 2);
        m_filePosition = be16(m_packet, 4);
        m_data = m_packet.mid(6);
        break;
    case 0x94:
        m_address = be16(m_packet, 2);
        m_data = m_packet.mid(4);
        break;
    case 0x95:
        break;
    case 0x96:
        m_address = be16(m_packet, 2);
        // Three 3-byte numbers at 4, 7 and 10 fill the packet exactly up to its last byte, 12.
        m_fileId = be24(m_packet, 4);
        m_fileLength = be24(m_packet, 7);
        m_fileOffset = be24(m_packet, 10);
        break;
    default:
        m_responseCode = 0;
        break;
    }
}

} // namespace Nuvrasystem
