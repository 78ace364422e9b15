// One board packet as the monitor keeps it between the library's callback
// thread and the display pass.
#pragma once

#include <QByteArray>
#include <QTime>

class _DataPacket {
public:
    // Copies length bytes; the checksum tells a repeated packet from a new one.
    _DataPacket(int device, const unsigned char* bytes, unsigned int length);

    const unsigned char* bytes() const { return reinterpret_cast<const unsigned char*>(data.constData()); }

    QByteArray data;
    quint32 length;
    quint32 checksum;
    int device;
    QTime time;
};
