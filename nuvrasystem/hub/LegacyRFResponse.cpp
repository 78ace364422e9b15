/*
 * Unpacks a ten-byte configuration reply into radio settings and a board id once its length and
 * two codes match.
 */
#include "LegacyRFResponse.h"

#include "LegacyReplyBytes.h"

namespace Nuvrasystem {

using namespace ReplyBytes;

LegacyRFResponse::LegacyRFResponse(const QByteArray& packet)
{
    m_valid = isValidPacket(packet);
    if (!m_valid)
        return;
    m_voteChannel = (at(packet, 2) >> 1) & 3;
    m_rfBand = (at(packet, 2) >> 3) & 0x0F;
    m_slateChannel = (at(packet, 2) >> 5) & 3;
    m_boardId = signedAt(packet, 3);
}

bool LegacyRFResponse::isValidPacket(const QByteArray& packet)
{
    // LegacyUsbEnableVoteResponse applies the same test, so the packet alone does not tell the two
    // replies apart.
    return packet.size() == 10 && at(packet, 0) == 0x0A && at(packet, 1) == 0x68;
}

} // namespace Nuvrasystem
