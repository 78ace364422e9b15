/*
 * Reads a device's single-byte answer from the 12-byte 0x83 packet.
 */
#include "SessionByteResponse.h"

#include "ReplyBytes.h"

namespace Nuvrasystem {

using namespace ReplyBytes;

SessionByteResponse::SessionByteResponse(const QByteArray& packet)
{
    m_valid = isValidPacket(packet);
    // A rejected packet leaves address and answer at 0.
    if (!m_valid)
        return;
    m_address = be16(packet, 2);
    m_byte4 = signedAt(packet, 4);
    m_byte5 = signedAt(packet, 5);
    // Read as signed: 0x41 gives 65, the letter 'A', while 0xFF gives -1.
    m_answer = signedAt(packet, 6);
}

SessionByteResponse::~SessionByteResponse() = default;

bool SessionByteResponse::isValidPacket(const QByteArray& packet)
{
    return packet.size() == 12 && at(packet, 0) == 12 && at(packet, 1) == 0x83;
}

} // namespace Nuvrasystem
