#include "VirtualTwoPointFourGHzHub.h"

#include "EnhancedNameResponse.h"
#include "HubCommand.h"
#include "NuvraSystem.h"
#include "OKResponse.h"
#include "VirtualGenericAsyncResponse.h"

#include <QCoreApplication>
#include <QEvent>
#include <QHash>
#include <QMetaObject>
#include <QStringList>

#include <condition_variable>
#include <memory>
#include <mutex>

namespace Nuvrasystem {

namespace {

// One call to a client's thread. The posted event carries nothing: the worker
// takes its call from the table under the lock that the caller held while it
// posted, so everything the caller wrote is seen by the worker.
struct ClassroomServerCall {
    const std::function<bool()>* work = nullptr;
    std::condition_variable done;
    bool finished = false;   // under handOffLock
    bool result = false;     // under handOffLock
};

std::mutex handOffLock;
QHash<QThread*, std::shared_ptr<ClassroomServerCall>> pendingCalls;   // under handOffLock, by worker
const QEvent::Type kCallEvent = QEvent::Type(QEvent::User + 39);

} // namespace

// Made and installed before the worker starts; runs the pending call when
// the call event reaches the client.
class VirtualTwoPointFourGHzHub::CallRunner : public QObject {
public:
    bool eventFilter(QObject*, QEvent* event) override
    {
        std::shared_ptr<ClassroomServerCall> call;
        {
            std::lock_guard<std::mutex> lock(handOffLock);
            if (event->type() != kCallEvent)
                return false;
            call = pendingCalls.take(QThread::currentThread());
        }
        if (!call)
            return true;
        const bool result = (*call->work)();
        std::lock_guard<std::mutex> lock(handOffLock);
        call->result = result;
        call->finished = true;
        call->done.notify_all();
        return true;
    }
};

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
    m_callRunner.reset(new CallRunner);
    m_classroomServer.installEventFilter(m_callRunner.get());
    m_classroomServer.moveToThread(&m_classroomServerThread);
    m_callRunner->moveToThread(&m_classroomServerThread);
    // Waits until the worker's event dispatcher exists (it is made before
    // started() is emitted), so no call is posted to a loop being set up.
    struct Started {
        std::condition_variable cv;
        bool done = false;   // under handOffLock
    } started;
    const QMetaObject::Connection announced = connect(
        &m_classroomServerThread, &QThread::started, &m_classroomServerThread,
        [&started] {
            std::lock_guard<std::mutex> lock(handOffLock);
            started.done = true;
            started.cv.notify_all();
        },
        Qt::DirectConnection);
    m_classroomServerThread.start();
    {
        std::unique_lock<std::mutex> lock(handOffLock);
        started.cv.wait(lock, [&] { return started.done; });
    }
    disconnect(announced);
}

// The client's socket is closed on this thread: the client comes back here
// before its worker ends.
VirtualTwoPointFourGHzHub::~VirtualTwoPointFourGHzHub()
{
    if (m_system)
        m_system->removeEvents(EventType_GenericAsyncPacket, this);
    QThread* here = QThread::currentThread();
    const bool ended = onClassroomServerThread([this, here] {
        m_classroomServer.removeEventFilter(m_callRunner.get());
        m_classroomServer.moveToThread(here);
        m_callRunner->moveToThread(here);
        // Ended from inside, so only the worker touches its own loop.
        m_classroomServerThread.quit();
        return true;
    });
    if (!ended)
        m_classroomServerThread.quit();
    m_classroomServerThread.wait();
}

bool VirtualTwoPointFourGHzHub::onClassroomServerThread(const std::function<bool()>& work)
{
    if (QThread::currentThread() == m_classroomServer.thread())
        return work();
    if (!m_classroomServerThread.isRunning())
        return false;
    // One caller at a time: the client serialises its requests anyway.
    std::lock_guard<std::mutex> serial(m_classroomServerCalls);
    auto call = std::make_shared<ClassroomServerCall>();
    call->work = &work;   // the caller waits below, so work outlives the call
    std::unique_lock<std::mutex> lock(handOffLock);
    pendingCalls.insert(&m_classroomServerThread, call);
    QCoreApplication::postEvent(&m_classroomServer, new QEvent(kCallEvent));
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
