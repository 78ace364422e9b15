/*
 * Reads the number of devices from bytes 2 and 3 of a packet that passes the check; otherwise the
 * count stays 0.
 */
#include "DeviceCountResponse.h"

#include "ReplyBytes.h"

namespace Nuvrasystem {

using namespace ReplyBytes;

DeviceCountResponse::DeviceCountResponse(const QByteArray& packet)
{
    m_valid = isValidPacket(packet);
    if (m_valid)
        m_count = be16(packet, 2);
}

bool DeviceCountResponse::isValidPacket(const QByteArray& packet)
{
    return packet.size() >= 4 && signedAt(packet, 0) >= 4 && at(packet, 1) == 0x53;
}

} // namespace Nuvrasystem
