/*
 * Turns a nine-byte reply into a device id and up to three PIN letters, which the constructor
 * fills in only after the packet passes its test.
 */
#include "LegacyPinNamingResponse.h"

#include "LegacyReplyBytes.h"

namespace Nuvrasystem {

using namespace ReplyBytes;

LegacyPinNamingResponse::LegacyPinNamingResponse(const QByteArray& packet)
{
    m_valid = isValidPacket(packet);
    if (!m_valid)
        return;
    m_deviceId = getDeviceID(packet);
    m_pinText = getPin(packet);
}

bool LegacyPinNamingResponse::isValidPacket(const QByteArray& packet)
{
    return packet.size() == 9 && at(packet, 0) == 9 && at(packet, 1) == 0x67;
}

quint32 LegacyPinNamingResponse::getDeviceID(const QByteArray& packet) const
{
    return legacyUsbDeviceId(packet);
}

QString LegacyPinNamingResponse::getPin(const QByteArray& packet) const
{
    const quint8 b4 = at(packet, 4), b5 = at(packet, 5);
    // The first letter takes its high bit from bit 7 of byte 4, the bit the device id masks off.
    // With it clear, 0x53 in byte 5 splits into 1, 2, 3 and gives "ABC"; with it set, "EBC".
    return legacyPinText(quint8(((b4 >> 7) & 1) << 2 | ((b5 >> 6) & 3)), (b5 >> 3) & 7, b5 & 7);
}

QChar LegacyPinNamingResponse::translateToPinCharacter(quint8 value) const
{
    return legacyPinCharacter(value);
}

} // namespace Nuvrasystem
