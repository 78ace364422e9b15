// A generic asynchronous packet of a network hub:
// [0x00][size, 24-bit big-endian][0xE1][radio address, 16-bit big-endian][message...].
// The size field is kept as sent and never used to read: the message is
// whatever follows byte 6.
#pragma once

#include "HubResponse.h"

#include <QByteArray>

namespace Nuvrasystem {

class VirtualGenericAsyncResponse : public HubResponse {
public:
    static const int kHeaderLength = 7;
    static const quint8 kTypeGenericData = 0xE1;

    VirtualGenericAsyncResponse() = default;
    explicit VirtualGenericAsyncResponse(const QByteArray& packet);
    ~VirtualGenericAsyncResponse() override;

    // At least 7 bytes, byte 0 is 0x00 and byte 4 is 0xE1; nothing else is tested.
    static bool isValidPacket(const QByteArray& packet);

    int getType() const { return m_type; }             // 1 for generic data, else 0
    quint16 getAddress() const { return m_address; }   // 0 when the packet names no device
    quint32 getPacketSize() const { return m_packetSize; }
    QByteArray getData() const { return m_data; }
    QByteArray packet() const { return m_packet; }

private:
    QByteArray m_packet;
    int m_type = 0;
    quint16 m_address = 0;
    quint32 m_packetSize = 0;
    QByteArray m_data;
};

} // namespace Nuvrasystem
