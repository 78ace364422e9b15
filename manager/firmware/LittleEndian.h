// Numbers in the packets of the transfer protocols: little-endian, of a fixed width.
#pragma once

#include <QByteArray>

inline void putLittle(QByteArray& bytes, quint32 value, int width)
{
    for (int i = 0; i < width; ++i)
        bytes.append(char((value >> (8 * i)) & 0xFF));
}
