/*
 * Reads the device id from an eleven-byte serial reply whose length and codes match.
 */
#include "LegacySerialEnableVoteResponse.h"

#include "LegacyReplyBytes.h"

namespace Nuvrasystem {

using namespace ReplyBytes;

LegacySerialEnableVoteResponse::LegacySerialEnableVoteResponse(const QByteArray& packet)
{
    m_valid = isValidPacket(packet);
    if (!m_valid)
        return;
    m_deviceId = getDeviceID(packet);
}

bool LegacySerialEnableVoteResponse::isValidPacket(const QByteArray& packet)
{
    // Bit 7 is masked off before comparing, so 0x8B passes as 0x0B. LegacySerialRFResponse uses
    // the same test, so context must tell the two apart.
    return packet.size() == 11 && (at(packet, 0) & 0x7F) == 0x0B && (at(packet, 2) & 0x7F) == 0x68;
}

quint32 LegacySerialEnableVoteResponse::getDeviceID(const QByteArray& packet)
{
    return legacySerialDeviceId(packet);
}

} // namespace Nuvrasystem
