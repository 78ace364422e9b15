/*
 * Rebuilds a 32-bit value from 7-bit pieces, checks it, then splits it into a slate id and three
 * PIN digits.
 */
#include "LegacySerialSlatePINRegistrationResponse.h"

#include "LegacyReplyBytes.h"

namespace Nuvrasystem {

using namespace ReplyBytes;

LegacySerialSlatePINRegistrationResponse::LegacySerialSlatePINRegistrationResponse(const QByteArray& packet)
{
    m_valid = isValidPacket(packet);
    if (!m_valid)
        return;
    const quint32 v = legacySerialPinValue(packet);
    m_slateId = int(v & 0xFF);
    // The lowest byte is the slate id, so 0x03020105 gives slate 5 and PIN "123".
    m_pin = QString::number((v >> 8) & 0xFF) + QString::number((v >> 16) & 0xFF) + QString::number(v >> 24);
}

bool LegacySerialSlatePINRegistrationResponse::isValidPacket(const QByteArray& packet)
{
    // Seven bytes are needed because the value reads up to byte 6. Here bit 7 counts: 0x0A in byte
    // 0 is refused.
    if (packet.size() < 7 || at(packet, 0) != 0x8A || at(packet, 2) != 7)
        return false;
    const quint32 v = legacySerialPinValue(packet);
    return legacyPinDigitsValid(v) && isValidSlateID(int(v & 0xFF));
}

} // namespace Nuvrasystem
