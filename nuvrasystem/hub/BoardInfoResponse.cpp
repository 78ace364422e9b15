/*
 * Takes the version from bytes 20 and 21 and the board size from byte 22, the last of exactly 23
 * bytes; a refused packet leaves both 0.
 */
#include "BoardInfoResponse.h"

#include "ReplyBytes.h"

namespace Nuvrasystem {

using namespace ReplyBytes;

BoardInfoResponse::BoardInfoResponse() = default;

BoardInfoResponse::BoardInfoResponse(const QByteArray& packet)
{
    m_valid = isValidPacket(packet);
    if (m_valid) {
        m_version = be16(packet, 20);
        m_boardSize = signedAt(packet, 22);
    }
}

bool BoardInfoResponse::isValidPacket(const QByteArray& packet)
{
    return packet.size() == 23 && at(packet, 0) == 23 && at(packet, 1) == 0x90;
}

} // namespace Nuvrasystem
