/*
 * Reads the uid from bytes 2 to 5 and the address from bytes 6 and 7 of a packet that passes the
 * check; otherwise both stay 0.
 */
#include "BatteryLowResponse.h"

#include "ReplyBytes.h"

namespace Nuvrasystem {

using namespace ReplyBytes;

BatteryLowResponse::BatteryLowResponse(const QByteArray& packet)
{
    m_valid = isValidPacket(packet);
    if (m_valid) {
        m_uid = be32(packet, 2);
        m_address = be16(packet, 6);
    }
}

bool BatteryLowResponse::isValidPacket(const QByteArray& packet)
{
    return packet.size() >= 8 && signedAt(packet, 0) >= 8 && at(packet, 1) == 0x50;
}

} // namespace Nuvrasystem
