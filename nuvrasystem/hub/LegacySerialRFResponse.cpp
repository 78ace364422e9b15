/*
 * Unpacks radio settings and a board id from an eleven-byte serial configuration reply that passes
 * its test.
 */
#include "LegacySerialRFResponse.h"

#include "LegacyReplyBytes.h"

namespace Nuvrasystem {

using namespace ReplyBytes;

LegacySerialRFResponse::LegacySerialRFResponse(const QByteArray& packet)
{
    m_valid = isValidPacket(packet);
    if (!m_valid)
        return;
    // The radio byte comes before the code in byte 2; 0x04 gives vote channel 2.
    m_voteChannel = (at(packet, 1) >> 1) & 3;
    m_rfBand = (at(packet, 1) >> 3) & 0x0F;
    m_slateChannel = (at(packet, 1) >> 5) & 3;
    // Read as signed, so 0xFF becomes -1.
    m_boardId = signedAt(packet, 3);
}

bool LegacySerialRFResponse::isValidPacket(const QByteArray& packet)
{
    return packet.size() == 11 && (at(packet, 0) & 0x7F) == 0x0B && (at(packet, 2) & 0x7F) == 0x68;
}

} // namespace Nuvrasystem
