/*
 * Parses one PIN naming reply. The constructor checks the layout first; a refused packet leaves
 * uid, address and PIN at their defaults.
 */
#include "TwoPointFourGHzPinNamingResponse.h"

#include "ReplyBytes.h"

namespace Nuvrasystem {

using namespace ReplyBytes;

TwoPointFourGHzPinNamingResponse::TwoPointFourGHzPinNamingResponse(const QByteArray& packet)
{
    m_valid = isValidPacket(packet);
    if (!m_valid)
        return;
    m_uid = be32(packet, 2);
    m_address = be16(packet, 6);
    m_pin = getPin(packet);
}

bool TwoPointFourGHzPinNamingResponse::isValidPacket(const QByteArray& packet)
{
    return packet.size() == 11 && at(packet, 0) == 11 && at(packet, 1) == 0x67;
}

QString TwoPointFourGHzPinNamingResponse::getPin(const QByteArray& packet)
{
    const quint8 a = at(packet, 8);
    const quint8 b = at(packet, 9);
    // The codes are packed into the low 12 bits of a and b, and the second straddles both bytes.
    // Bytes 02 98 give 1, 2, 3, 0, so "ABC".
    const quint8 codes[4] = {quint8((a >> 1) & 7), quint8(((a & 1) << 2) | (b >> 6)), quint8((b >> 3) & 7),
                             quint8(b & 7)};
    QString pin;
    // A zero code leaves no gap: 1, 0, 3, 0 gives "AC".
    for (quint8 code : codes)
        if (code != 0)
            pin.append(translateToPinCharacter(code));
    return pin;
}

QChar TwoPointFourGHzPinNamingResponse::translateToPinCharacter(quint8 code)
{
    return code >= 1 && code <= 6 ? QChar('A' + code - 1) : QChar(' ');
}

} // namespace Nuvrasystem
