// The files held for the expression devices: every message for a device and
// every application file is a numbered file cut into chunks, announced by its
// id and sent chunk by chunk as the hub asks; the devices report the chunks
// they hold. Equal data (by SHA-1) is held once, whatever the device count.
#pragma once

#include "ApplicationFileInfo.h"

#include <QBitArray>
#include <QByteArray>
#include <QList>
#include <QMap>
#include <QObject>
#include <QRecursiveMutex>

namespace Nuvrasystem {

class EnhancedMessageManager : public QObject {
public:
    enum FileIdSize { FileIdSize_1 = 1, FileIdSize_3 = 3 };

    struct FileInfo {
        quint32 fileId = 0;
        QList<QByteArray> chunks;
        QMap<quint16, QBitArray> progress;
        quint16 currentChunk = 0;
        QByteArray hash;
        bool done = false;
    };

    static constexpr int kAsyncChunkBytes = 49;
    static constexpr int kGenericChunkBytes = 50;
    static constexpr int kMaxChunks = 0xFFFF;

    EnhancedMessageManager();
    ~EnhancedMessageManager() override;

    void reset();
    void setFileIdSize(FileIdSize size);
    bool addAsyncMessageToSend(quint16 address, const QByteArray& message, quint32& fileId);
    bool addGenericMessageToSend(quint16 address, const QByteArray& message, quint32& fileId);
    bool addFileForDevice(quint16 address, quint32& fileId, const QByteArray& data, quint32 chunkSize);
    void setApplicationFileList(const QList<ApplicationFileInfo>& files);
    bool handleManifestRequest(quint16 address, quint32& fileId, QByteArray& manifest);
    bool handleFileRequest(quint16 address, quint32 fileId);
    bool handleNextPacketRequest(quint32& fileId, quint16& chunkIndex, quint16& chunkCount, QByteArray& chunk);
    void handleProgressMessage(quint16 address, quint16 position, const QByteArray& bits);
    void handleFileReceivedConfirmation(quint16 address, quint32 fileId);
    void handleDeviceShutdown(quint16 address);

    // For tests and the handler.
    quint32 manifestFileId();
    QByteArray manifest();
    int fileCount();
    const FileInfo* file(quint32 fileId);
    quint32 deviceFile(quint16 address);

    static QByteArray emptyManifest();

private:
    quint32 getNextFreeFileId();
    void removeFileForDevice(quint16 address, quint32 fileId);
    void deleteFiles();

    QRecursiveMutex m_mutex;
    quint32 m_idCounter = 0;
    QMap<quint32, ApplicationFileInfo> m_applicationFiles;
    QMap<quint16, quint32> m_deviceFiles;
    QMap<quint32, FileInfo*> m_files;
    quint32 m_rotation = 0;
    quint32 m_manifestFileId = 0;
    QByteArray m_manifest;
    int m_fileIdSize = FileIdSize_3;
};

} // namespace Nuvrasystem
