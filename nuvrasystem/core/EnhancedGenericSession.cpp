/*
 * Starts and stops a hub's generic session and passes the devices' replies on to the client. The
 * hub calls back through a static function, which finds the session through the hub and not
 * through user data, hence the nullptr given at the start. A registered callback takes the place
 * of the signal. Messages and application files go to the hub without a check of m_started.
 */
#include "EnhancedGenericSession.h"

#include "Hub.h"

namespace Nuvrasystem {

EnhancedGenericSession::EnhancedGenericSession(Hub* hub)
    : m_hub(hub)
{
}

EnhancedGenericSession::~EnhancedGenericSession() = default;

bool EnhancedGenericSession::startSession()
{
    if (m_started)
        return true;
    m_started = m_hub->startEnhancedGenericSession(&EnhancedGenericSession::responseCallback, nullptr);
    return m_started;
}

bool EnhancedGenericSession::stopSession()
{
    if (!m_started)
        return false;
    const bool ok = m_hub->stopSession();
    // A failed stop leaves the session marked as started, so stopSession can be tried again.
    m_started = !ok;
    return ok;
}

bool EnhancedGenericSession::sendAsyncMessage(quint32 uid, const QByteArray& message)
{
    return m_hub->sendGenericAsyncMessage(uid, message);
}

void EnhancedGenericSession::setDeviceMessageReceivedCallback(DeviceMessageCallback callback, void* userData)
{
    m_callback = callback;
    m_userData = userData;
}

void EnhancedGenericSession::setApplicationFileList(const QList<ApplicationFileInfo>& files)
{
    m_hub->setApplicationFileList(files);
}

void EnhancedGenericSession::responseCallback(Hub* hub, quint32 uid, const QByteArray& message, void*, bool)
{
    EnhancedGenericSession* session = hub ? hub->getEnhancedGenericSession() : nullptr;
    if (!session)
        return;
    if (session->m_callback)
        session->m_callback(session, uid, message, session->m_userData);
    else
        emit session->deviceMessageReceived(session, uid, message);
}

} // namespace Nuvrasystem
