// Board-family (QB3_5xx) firmware files for the tests: a header scrambled
// with the engine's table so that it descrambles to the given end value, and
// the version trailer in the last 50 bytes.
#pragma once

#include <QByteArray>
#include <cstring>

#include "QB3_5xxFirmwareUpdate.h"

// trailer: the text at size - 50 ("VERSION: V 306 .. 1", see versionTrailer).
inline QByteArray familyImage(int size, const QByteArray& trailer, quint32 endValue = 0x12345678)
{
    QByteArray image;
    for (int i = 0; i < size; ++i)
        image.append(char(i * 29 + 11));
    if (size >= QB3_5xxFirmwareUpdate::kHeaderSize)
        for (int i = 0; i < 4; ++i)
            image[4 + i] = char(((endValue >> (8 * i)) & 0xFF) ^ QB3_5xxFirmwareUpdate::descrambleTable[size_t(4 + i)]);
    if (size >= QB3_5xxFirmwareUpdate::kTrailerSize) {
        QByteArray tail = trailer.left(QB3_5xxFirmwareUpdate::kTrailerSize);
        tail.append(QByteArray(QB3_5xxFirmwareUpdate::kTrailerSize - tail.size(), ' '));
        std::memcpy(image.data() + size - QB3_5xxFirmwareUpdate::kTrailerSize, tail.constData(), size_t(tail.size()));
    }
    return image;
}

// "VERSION: V " with the major digit, two minor digits, three characters and the build.
inline QByteArray versionTrailer(int major, int minor, const QByteArray& build)
{
    return "VERSION: V " + QByteArray::number(major) + QByteArray::number(minor).rightJustified(2, '0') + " B " + build;
}
