#include "VirtualTwoPointFourGHzHub.h"

#include "EnhancedNameResponse.h"
#include "HubCommand.h"
#include "NuvraSystem.h"
#include "OKResponse.h"
#include "VirtualGenericAsyncResponse.h"

#include <QMetaObject>
#include <QStringList>

#include <condition_variable>
#include <memory>
#include <mutex>

namespace Nuvrasystem {

VirtualTwoPointFourGHzHub::VirtualTwoPointFourGHzHub(NuvraSystem* system, int deviceHandle, quint64 serialNumber,
                                                     bool connected, int productId, QString deviceName)
    : TwoPointFourGHzHub(system, deviceHandle, serialNumber, connected, productId)
{
    m_replyTimeout = kReplyTimeoutMs;
    const QStringList parts = deviceName.split(QLatin1Char(':'), Qt::KeepEmptyParts, Qt::CaseSensitive);
    if (parts.size() >= 5) {
        m_serverHost = parts.at(1);
        m_serverHost.remove(QLatin1Char('/'));
        m_serverAddress = parts.at(2);
        m_serverPort = parts.at(3);
        m_serverPort2 = parts.at(4);
    }
    registerResponseHandler<EnhancedNameResponse>();
    // Generic packets reach the hub through processPacket; no exchange waits on this queue.
    registerResponseHandler<VirtualGenericAsyncResponse>();

    m_classroomServerThread.setObjectName(QStringLiteral("ClassroomServer"));
    m_classroomServer.moveToThread(&m_classroomServerThread);
    m_classroomServerThread.start();
    // Returns once the worker's event loop runs.
    onClassroomServerThread([] { return true; });
}

// The client's socket is closed on this thread: the client comes back here
// before its worker ends.
VirtualTwoPointFourGHzHub::~VirtualTwoPointFourGHzHub()
{
    if (m_system)
        m_system->removeEvents(EventType_GenericAsyncPacket, this);
    QThread* here = QThread::currentThread();
    onClassroomServerThread([this, here] {
        m_classroomServer.moveToThread(here);
        return true;
    });
    m_classroomServerThread.quit();
    m_classroomServerThread.wait();
}

// Queued to the worker and awaited on a condition of our own, not Qt's
// blocking connection: the hand-over of the result is then plain to see.
bool VirtualTwoPointFourGHzHub::onClassroomServerThread(const std::function<bool()>& work)
{
    if (QThread::currentThread() == m_classroomServer.thread())
        return work();
    if (!m_classroomServerThread.isRunning())
        return false;
    struct Call {
        std::mutex mutex;
        std::condition_variable done;
        bool finished = false;   // under mutex
        bool result = false;     // under mutex
    };
    // One caller at a time: the client serialises its requests anyway.
    std::lock_guard<std::mutex> serial(m_classroomServerCalls);
    auto call = std::make_shared<Call>();
    // The caller waits below, so work and what it refers to outlive the call.
    const bool queued = QMetaObject::invokeMethod(
        &m_classroomServer,
        [call, &work] {
            const bool result = work();
            std::lock_guard<std::mutex> lock(call->mutex);
            call->result = result;
            call->finished = true;
            call->done.notify_all();
        },
        Qt::QueuedConnection);
    if (!queued)
        return false;
    std::unique_lock<std::mutex> lock(call->mutex);
    call->done.wait(lock, [&] { return call->finished; });
    return call->result;
}

// ---- overrides, in the hub interface's slot order ------------------------------

void VirtualTwoPointFourGHzHub::setConnected(bool connected)
{
    TwoPointFourGHzHub::setConnected(connected);
}

bool VirtualTwoPointFourGHzHub::isVirtual()
{
    return true;
}

void VirtualTwoPointFourGHzHub::processPacket(const QByteArray& packet)
{
    if (m_sessionState == 22 && VirtualGenericAsyncResponse::isValidPacket(packet)) {
        if (m_system)
            m_system->asPostEvent(NuvraSystem::AsEvent{EventType_GenericAsyncPacket, packet, this});
        return;
    }
    TwoPointFourGHzHub::processPacket(packet);
}

void VirtualTwoPointFourGHzHub::handleAsEvent(EventType type, const QByteArray& data)
{
    TwoPointFourGHzHub::handleAsEvent(type, data);
    if (type == EventType_GenericAsyncPacket)
        processGenericAsyncPacket(data);
}

bool VirtualTwoPointFourGHzHub::asGetRegistrationPin(RegistrationCode& code)
{
    if (!asIsZentorServerAvailable())
        return false;
    // A hub whose name cannot be read has no descriptor worth a PIN.
    QString hubName;
    if (!readName(&hubName))
        return false;
    const QString descriptor = hubDescriptor(hubName);
    QString pin;
    const bool ok =
        onClassroomServerThread([this, &pin, &descriptor] { return m_classroomServer.requestPIN(pin, descriptor); });
    if (!ok || pin.isEmpty())
        return false;
    code = RegistrationCode(pin);
    return true;
}

bool VirtualTwoPointFourGHzHub::sendGenericAsyncMessage(quint32 uid, const QByteArray& message)
{
    quint32 address = 0;
    if (!getAddress(uid, address)) {
        recordError(Error_InvalidParameter);
        return false;
    }
    OKResponse reply;
    if (!sendAndReceive(HubCommand::sendGenericAsyncMessage(address, message), &reply, m_replyTimeout)) {
        // An over-long message has no command at all; that stays an invalid parameter.
        if (lastError() != Error_InvalidParameter)
            recordError(Error_CommsFailure);
        return false;
    }
    return true;
}

void VirtualTwoPointFourGHzHub::setApplicationFileList(const QList<ApplicationFileInfo>&) {}

QString VirtualTwoPointFourGHzHub::name()
{
    QString hubName;
    readName(&hubName);
    return hubName;
}

void VirtualTwoPointFourGHzHub::asEndExpressionRegSession()
{
    const QString descriptor = asGetHubDetails();
    onClassroomServerThread([this, &descriptor] {
        m_classroomServer.clearSession(descriptor);
        return true;
    });
}

// ---- the central classroom server and the descriptor ---------------------------

bool VirtualTwoPointFourGHzHub::asIsZentorServerAvailable()
{
    return onClassroomServerThread([this] {
        return m_classroomServer.isConnected() || m_classroomServer.connectToController(QString(), 0);
    });
}

QString VirtualTwoPointFourGHzHub::asGetHubDetails()
{
    return hubDescriptor(name());
}

QString VirtualTwoPointFourGHzHub::hubDescriptor(const QString& hubName) const
{
    return hubName + QLatin1Char('@') + m_serverHost + QLatin1Char(':') + m_serverAddress + QLatin1Char(':') +
           m_serverPort + QLatin1Char(':') + m_serverPort2;
}

bool VirtualTwoPointFourGHzHub::readName(QString* hubName)
{
    if (!isConnected()) {
        recordError(Error_NotConnected);
    } else {
        EnhancedNameResponse reply;
        if (sendAndReceive(HubCommand::getEnhancedName(), &reply, kNameTimeoutMs)) {
            *hubName = reply.name();
            return true;
        }
        recordError(Error_CommsFailure);
    }
    //: The 'name' returned when the hub name cannot be read
    *hubName = tr("???");
    return false;
}

// ---- generic packets -------------------------------------------------------------

void VirtualTwoPointFourGHzHub::processGenericAsyncPacket(const QByteArray& packet)
{
    const VirtualGenericAsyncResponse response(packet);
    if (!response.isValid() || response.getType() != 1)
        return;
    const quint32 uid = response.getAddress() != 0 ? getDeviceId(response.getAddress()) : 0;
    if (m_messageCallback)
        m_messageCallback(this, uid, response.getData(), m_sessionUserData, true);
    else
        emit asyncReceiveMsg(this, uid, response.getData(), true);
}

} // namespace Nuvrasystem
