/*
 * Splits a packet of the asynchronous channel into address, payload, index byte and file position.
 * The public constructor checks the packet first and fills the fields after that, so a refused
 * packet keeps their zero or empty defaults. Byte 1 is the response code and decides which fields
 * exist. A derived parser uses the protected constructor and runs its own check and processing.
 */
#include "AsyncResponse.h"

#include "ReplyBytes.h"

namespace Nuvrasystem {

using namespace ReplyBytes;

// The bool is not read; it just tells this constructor from the public one.
AsyncResponse::AsyncResponse(const QByteArray& packet, bool)
    : m_packet(packet)
{
    m_responseCode = at(packet, 1);
}

AsyncResponse::AsyncResponse(const QByteArray& packet)
    : AsyncResponse(packet, false)
{
    // During construction this call reaches AsyncResponse's own processPacket, never an override
    // in a derived class.
    if (isValidPacket(packet)) {
        processPacket();
        m_valid = true;
    }
}

AsyncResponse::~AsyncResponse() = default;

bool AsyncResponse::isValidPacket(const QByteArray& packet)
{
    // A buffer longer than its length byte is accepted, a shorter one is not: with 13 in byte 0,
    // 12 bytes are refused.
    if (packet.size() < 2 || packet.size() < at(packet, 0))
        return false;
    switch (at(packet, 1)) {
    case 0x84: return at(packet, 0) == 12;
    case 0x85:
    case 0x86: return at(packet, 0) == 3;
    case 0x87:
    case 0x88:
    case 0x93: return at(packet, 0) == 13;
    default: return false;
    }
}

quint16 AsyncResponse::getAddress() const
{
    return m_address;
}

quint8 AsyncResponse::getIndexPointer() const
{
    return m_indexByte;
}

QByteArray AsyncResponse::getData() const
{
    return m_data;
}

quint8 AsyncResponse::getNumberOfPackets() const
{
    // Byte 4 is a packet count under 0x87 and a packet number under 0x88, hence the check of the
    // code.
    return m_valid && m_responseCode == 0x87 ? at(m_packet, 4) : 0;
}

quint8 AsyncResponse::getPacketNumber() const
{
    return m_valid && m_responseCode == 0x88 ? at(m_packet, 4) : 0;
}

quint16 AsyncResponse::getFilePosition() const
{
    return m_filePosition;
}

// The payload runs to the end of the packet as its length byte gives it.
void AsyncResponse::processPacket()
{
    const int end = at(m_packet, 0);
    switch (m_responseCode) {
    case 0x84:
        m_address = be16(m_packet, 2);
        m_data = m_packet.mid(4, end - 4);
        break;
    case 0x85:
    case 0x86:
        m_indexByte = at(m_packet, 2);
        break;
    case 0x87:
    case 0x88:
        m_address = be16(m_packet, 2);
        m_data = m_packet.mid(5, end - 5);
        break;
    case 0x93:
        m_address = be16(m_packet, 2);
        m_filePosition = be16(m_packet, 4);
        m_data = m_packet.mid(6, end - 6);
        break;
    default:
        m_responseCode = 0;
        break;
    }
}

} // namespace Nuvrasystem
