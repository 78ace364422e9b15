/*
 * Collects numbered packets into one buffer per address and returns the joined bytes from the call
 * that completes them. The three packet calls take m_mutex and go through handlePacket, which
 * creates an entry on demand and removes it once complete. Completion depends on the announced
 * length, so packets without one are stored but do not finish an answer.
 */
#include "EnhancedResponseManager.h"


namespace Nuvrasystem {

void EnhancedResponseManager::newResponse(quint16 address, quint32 fileId, FileLengthType type, quint32 length,
                                          quint32)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    FileBufferInfo info;
    info.fileId = fileId;
    info.lengthType = type;
    info.length = length;
    // Replaces the whole entry, so a new announcement discards an unfinished answer from the same
    // address.
    m_responses.insert(address, info);
}

bool EnhancedResponseManager::addInitialPacket(quint16 address, FileLengthType type, quint32 length,
                                               const QByteArray& data, QByteArray& out, quint32 fileId)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // An existing entry keeps its buffer and packet numbers, so packets that came ahead of the
    // initial one still count.
    FileBufferInfo& info = m_responses[address];
    info.fileId = fileId;
    info.lengthType = type;
    info.length = length;
    return handlePacket(address, 0, data, out);
}

bool EnhancedResponseManager::addSubsequentPacket(quint16 address, const QByteArray& data, QByteArray& out,
                                                  quint32 packetNumber)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return handlePacket(address, packetNumber, data, out);
}

bool EnhancedResponseManager::addSubsequentPacket(quint16 address, const QByteArray& data, QByteArray& out)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // The count of distinct packets serves as the next number: after packets 0 and 1 this one
    // becomes 2. An unknown address starts at 0.
    return handlePacket(address, m_responses.value(address).packetsReceived, data, out);
}

bool EnhancedResponseManager::isComplete(const FileBufferInfo& info)
{
    // Without this test, length - 1 would wrap round for a zero length.
    if (info.length == 0)
        return false;
    // Byte lengths round up to whole packets: 17 bytes need (16 >> 3) + 1 = 3, 16 bytes need 2.
    const quint32 needed = info.lengthType == FileLengthType_Bytes ? ((info.length - 1) >> 3) + 1 : info.length;
    return info.packetsReceived >= needed;
}

// The data lands at packet number × 8; a gap before it is blank until its packet comes.
bool EnhancedResponseManager::addPacket(FileBufferInfo& info, quint32 packetNumber, const QByteArray& data)
{
    if (!info.packetNumbers.contains(packetNumber)) {
        info.packetNumbers.insert(packetNumber);
        ++info.packetsReceived;
    }
    // If packet 2 comes first with 8 bytes, the offset is 16: the buffer grows to 24 blanks and
    // bytes 16 to 23 are overwritten.
    const int offset = int(packetNumber) * kPacketBytes;
    if (info.buffer.size() < offset + data.size())
        info.buffer.append(QByteArray(offset + data.size() - info.buffer.size(), ' '));
    info.buffer.replace(offset, data.size(), data);
    return isComplete(info);
}

// The caller must already hold m_mutex, which is not recursive.
bool EnhancedResponseManager::handlePacket(quint16 address, quint32 packetNumber, const QByteArray& data,
                                           QByteArray& out)
{
    // Packet numbers come from one byte on the wire.
    if (packetNumber > 0xFF)
        return false;
    FileBufferInfo& info = m_responses[address];
    if (!addPacket(info, packetNumber, data))
        return false;
    // Copied out before the remove, because info refers into the map. A byte length also cuts the
    // tail of the last packet, for example 24 gathered bytes to 17.
    out = info.lengthType == FileLengthType_Bytes ? info.buffer.left(int(info.length)) : info.buffer;
    m_responses.remove(address);
    return true;
}

void EnhancedResponseManager::reset()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_responses.clear();
}

bool EnhancedResponseManager::hasResponse(quint16 address)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_responses.contains(address);
}

} // namespace Nuvrasystem
