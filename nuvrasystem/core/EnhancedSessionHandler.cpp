/*
 * Routes each hub packet by session version and response code to the message manager, the response
 * manager or the hub. Outgoing messages are only registered and announced by file id; the device
 * then fetches the content piece by piece with packet requests answered here. Incoming answers are
 * gathered by the response manager and reach the hub's callback once complete. The version lock is
 * held for reading during the whole handling of a packet, so the version cannot change halfway
 * through.
 */
#include "EnhancedSessionHandler.h"

#include "AsyncResponse.h"
#include "GenericAsyncResponse.h"
#include "GenericMessageConverter.h"
#include "HubCommand.h"
#include "TwoPointFourGHzHub.h"

namespace Nuvrasystem {

EnhancedSessionHandler::EnhancedSessionHandler(TwoPointFourGHzHub& hub)
    : m_hub(hub)
{
}

EnhancedSessionHandler::~EnhancedSessionHandler() = default;

// Moving from version 1 to 2 or back needs a reset() in between. The write lock waits for packets
// in handling, so a call from within a packet's callback on the same thread would block for good.
bool EnhancedSessionHandler::setSessionVersion(EnhancedVersion version)
{
    QWriteLocker lock(&m_versionLock);
    if (version == m_version)
        return true;
    if (m_version != EnhancedVersion_None)
        return false;
    m_version = version;
    // Set while the write lock is still held, so no sender sees the new version with the old file
    // id size.
    m_messageManager.setFileIdSize(version == EnhancedVersion_1 ? EnhancedMessageManager::FileIdSize_1
                                                                : EnhancedMessageManager::FileIdSize_3);
    return true;
}

EnhancedSessionHandler::EnhancedVersion EnhancedSessionHandler::sessionVersion()
{
    QReadLocker lock(&m_versionLock);
    return m_version;
}

// Clears the version first, so that later packets and sends are turned away, then drops the state
// of both managers. Like setSessionVersion, it must not be called while this thread handles a
// packet.
void EnhancedSessionHandler::reset()
{
    {
        QWriteLocker lock(&m_versionLock);
        m_version = EnhancedVersion_None;
    }
    m_messageManager.reset();
    m_responseManager.reset();
}

void EnhancedSessionHandler::handleAsEvent(EventType type, const QByteArray& packet)
{
    // Stays locked through the processing below, including any callback into the hub. An event
    // type that does not match the version is ignored, as is everything when no version is set.
    QReadLocker lock(&m_versionLock);
    if (m_version == EnhancedVersion_2 && type == EventType_GenericAsyncPacket) {
        const GenericAsyncResponse response(packet);
        if (response.isValid())
            processGenericPacket(response);
    } else if (m_version == EnhancedVersion_1 && type == EventType_AsyncPacket) {
        const AsyncResponse response(packet);
        if (response.isValid())
            processAsyncPacket(response);
    }
}

void EnhancedSessionHandler::processProgress(const AsyncResponse& packet)
{
    m_messageManager.handleProgressMessage(packet.getAddress(), packet.getFilePosition(), packet.getData());
}

void EnhancedSessionHandler::processAsyncPacket(const AsyncResponse& packet)
{
    // Stays empty unless a packet completes an answer; that is what triggers the callback at the
    // end.
    QByteArray out;
    const quint16 address = packet.getAddress();
    switch (packet.responseCode()) {
    case 0x84:
        m_hub.processAsyncGetMessageRequest(address, packet.getData());
        break;
    case 0x85: {
        // The request names the file by its index pointer, which goes into the manager as the
        // starting file id.
        quint32 fileId = packet.getIndexPointer();
        quint16 index = 0, count = 0;
        QByteArray chunk;
        // Version 1 sends index + 1, so index 2 goes out as 3; the version 2 reply to 0x95 sends
        // the index unchanged.
        if (m_messageManager.handleNextPacketRequest(fileId, index, count, chunk))
            m_hub.doSendAndReceive(HubCommand::sendAsyncContinuationMessage(int(fileId), index + 1, count, chunk));
        break;
    }
    case 0x86:
        // The version 1 confirmation is matched with address 0 and the file id, whereas version 2
        // passes the device's address.
        m_messageManager.handleFileReceivedConfirmation(0, packet.getIndexPointer());
        break;
    case 0x87:
        // The length counts packets here, so an answer announced as one packet completes at once
        // and fills out.
        m_responseManager.addInitialPacket(address, EnhancedResponseManager::FileLengthType_Packets,
                                           packet.getNumberOfPackets(), packet.getData(), out, 0);
        break;
    case 0x88:
        m_responseManager.addSubsequentPacket(address, packet.getData(), out, packet.getPacketNumber());
        // These packets carry their own number and may therefore arrive in any order.
        break;
    case 0x93:
        processProgress(packet);
        break;
    default:
        break;
    }
    if (!out.isEmpty())
        m_hub.doAsyncResponseCallback(out, address);
}

void EnhancedSessionHandler::processGenericPacket(const GenericAsyncResponse& packet)
{
    QByteArray out;
    const quint16 address = packet.getAddress();
    switch (packet.responseCode()) {
    case 0x92: {
        // Kept apart from out, so a complete answer that the converter rejects is not delivered.
        QByteArray answer;
        // No packet number is passed, so the manager places the data after what it has; the
        // packets must arrive in order.
        if (m_responseManager.addSubsequentPacket(address, packet.getData(), answer)) {
            const GenericMessageConverter converter(answer, GenericMessageConverter::GenericDevicePacketType_Response);
            if (converter.isValid())
                out = converter.document();
        }
        break;
    }
    case 0x93:
        processProgress(packet);
        break;
    case 0x94: {
        const GenericMessageConverter converter(packet.getData(), GenericMessageConverter::GenericDevicePacketType_Request);
        if (!converter.isValid())
            break;
        switch (converter.getRequestType()) {
        case 1: {
            quint32 fileId = 0;
            QByteArray manifest;
            // No file id goes out for a manifest that could not be registered.
            if (m_messageManager.handleManifestRequest(address, fileId, manifest))
                m_hub.doSendAndReceive(HubCommand::sendFileIdMessage(address, fileId));
            break;
        }
        case 4:
            // The same file id is sent back only if the manager accepts the request.
            if (m_messageManager.handleFileRequest(address, converter.fileId()))
                m_hub.doSendAndReceive(HubCommand::sendFileIdMessage(address, converter.fileId()));
            break;
        case 5:
            // The manager drops its part for the device before the hub hears of the shutdown
            // through the document.
            m_messageManager.handleDeviceShutdown(address);
            out = converter.document();
            break;
        case 6:
            m_messageManager.handleFileReceivedConfirmation(address, converter.fileId());
            break;
        case 2:
        // Session data and question requests are not answered here: their document goes to the
        // hub's callback.
        case 3:
            out = converter.document();
            break;
        default:
            break;
        }
        break;
    }
    case 0x95: {
        quint32 fileId = 0;
        quint16 index = 0, count = 0;
        QByteArray chunk;
        if (m_messageManager.handleNextPacketRequest(fileId, index, count, chunk))
            m_hub.doSendAndReceive(HubCommand::sendFileDataMessage(fileId, index, count, chunk));
        break;
    }
    case 0x96:
        // Must precede the 0x92 packets of the answer, as it supplies the byte length that lets
        // them complete.
        m_responseManager.newResponse(address, packet.getFileId(), EnhancedResponseManager::FileLengthType_Bytes,
                                      packet.getFileLength(), packet.getFileOffset());
        break;
    default:
        break;
    }
    if (!out.isEmpty())
        m_hub.doAsyncResponseCallback(out, address);
}

// Success means that the message was registered and the hub accepted the command carrying its file
// id, not that the device has read it. Without a session version nothing is sent.
bool EnhancedSessionHandler::sendAsyncMessage(quint32 address, const QByteArray& message)
{
    // A read lock, so this may also run inside handleAsEvent on the same thread.
    QReadLocker lock(&m_versionLock);
    quint32 fileId = 0;
    switch (m_version) {
    case EnhancedVersion_2:
        if (!m_messageManager.addGenericMessageToSend(quint16(address), message, fileId))
            return false;
        return m_hub.doSendAndReceive(HubCommand::sendFileIdMessage(quint16(address), fileId));
    case EnhancedVersion_1:
        if (!m_messageManager.addAsyncMessageToSend(quint16(address), message, fileId))
            return false;
        return m_hub.doSendAndReceive(HubCommand::sendAsyncMessage(address, int(fileId)));
    default:
        return false;
    }
}

void EnhancedSessionHandler::setApplicationFileList(const QList<ApplicationFileInfo>& files)
{
    m_messageManager.setApplicationFileList(files);
}

} // namespace Nuvrasystem
