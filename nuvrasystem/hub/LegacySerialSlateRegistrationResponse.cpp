/*
 * Accepts a registration only when the slate id rebuilt from its 7-bit pieces is in range, then
 * stores that id.
 */
#include "LegacySerialSlateRegistrationResponse.h"

#include "LegacyReplyBytes.h"

namespace Nuvrasystem {

using namespace ReplyBytes;

LegacySerialSlateRegistrationResponse::LegacySerialSlateRegistrationResponse(const QByteArray& packet)
{
    m_valid = isValidPacket(packet);
    if (!m_valid)
        return;
    m_slateId = legacySerialSlateId(packet);
}

bool LegacySerialSlateRegistrationResponse::isValidPacket(const QByteArray& packet)
{
    if (packet.size() < 6 || at(packet, 0) != 0x8A || at(packet, 2) != 7)
        return false;
    // The id is bits 16 to 22 of the value: 0x14 in byte 4, with bytes 1, 3 and 5 zero, gives 5.
    const int id = legacySerialSlateId(packet);
    return id >= 1 && id <= 63;
}

} // namespace Nuvrasystem
