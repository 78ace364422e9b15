/*
 * Reads the device id from a nine-byte USB packet of the same form as a vote.
 */
#include "LegacyVoteTestResponse.h"

#include "LegacyReplyBytes.h"

namespace Nuvrasystem {

using namespace ReplyBytes;

LegacyVoteTestResponse::LegacyVoteTestResponse(const QByteArray& packet)
{
    m_valid = isValidPacket(packet);
    if (!m_valid)
        return;
    m_deviceId = getDeviceID(packet);
}

bool LegacyVoteTestResponse::isValidPacket(const QByteArray& packet)
{
    // Keeps no record of earlier packets, so repeated presses all pass, whereas
    // LegacyNuvravoteResponse rejects a repeated answer.
    return packet.size() == 9 && at(packet, 0) == 9 && at(packet, 1) == 0x65;
}

quint32 LegacyVoteTestResponse::getDeviceID(const QByteArray& packet)
{
    return legacyUsbDeviceId(packet);
}

} // namespace Nuvrasystem
