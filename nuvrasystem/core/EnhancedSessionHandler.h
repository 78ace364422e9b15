// The 2.4 GHz hub's handler of its asynchronous packets: on the event thread it
// decodes them, drives the message and response managers and calls back into
// the hub to send commands or deliver complete device messages. Version 1 is
// the enhanced question session, version 2 the generic session.
#pragma once

#include "AbstractAsEventHandler.h"
#include "ApplicationFileInfo.h"
#include "EnhancedMessageManager.h"
#include "EnhancedResponseManager.h"

#include <QList>
#include <QObject>
#include <QReadWriteLock>

namespace Nuvrasystem {

class AsyncResponse;
class GenericAsyncResponse;
class TwoPointFourGHzHub;

class EnhancedSessionHandler : public QObject, public AbstractAsEventHandler {
public:
    enum EnhancedVersion { EnhancedVersion_None = 0, EnhancedVersion_1 = 1, EnhancedVersion_2 = 2 };

    explicit EnhancedSessionHandler(TwoPointFourGHzHub& hub);
    ~EnhancedSessionHandler() override;

    // From none to a version, or to the same one; any other change is refused.
    virtual bool setSessionVersion(EnhancedVersion version);
    void handleAsEvent(EventType type, const QByteArray& packet) override;
    virtual bool sendAsyncMessage(quint32 address, const QByteArray& message);
    virtual void setApplicationFileList(const QList<ApplicationFileInfo>& files);
    virtual void reset();

    EnhancedVersion sessionVersion();
    EnhancedMessageManager& messageManager() { return m_messageManager; }
    EnhancedResponseManager& responseManager() { return m_responseManager; }

private:
    void processAsyncPacket(const AsyncResponse& packet);
    void processGenericPacket(const GenericAsyncResponse& packet);
    void processProgress(const AsyncResponse& packet);

    TwoPointFourGHzHub& m_hub;
    EnhancedMessageManager m_messageManager;
    EnhancedResponseManager m_responseManager;
    EnhancedVersion m_version = EnhancedVersion_None;
    // Recursive: a default-parameter reply is sent from within a packet's handling.
    QReadWriteLock m_versionLock{QReadWriteLock::Recursive};
};

} // namespace Nuvrasystem
