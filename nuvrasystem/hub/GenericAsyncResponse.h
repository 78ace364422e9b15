// A packet of the generic (version 2) asynchronous channel; exactly as long as
// its length byte:
//   [13][0x92][address 2][packet number][8 data bytes]  answer packet
//   [13][0x93][address 2][position 2][7 bitmap bytes]   progress of a device
//   [13][0x94][address 2][9 request bytes]              request of a device
//   [2][0x95]                                           the hub asks for file data
//   [13][0x96][address 2][file id 3][length 3][offset 3] a new answer begins
#pragma once

#include "AsyncResponse.h"

namespace Nuvrasystem {

class GenericAsyncResponse : public AsyncResponse {
public:
    GenericAsyncResponse();
    explicit GenericAsyncResponse(const QByteArray& packet);
    ~GenericAsyncResponse() override;

    static bool isValidPacket(const QByteArray& packet);

    quint8 getPacketNumber() const override;
    quint32 getFileId() const { return m_fileId; }
    quint32 getFileLength() const { return m_fileLength; }
    quint32 getFileOffset() const { return m_fileOffset; }

protected:
    void processPacket() override;

private:
    quint32 m_fileId = 0;
    quint32 m_fileLength = 0;
    quint32 m_fileOffset = 0;
    quint8 m_packetNumber = 0;
};

} // namespace Nuvrasystem
