/*
 * Parses a packet once, in the constructor; a refused packet keeps its raw bytes and leaves type,
 * address, size and data at their defaults.
 */
#include "VirtualGenericAsyncResponse.h"

#include "ReplyBytes.h"

namespace Nuvrasystem {

using namespace ReplyBytes;

VirtualGenericAsyncResponse::VirtualGenericAsyncResponse(const QByteArray& packet) : m_packet(packet)
{
    m_valid = isValidPacket(packet);
    if (!m_valid)
        return;
    m_responseCode = kTypeGenericData;
    m_type = 1;
    // Byte 1 is the highest: 0x00 0x01 0x05 gives 261.
    m_packetSize = (quint32(at(packet, 1)) << 16) | be16(packet, 2);
    m_address = be16(packet, 5);
    m_data = packet.mid(kHeaderLength);
}

VirtualGenericAsyncResponse::~VirtualGenericAsyncResponse() = default;

bool VirtualGenericAsyncResponse::isValidPacket(const QByteArray& packet)
{
    return packet.size() >= kHeaderLength && at(packet, 0) == 0x00 && at(packet, 4) == kTypeGenericData;
}

} // namespace Nuvrasystem
