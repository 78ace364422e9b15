/*
 * Reads a handset's id, battery state and version from a ten-byte serial reply that passes its
 * test.
 */
#include "LegacySerialVoteRegistrationResponse.h"

#include "LegacyReplyBytes.h"

namespace Nuvrasystem {

using namespace ReplyBytes;

LegacySerialVoteRegistrationResponse::LegacySerialVoteRegistrationResponse(const QByteArray& packet)
{
    m_valid = isValidPacket(packet);
    if (!m_valid)
        return;
    m_deviceId = getDeviceID(packet);
    // Needs an exact match of the low seven bits: 0x90 counts as low, 0x11 does not.
    m_batteryLow = (at(packet, 6) & 0x7F) == 0x10;
    m_deviceVersion = signedAt(packet, 9);
}

bool LegacySerialVoteRegistrationResponse::isValidPacket(const QByteArray& packet)
{
    // LegacySerialPinNamingResponse applies the same test, so the caller must know which reply it
    // expects.
    return packet.size() == 10 && (at(packet, 0) & 0x7F) == 0x0A && (at(packet, 2) & 0x7F) == 0x67;
}

quint32 LegacySerialVoteRegistrationResponse::getDeviceID(const QByteArray& packet) const
{
    return legacySerialDeviceId(packet);
}

} // namespace Nuvrasystem
