// Fields shared by the first-generation hub's replies. Serial replies carry
// 7 bits a byte, the lowest bits first.
#pragma once

#include "ReplyBytes.h"

#include <QString>

namespace Nuvrasystem {
namespace ReplyBytes {

// A byte taken as signed and widened to 32 bits, so that a set top bit fills the bits above it.
inline quint32 widened(const QByteArray& p, int i)
{
    return quint32(qint32(signedAt(p, i)));
}
// USB: bytes 2 and 3 whole, bit 7 of byte 4 dropped.
inline quint32 legacyUsbDeviceId(const QByteArray& p)
{
    return quint32(at(p, 2)) + (quint32(at(p, 3)) << 8) + (quint32(at(p, 4) & 0x7F) << 16);
}
inline quint32 legacySerialDeviceId(const QByteArray& p)
{
    return quint32(at(p, 1) & 0x7F) + (quint32(at(p, 3) & 0x7F) << 7) + (quint32(at(p, 4) & 0x7F) << 14);
}
inline int legacySerialSlateId(const QByteArray& p)
{
    const quint32 v = widened(p, 1) | (widened(p, 3) << 7) | (widened(p, 4) << 14) | (quint32(at(p, 5)) << 21);
    return int((v >> 16) & 0x7F);
}
inline quint32 legacySerialPinValue(const QByteArray& p)
{
    return widened(p, 1) | (widened(p, 3) << 7) | (widened(p, 4) << 14) | (widened(p, 5) << 21) |
           (quint32(at(p, 6)) << 28);
}
inline bool legacyPinDigitsValid(quint32 v)
{
    for (int shift : {8, 16, 24}) {
        const quint32 digit = (v >> shift) & 0xFF;
        if (digit < 1 || digit > 6)
            return false;
    }
    return true;
}
inline QChar legacyPinCharacter(quint8 value)
{
    if (value >= 1 && value <= 6)
        return QChar('A' + value - 1);
    return value == 7 ? QChar(' ') : QChar();
}
inline QString legacyPinText(quint8 first, quint8 second, quint8 third)
{
    QString text;
    for (quint8 v : {first, second, third})
        if (v != 0)
            text += legacyPinCharacter(v);
    return text;
}

} // namespace ReplyBytes
} // namespace Nuvrasystem
