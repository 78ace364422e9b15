// Reassembles the devices' answers from their 8-byte packets, at most one
// answer in progress per device address.
#pragma once

#include <QByteArray>
#include <QMap>
#include <QObject>
#include <QSet>

#include <mutex>

namespace Nuvrasystem {

class EnhancedResponseManager : public QObject {
public:
    enum FileLengthType { FileLengthType_Bytes = 0, FileLengthType_Packets = 1 };

    struct FileBufferInfo {
        quint32 fileId = 0;
        FileLengthType lengthType = FileLengthType_Bytes;
        quint32 length = 0;
        quint32 reserved = 0;
        quint32 packetsReceived = 0;
        QByteArray buffer;
        QSet<quint32> packetNumbers;   // distinct packets, so a repeat is not counted again
    };

    static constexpr int kPacketBytes = 8;

    void newResponse(quint16 address, quint32 fileId, FileLengthType type, quint32 length, quint32 offset);
    bool addInitialPacket(quint16 address, FileLengthType type, quint32 length, const QByteArray& data,
                          QByteArray& out, quint32 fileId);
    bool addSubsequentPacket(quint16 address, const QByteArray& data, QByteArray& out, quint32 packetNumber);
    // The packet placed after those already received.
    bool addSubsequentPacket(quint16 address, const QByteArray& data, QByteArray& out);
    static bool isComplete(const FileBufferInfo& info);
    static bool addPacket(FileBufferInfo& info, quint32 packetNumber, const QByteArray& data);
    void reset();
    bool hasResponse(quint16 address);

private:
    bool handlePacket(quint16 address, quint32 packetNumber, const QByteArray& data, QByteArray& out);

    std::mutex m_mutex;
    QMap<quint16, FileBufferInfo> m_responses;
};

} // namespace Nuvrasystem
