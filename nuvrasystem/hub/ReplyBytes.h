// Reads of reply packets that never go past the packet's end.
#pragma once

#include <QByteArray>

namespace Nuvrasystem {
namespace ReplyBytes {

inline quint8 at(const QByteArray& p, int i)
{
    return i >= 0 && i < p.size() ? quint8(p.at(i)) : 0;
}
inline qint8 signedAt(const QByteArray& p, int i)
{
    return qint8(at(p, i));
}
inline quint16 be16(const QByteArray& p, int i)
{
    return quint16((at(p, i) << 8) | at(p, i + 1));
}
inline quint32 be32(const QByteArray& p, int i)
{
    return (quint32(be16(p, i)) << 16) | be16(p, i + 2);
}
// A serial device's packet: byte 0 is 0x80 plus the length and the type is in byte 2. USB, HID
// and service-made packets keep bit 7 of byte 0 clear and carry their type in byte 1.
inline bool isSerialFrame(const QByteArray& p)
{
    return (at(p, 0) & 0x80) != 0;
}
// The bytes [i, i + n) that the packet has.
inline QByteArray field(const QByteArray& p, int i, int n)
{
    if (i >= p.size())
        return QByteArray();
    return p.mid(i, n);
}
} // namespace ReplyBytes
} // namespace Nuvrasystem
