// A packet of the expression devices' asynchronous channel:
//   [12][0x84][address 2][8 message bytes]            a device asks for a message
//   [3][0x85][file id]                                 the hub asks for the next packet
//   [3][0x86][file id]                                 a file was received
//   [13][0x87][address 2][packet count][8 data bytes]  first packet of a response
//   [13][0x88][address 2][packet number][8 data bytes] further packet of a response
//   [13][0x93][address 2][position 2][7 bitmap bytes]  progress of a device
// Addresses and positions are big-endian.
#pragma once

#include "HubResponse.h"

#include <QByteArray>

namespace Nuvrasystem {

class AsyncResponse : public HubResponse {
public:
    explicit AsyncResponse(const QByteArray& packet);
    ~AsyncResponse() override;

    static bool isValidPacket(const QByteArray& packet);

    virtual quint16 getAddress() const;
    virtual quint8 getIndexPointer() const;
    virtual QByteArray getData() const;
    virtual quint8 getNumberOfPackets() const;
    virtual quint8 getPacketNumber() const;
    virtual quint16 getFilePosition() const;

protected:
    // Fills the fields by code; a code it does not know (a derived parser's) becomes 0.
    virtual void processPacket();
    // For derived parsers, which validate and process the packet themselves.
    AsyncResponse(const QByteArray& packet, bool);

    QByteArray m_packet;
    quint16 m_address = 0;
    QByteArray m_data;
    quint16 m_filePosition = 0;
    quint8 m_indexByte = 0;
};

} // namespace Nuvrasystem
