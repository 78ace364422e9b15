/*
 * Splits outgoing messages and application files into chunks and serves them one per packet
 * request. m_files owns the files by id, and m_deviceFiles maps a device address to the one file
 * it currently receives. Messages, the manifest and the files it lists all pass through
 * addFileForDevice; handleNextPacketRequest then picks chunks that some device's progress bits
 * still lack, until a confirmation or shutdown removes the device from the file. Methods call one
 * another while holding m_mutex, so it must be recursive.
 */
#include "EnhancedMessageManager.h"

#include <QCryptographicHash>
#include <QMutexLocker>
#include <QXmlStreamWriter>

namespace Nuvrasystem {

namespace {
typedef QMutexLocker Lock;

QString kindText(int kind)
{
    switch (kind) {
    case 1: return QStringLiteral("XM");
    case 2: return QStringLiteral("AP");
    case 3: return QStringLiteral("IM");
    case 4: return QStringLiteral("AU");
    case 5: return QStringLiteral("VI");
    default: return QString();
    }
}
} // namespace

EnhancedMessageManager::EnhancedMessageManager()
{
    reset();
}

EnhancedMessageManager::~EnhancedMessageManager()
{
    Lock lock(&m_mutex);
    deleteFiles();
}

// The leading byte 1 takes the place that the type byte has in the stored application files, ahead
// of the content.
QByteArray EnhancedMessageManager::emptyManifest()
{
    return QByteArray(1, 1) +
           QByteArray("<?xml version=\"1.0\" encoding=\"utf-8\"?><session type=\"MF\"></session>");
}

// Expects the caller to hold m_mutex, as reset and the destructor do.
void EnhancedMessageManager::deleteFiles()
{
    qDeleteAll(m_files);
    m_files.clear();
}

void EnhancedMessageManager::reset()
{
    Lock lock(&m_mutex);
    m_idCounter = 0;
    m_fileIdSize = FileIdSize_3;
    m_deviceFiles.clear();
    m_applicationFiles.clear();
    deleteFiles();
    m_rotation = 0;
    m_manifestFileId = 0;
    m_manifest = emptyManifest();
    // Runs after the counter, the maps and the old manifest id are cleared, as those decide which
    // ids are taken; the manifest therefore gets id 1.
    m_manifestFileId = getNextFreeFileId();
}

void EnhancedMessageManager::setFileIdSize(FileIdSize size)
{
    Lock lock(&m_mutex);
    m_fileIdSize = size;
}

// One cycle over the id space from the counter on; 0 when nothing is free.
quint32 EnhancedMessageManager::getNextFreeFileId()
{
    const quint32 start = m_idCounter;
    quint32 id = start + 1;
    m_idCounter = id;
    const int bits = 8 * m_fileIdSize;
    for (;;) {
        if ((quint64(id) >> bits) != 0) {
            id = 0;
            m_idCounter = 0;
        } else {
            FileInfo* info = m_files.value(id, nullptr);
            // Id 0 means no file. A file marked done counts as free, and its FileInfo is deleted
            // when its id is handed out again.
            const bool taken = id == 0 || id == m_manifestFileId || m_applicationFiles.contains(id) ||
                               (info && !info->done);
            if (!taken) {
                if (info) {
                    m_files.remove(id);
                    delete info;
                }
                return id;
            }
        }
        ++id;
        m_idCounter = id;
        if (id == start)
            return 0;
    }
}

bool EnhancedMessageManager::addAsyncMessageToSend(quint16 address, const QByteArray& message, quint32& fileId)
{
    Lock lock(&m_mutex);
    // The continuation command carries the chunk count in one byte.
    if ((message.size() + kAsyncChunkBytes - 1) / kAsyncChunkBytes > 0xFF)
        return false;
    return addFileForDevice(address, fileId, message, kAsyncChunkBytes);
}

// [size − 1 as 24 bits][message]; a message whose size does not fit is refused.
bool EnhancedMessageManager::addGenericMessageToSend(quint16 address, const QByteArray& message, quint32& fileId)
{
    Lock lock(&m_mutex);
    if (message.isEmpty() || message.size() > 0x1000000)
        return false;
    // Storing the size minus one lets 0x1000000 bytes fit into 24 bits as 0xFFFFFF; 300 bytes give
    // 00 01 2B.
    const quint32 prefix = quint32(message.size() - 1);
    QByteArray data;
    data.append(char(prefix >> 16)).append(char(prefix >> 8)).append(char(prefix));
    data.append(message);
    return addFileForDevice(address, fileId, data, kGenericChunkBytes);
}

bool EnhancedMessageManager::addFileForDevice(quint16 address, quint32& fileId, const QByteArray& data,
                                              quint32 chunkSize)
{
    Lock lock(&m_mutex);
    if (data.isEmpty() || address == 0 || chunkSize == 0)
        return false;
    // The chunk count travels in 16 bits; a longer file is refused, not wrapped.
    if ((quint64(data.size()) + chunkSize - 1) / chunkSize > quint64(kMaxChunks))
        return false;
    // A device receives one file at a time. Dropping the old one may delete its FileInfo, so this
    // comes before the lookup that could otherwise return it.
    if (m_deviceFiles.contains(address))
        removeFileForDevice(address, 0);

    const QByteArray hash = QCryptographicHash::hash(data, QCryptographicHash::Sha1);
    FileInfo* info = nullptr;
    // A caller's id selects an existing file without comparing content. With id 0, equal bytes are
    // found by hash, so two devices sent the same message share one set of chunks.
    if (fileId != 0) {
        info = m_files.value(fileId, nullptr);
    } else {
        for (FileInfo* f : qAsConst(m_files))
            if (f->hash == hash) {
                info = f;
                break;
            }
    }
    if (info) {
        info->done = false;
    } else {
        const quint32 id = fileId != 0 ? fileId : getNextFreeFileId();
        if (id == 0)
            return false;
        info = new FileInfo;
        info->fileId = id;
        for (int i = 0; i < data.size(); i += int(chunkSize))
            info->chunks.append(data.mid(i, int(chunkSize)));
        info->hash = hash;
        // 0xFFFF lies beyond the last chunk, so the first packet request wraps around to chunk 0.
        info->currentChunk = 0xFFFF;
        m_files.insert(id, info);
    }
    fileId = info->fileId;
    m_deviceFiles.insert(address, info->fileId);
    // The bits start clear, meaning that this device still wants every chunk, even if others
    // sharing the file are further on.
    info->progress.insert(address, QBitArray(info->chunks.size()));
    return true;
}

void EnhancedMessageManager::setApplicationFileList(const QList<ApplicationFileInfo>& files)
{
    Lock lock(&m_mutex);
    m_applicationFiles.clear();
    m_manifestFileId = 0;
    // The counter runs on, so after a reset the manifest moves from id 1 to 2 and the first file
    // gets 3.
    m_manifestFileId = getNextFreeFileId();

    QByteArray xml;
    QXmlStreamWriter writer(&xml);
    writer.setAutoFormatting(false);
    writer.writeStartDocument();
    writer.writeStartElement(QStringLiteral("session"));
    writer.writeAttribute(QStringLiteral("type"), QStringLiteral("M"));
    writer.writeStartElement(QStringLiteral("files"));
    for (const ApplicationFileInfo& file : files) {
        ApplicationFileInfo stored = file;
        stored.fileId = qint32(getNextFreeFileId());
        // The type byte becomes part of the content, so a 10-byte file is listed with size 11; the
        // three-byte length prefix added on sending is not counted.
        stored.data = QByteArray(1, char(file.fileType)) + file.data;
        m_applicationFiles.insert(quint32(stored.fileId), stored);
        writer.writeStartElement(QStringLiteral("file"));
        writer.writeAttribute(QStringLiteral("type"), kindText(file.fileType));
        writer.writeAttribute(QStringLiteral("id"), file.id.toString(QUuid::WithoutBraces));
        writer.writeAttribute(QStringLiteral("fid"), QString::number(quint32(stored.fileId)));
        writer.writeTextElement(QStringLiteral("size"), QString::number(stored.data.size()));
        writer.writeEndElement();
    }
    writer.writeEndElement();
    writer.writeEndElement();
    writer.writeEndDocument();
    m_manifest = QByteArray(1, 1) + xml;
}

bool EnhancedMessageManager::handleManifestRequest(quint16 address, quint32& fileId, QByteArray& manifest)
{
    Lock lock(&m_mutex);
    fileId = m_manifestFileId;
    manifest = m_manifest;
    // Passing the manifest's own id makes the requesting devices share one file, each tracked by
    // its own progress bits.
    return addGenericMessageToSend(address, manifest, fileId);
}

bool EnhancedMessageManager::handleFileRequest(quint16 address, quint32 fileId)
{
    Lock lock(&m_mutex);
    if (!m_applicationFiles.contains(fileId))
        return false;
    quint32 id = fileId;
    return addGenericMessageToSend(address, m_applicationFiles.value(fileId).data, id);
}

bool EnhancedMessageManager::handleNextPacketRequest(quint32& fileId, quint16& chunkIndex, quint16& chunkCount,
                                                     QByteArray& chunk)
{
    Lock lock(&m_mutex);
    if (m_files.isEmpty())
        return false;
    FileInfo* info = nullptr;
    if (fileId == 0) {
        // Id 0 asks for any unfinished file, and these take turns in id order: with files 3, 5 and
        // 9 and 5 served last, the search starts at 6 and finds 9, then wraps to 3.
        ++m_rotation;
        auto it = m_files.lowerBound(m_rotation);
        if (it == m_files.end())
            it = m_files.begin();
        for (int n = 0; n < m_files.size(); ++n) {
            if (!it.value()->done) {
                info = it.value();
                break;
            }
            if (++it == m_files.end())
                it = m_files.begin();
        }
        if (!info)
            return false;
        m_rotation = info->fileId;
        fileId = info->fileId;
    } else {
        info = m_files.value(fileId, nullptr);
        if (!info)
            return false;
    }
    info->done = false;
    const int count = info->chunks.size();
    const int start = info->currentChunk;
    int index = start;
    // Looks for the next chunk that at least one device lacks. With four chunks, chunk 1 sent
    // last, and 0 and 3 missing, it serves 3 and then 0. If nothing is missing, it comes back to
    // the current chunk and repeats it.
    for (;;) {
        index = index + 1 >= count ? 0 : index + 1;
        bool wanted = false;
        for (const QBitArray& bits : qAsConst(info->progress))
            if (index < bits.size() && !bits.testBit(index)) {
                wanted = true;
                break;
            }
        if (wanted || index == start)
            break;
        if (start >= count && index == count - 1) {
            // Started from 0xFFFF and nothing is wanted: serve chunk 0.
            index = 0;
            break;
        }
    }
    info->currentChunk = quint16(index);
    chunkIndex = info->currentChunk;
    chunkCount = quint16(count);
    chunk = info->chunks.value(index);
    return true;
}

void EnhancedMessageManager::handleProgressMessage(quint16 address, quint16 position, const QByteArray& bits)
{
    Lock lock(&m_mutex);
    if (!m_deviceFiles.contains(address))
        return;
    FileInfo* info = m_files.value(m_deviceFiles.value(address), nullptr);
    if (!info || !info->progress.contains(address))
        return;
    QBitArray& progress = info->progress[address];
    const int count = info->chunks.size();
    for (int i = 0; i < bits.size(); ++i) {
        for (int j = 0; j < 8; ++j) {
            // Bits are read lowest first. With 60 chunks and position 56, bits 0 to 3 describe
            // chunks 56 to 59 and bits 4 to 7 wrap to chunks 0 to 3; with 55 chunks or fewer, bits
            // past the end are ignored.
            int n = position + 8 * i + j;
            if (count > 55 && n >= count)
                n -= count;
            if (n >= count || n >= progress.size())
                continue;
            // A clear bit also overwrites a set one, so a device can ask again for a chunk it had
            // reported.
            progress.setBit(n, (quint8(bits.at(i)) >> j) & 1);
        }
    }
}

void EnhancedMessageManager::handleFileReceivedConfirmation(quint16 address, quint32 fileId)
{
    Lock lock(&m_mutex);
    removeFileForDevice(address, fileId);
}

void EnhancedMessageManager::handleDeviceShutdown(quint16 address)
{
    Lock lock(&m_mutex);
    removeFileForDevice(address, 0);
}

void EnhancedMessageManager::removeFileForDevice(quint16 address, quint32 fileId)
{
    // Address 0 finishes the file for all devices: it is only marked done and stays in m_files, so
    // a later request can revive it until its id is reused.
    if (address == 0) {
        if (FileInfo* info = m_files.value(fileId, nullptr))
            info->done = true;
        for (auto it = m_deviceFiles.begin(); it != m_deviceFiles.end();) {
            if (it.value() == fileId)
                it = m_deviceFiles.erase(it);
            else
                ++it;
        }
        return;
    }
    if (!m_deviceFiles.contains(address))
        return;
    const quint32 current = m_deviceFiles.value(address);
    if (fileId == 0)
        fileId = current;
    // A late confirmation for an earlier file must not drop the one the device receives now.
    if (fileId != current)
        return;
    m_deviceFiles.remove(address);
    if (FileInfo* info = m_files.value(fileId, nullptr)) {
        info->progress.remove(address);
        if (info->progress.isEmpty()) {
            m_files.remove(fileId);
            delete info;
        }
    }
}

quint32 EnhancedMessageManager::manifestFileId()
{
    Lock lock(&m_mutex);
    return m_manifestFileId;
}

QByteArray EnhancedMessageManager::manifest()
{
    Lock lock(&m_mutex);
    return m_manifest;
}

int EnhancedMessageManager::fileCount()
{
    Lock lock(&m_mutex);
    // Files marked done but still held are counted too.
    return m_files.size();
}

const EnhancedMessageManager::FileInfo* EnhancedMessageManager::file(quint32 fileId)
{
    Lock lock(&m_mutex);
    return m_files.value(fileId, nullptr);
}

quint32 EnhancedMessageManager::deviceFile(quint16 address)
{
    Lock lock(&m_mutex);
    return m_deviceFiles.value(address, 0);
}

} // namespace Nuvrasystem
