/*
 * Extracts a device id and PIN letters from a ten-byte serial reply, leaving both at their
 * defaults when the packet fails its test.
 */
#include "LegacySerialPinNamingResponse.h"

#include "LegacyReplyBytes.h"

namespace Nuvrasystem {

using namespace ReplyBytes;

LegacySerialPinNamingResponse::LegacySerialPinNamingResponse(const QByteArray& packet)
{
    m_valid = isValidPacket(packet);
    if (!m_valid)
        return;
    m_deviceId = getDeviceID(packet);
    m_pinText = getPin(packet);
}

bool LegacySerialPinNamingResponse::isValidPacket(const QByteArray& packet)
{
    return packet.size() == 10 && (at(packet, 0) & 0x7F) == 0x0A && (at(packet, 2) & 0x7F) == 0x67;
}

quint32 LegacySerialPinNamingResponse::getDeviceID(const QByteArray& packet) const
{
    return legacySerialDeviceId(packet);
}

QString LegacySerialPinNamingResponse::getPin(const QByteArray& packet) const
{
    const quint8 b5 = at(packet, 5), b6 = at(packet, 6);
    // The letters are not stored in order: the first and second each combine bits of both bytes,
    // and the third is bits 3 to 5 of byte 5. With b5 = 0x18 and b6 = 0x05 the codes are 1, 2, 3,
    // giving "ABC".
    return legacyPinText(quint8(((b5 >> 2) & 1) << 2 | ((b6 >> 2) & 3)), quint8((b6 & 3) << 1 | ((b5 >> 6) & 1)),
                   (b5 >> 3) & 7);
}

QChar LegacySerialPinNamingResponse::translateToPinCharacter(quint8 value) const
{
    return legacyPinCharacter(value);
}

} // namespace Nuvrasystem
