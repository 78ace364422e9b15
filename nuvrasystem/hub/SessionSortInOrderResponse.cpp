/*
 * Reads a device's answer of up to six bytes from the 12-byte 0x83 packet.
 */
#include "SessionSortInOrderResponse.h"

#include "ReplyBytes.h"
#include "SessionByteResponse.h"

namespace Nuvrasystem {

using namespace ReplyBytes;

SessionSortInOrderResponse::SessionSortInOrderResponse(const QByteArray& packet)
{
    m_valid = isValidPacket(packet);
    if (!m_valid)
        return;
    m_address = be16(packet, 2);
    m_byte4 = signedAt(packet, 4);
    m_byte5 = signedAt(packet, 5);
    // Bytes 6 to 11 are kept raw, fillers included; the hub strips them according to the session.
    m_answerBytes = packet.mid(6, 6);
}

SessionSortInOrderResponse::~SessionSortInOrderResponse() = default;

bool SessionSortInOrderResponse::isValidPacket(const QByteArray& packet)
{
    // The packet is the same as for a single-byte answer, so the session and not this test tells
    // the two apart.
    return SessionByteResponse::isValidPacket(packet);
}

} // namespace Nuvrasystem
