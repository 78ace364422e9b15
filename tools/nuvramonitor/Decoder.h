// Turns one packet into text lines of two columns: the text before the first
// tab, and the text after it.
#pragma once

#include <QStringList>

class _DataPacket;

class Decoder {
public:
    // Empties lines, appends the lines of the packet's type; true when any.
    virtual bool decode(const _DataPacket* packet) = 0;
    virtual ~Decoder() = default;

    QStringList lines;
};
