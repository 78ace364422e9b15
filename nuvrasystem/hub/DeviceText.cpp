/*
 * Converts between the byte forms in packets and readable text, and packs naming options into one
 * byte. The functions keep no state.
 */
#include "DeviceText.h"

namespace Nuvrasystem {

namespace {
const char kDigits[] = "0123456789ABCDEF";

int characterTypeCode(CharacterType type)
{
    return type >= CharacterType_Any && type <= CharacterType_AutoCapital ? int(type) : 0;
}
} // namespace

QByteArray NibbleArrayToASCII(const QByteArray& bytes)
{
    QByteArray text;
    text.reserve(bytes.size() * 2);
    for (char c : bytes) {
        // The cast to quint8 keeps a byte of 0x80 or more from being negative where char is
        // signed.
        text.append(kDigits[(quint8(c) >> 4) & 0x0F]);
        text.append(kDigits[quint8(c) & 0x0F]);
    }
    return text;
}

QString ConvertNuvraexpressionNameFromLatinAlphaOne(const QByteArray& bytes)
{
    const int zero = bytes.indexOf('\0');
    return QString::fromLatin1(zero >= 0 ? bytes.left(zero) : bytes);
}

quint8 ExpressionRegistrationNamingOptions(CharacterType characterType, bool flag, quint8 maxNameLength)
{
    // Type code 1, a set flag and length 14 give 0x20 | 0x10 | 0x0E = 0x3E. A type outside the
    // known range counts as 0.
    return quint8((characterTypeCode(characterType) << 5) | (flag ? 0x10 : 0) | (maxNameLength & 0x0F));
}

QString DeviceSerialNumberToString(quint64 serialNumber)
{
    QByteArray bytes;
    // 0x010203040506 gives the bytes 06 05 04 03 02 01 and so the text "060504030201".
    for (int i = 0; i < 6; ++i)
        bytes.append(char((serialNumber >> (8 * i)) & 0xFF));
    return QString::fromLatin1(NibbleArrayToASCII(bytes));
}

QByteArray radioAddressOfSerial(const QByteArray& extendedSerialNumber)
{
    // An ending of "1a2b" gives the bytes 0x1A and 0x2B.
    const QByteArray last = extendedSerialNumber.right(4).toUpper();
    QByteArray address;
    address.append(char(last.mid(0, 2).toUInt(nullptr, 16)));
    address.append(char(last.mid(2, 2).toUInt(nullptr, 16)));
    return address;
}

} // namespace Nuvrasystem
