/*
 * Reads a handset's id, battery flag and signed version from a USB registration reply.
 */
#include "LegacyVoteRegistrationResponse.h"

#include "LegacyReplyBytes.h"

namespace Nuvrasystem {

using namespace ReplyBytes;

LegacyVoteRegistrationResponse::LegacyVoteRegistrationResponse(const QByteArray& packet)
{
    m_valid = isValidPacket(packet);
    if (!m_valid)
        return;
    m_deviceId = legacyUsbDeviceId(packet);
    m_batteryLow = at(packet, 6) & 1;
    m_deviceVersion = signedAt(packet, 8);
}

bool LegacyVoteRegistrationResponse::isValidPacket(const QByteArray& packet)
{
    // Nine bytes cover the last one read, byte 8. Nine-byte packets accepted here also pass
    // LegacyPinNamingResponse.
    return packet.size() >= 9 && at(packet, 0) == 9 && at(packet, 1) == 0x67;
}

} // namespace Nuvrasystem
