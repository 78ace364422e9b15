// Serial numbers, names and option bytes between their packet and text forms.
#pragma once

#include "SessionOptions.h"

#include <QByteArray>
#include <QString>

namespace Nuvrasystem {

// Two upper-case hexadecimal digits a byte, high nibble first.
QByteArray NibbleArrayToASCII(const QByteArray& bytes);
// The bytes up to the first zero byte, as ISO 8859-1.
QString ConvertNuvraexpressionNameFromLatinAlphaOne(const QByteArray& bytes);
// Bits 0 to 3 the maximum name length (longer lengths are cut to their 4
// bits), bit 4 the flag, bits 5 to 7 the character type.
quint8 ExpressionRegistrationNamingOptions(CharacterType characterType, bool flag, quint8 maxNameLength);
// The six low bytes, least significant first, as 12 upper-case hex digits.
QString DeviceSerialNumberToString(quint64 serialNumber);
// The radio address in the last four characters of an extended serial
// number, as [high, low]; 0 for a pair that is no hexadecimal number.
QByteArray radioAddressOfSerial(const QByteArray& extendedSerialNumber);

} // namespace Nuvrasystem
