// The client library's header first: its records use names that Qt defines as macros.
#include "NuvraWrapper.h"

#include "NuvraSystem.h"

#include "Transcode.h"
#include "TrueFalseQuestion.h"
#include "YesNoQuestion.h"

#include "Hub.h"
#include "LockWithin.h"
#include "VarrowSDKInterface.h"
#include "VirtualQuilletHub.h"
#include "VirtualRallio2Hub.h"

#include <QMetaEnum>
#include <QNetworkReply>

#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/thread/thread.hpp>

namespace Nuvrasystem {

namespace {
// Waits for the queue mutex in slices of the limit, as the event thread does.
std::unique_lock<std::mutex> lockQueue(std::mutex& mutex)
{
    for (;;) {
        std::unique_lock<std::mutex> lock = lockWithin(mutex, NuvraSystem::kQueueMutexLimitMs);
        if (lock)
            return lock;
    }
}
} // namespace

NuvraSystem* NuvraSystem::instance()
{
    static NuvraSystem system;
    return &system;
}

NuvraSystem::NuvraSystem(const QByteArray& libraryFile)
    : m_libraryFile(libraryFile)
{
    qRegisterMetaType<HubHandle_t>("Nuvrasystem::HubHandle_t");
    qRegisterMetaType<QNetworkReply*>("QNetworkReply*");
    qRegisterMetaType<YesNoQuestion::Answer>("Nuvrasystem::YesNoQuestion::Answer");
    qRegisterMetaType<TrueFalseQuestion::Answer>("Nuvrasystem::TrueFalseQuestion::Answer");
    // Rescans after the first run on the event thread; clients on other
    // threads receive the hub signals queued.
    qRegisterMetaType<Hub*>("Nuvrasystem::Hub*");
}

NuvraSystem::~NuvraSystem()
{
    shutdown();
    stopEventThread();
    delete m_wrapper;
    m_wrapper = nullptr;
    delete m_varrow;
    m_varrow = nullptr;
}

bool NuvraSystem::initialise()
{
    if (m_initialised)
        return true;
    if (!m_eventThread)
        m_eventThread.reset(new boost::thread([this] { nuvrasystemEventHandler(); }));
    if (!initialiseNuvraWrapper())
        return false;
    m_wrapper->SetPnpCallback(pnpCallback, this);
    // One bridge per process: a start after shutdown keeps the open plug-in.
    if (!m_varrow)
        m_varrow = new VarrowSDKInterface();
    m_initialised = true;
    m_openSessionKind = 0;
    updateHubs();
    return true;
}

bool NuvraSystem::initialiseNuvraWrapper()
{
    if (!m_wrapper) {
        m_wrapper = new NuvraWrapper(m_libraryFile.constData());
        m_wrapper->Attach();
    }
    if (!m_wrapper->isLoaded()) {
        recordError(Error_DriverNotInstalled);
        return false;
    }
    return true;
}

void NuvraSystem::updateHubs()
{
}

// The event in hand finishes before any hub or the binding goes.
void NuvraSystem::stopEventThread()
{
    if (!m_eventThread)
        return;
    {
        std::unique_lock<std::mutex> lock = lockQueue(m_queueMutex);
        m_stop = true;
    }
    m_queueCondition.notify_all();
    if (!m_eventThread->timed_join(boost::posix_time::milliseconds(50)))
        m_eventThread->join();
    m_eventThread.reset();
    std::unique_lock<std::mutex> lock = lockQueue(m_queueMutex);
    m_queue.clear();   // their handlers are about to be deleted
    m_stop = false;
}

bool NuvraSystem::shutdown()
{
    if (!m_initialised)
        return true;
    stopEventThread();
    deleteHubs();
    m_wrapper->ClearPnpCallback(pnpCallback, this);
    m_wrapper->Detach();
    delete m_wrapper;
    m_wrapper = nullptr;
    m_initialised = false;
    m_sessionHub = nullptr;
    m_openSessionKind = 0;
    return true;
}

// The callbacks are cleared outside the map's lock (the client library may
// hold its own lock while it calls one); a packet still being handled holds
// the read lock, so no hub goes away under it.
void NuvraSystem::deleteHubs()
{
    QList<HubHandle_t> handles;
    {
        std::shared_lock<std::shared_mutex> lock(m_hubsLock);
        handles = m_hubs.keys();
    }
    if (m_wrapper)
        for (HubHandle_t handle : qAsConst(handles))
            m_wrapper->ClearCallback(handle, processPacketCallback, this);
    // Outside the map's lock too: this waits for a plug-in event inside a hub.
    QList<Hub*> hubs;
    {
        std::shared_lock<std::shared_mutex> lock(m_hubsLock);
        hubs = m_hubs.values();
    }
    for (Hub* hub : qAsConst(hubs))
        VarrowSDKInterface::releaseHub(hub);
    std::unique_lock<std::shared_mutex> lock(m_hubsLock);
    for (Hub* hub : qAsConst(m_hubs)) {
        if (hub == m_rallio2Hub)
            m_rallio2Hub = nullptr;
        if (hub == m_quilletHub)
            m_quilletHub = nullptr;
        delete hub;
    }
    m_hubs.clear();
}

void NuvraSystem::insertHub(Hub* hub)
{
    {
        std::unique_lock<std::shared_mutex> lock(m_hubsLock);
        m_hubs.insert(hub->hubHandle(), hub);
    }
    if (m_wrapper)
        m_wrapper->SetCallback(hub->hubHandle(), processPacketCallback, this);
}

bool NuvraSystem::getHubList(QList<Hub*>* list)
{
    if (!m_initialised) {
        recordError(Error_NotInitialised);
        return false;
    }
    std::shared_lock<std::shared_mutex> lock(m_hubsLock);
    list->clear();
    for (Hub* hub : qAsConst(m_hubs))
        if (hub && hub->isConnected())
            list->append(hub);
    return true;
}

void NuvraSystem::nuvrasystemEventHandler()
{
    for (;;) {
        std::unique_lock<std::mutex> lock = lockQueue(m_queueMutex);
        m_queueCondition.wait(lock, [&] { return !m_queue.isEmpty() || m_stop; });
        if (m_stop)
            return;
        const AsEvent event = m_queue.takeFirst();
        lock.unlock();

        switch (event.type) {
        case EventType_Rescan:
            updateHubs();
            break;
        case EventType_ReadDeviceLists:
        case EventType_AsyncPacket:
        case EventType_GenericAsyncPacket:
            if (event.handler)
                event.handler->handleAsEvent(event.type, event.data);
            break;
        default:
            break;
        }
    }
}

void NuvraSystem::asPostEvent(const AsEvent& event)
{
    std::unique_lock<std::mutex> lock = lockWithin(m_queueMutex, kQueueMutexLimitMs);
    if (!lock)
        return;
    m_queue.append(event);
    lock.unlock();
    m_queueCondition.notify_all();
}

void NuvraSystem::removeEvents(EventType type, AbstractAsEventHandler* handler)
{
    std::unique_lock<std::mutex> lock = lockWithin(m_queueMutex, kQueueMutexLimitMs);
    if (!lock)
        return;
    for (int i = m_queue.size() - 1; i >= 0; --i)
        if (m_queue.at(i).type == type && m_queue.at(i).handler == handler)
            m_queue.removeAt(i);
}

void NuvraSystem::pnpCallback(void* user)
{
    NuvraSystem* system = static_cast<NuvraSystem*>(user);
    if (!system)
        return;
    if (system->m_wrapper)
        system->m_wrapper->Attach();
    system->asPostEvent(AsEvent{EventType_Rescan, QByteArray(), nullptr});
}

void NuvraSystem::processPacketCallback(int handle, const unsigned char* data, unsigned int length, void* user)
{
    NuvraSystem* system = static_cast<NuvraSystem*>(user);
    if (!system || (!data && length))
        return;
    // The hub stays while its packet is handled: deletion takes the write lock.
    std::shared_lock<std::shared_mutex> lock(system->m_hubsLock);
    Hub* hub = system->m_hubs.value(handle, nullptr);
    if (!hub)
        return;
    unsigned int skip = length > 2 && data[1] == 'A' ? 3 : 0;
    hub->processPacket(QByteArray(reinterpret_cast<const char*>(data) + skip, int(length - skip)));
}

void NuvraSystem::setHubConnectedCallback(HubConnectedCallback callback, void* user)
{
    m_hubConnectedCallback = callback;
    m_hubConnectedUser = user;
}

void NuvraSystem::recordError(Error error)
{
    m_lastError = error;
}

QString NuvraSystem::errorAsString(Error error)
{
    const QMetaObject& meta = staticMetaObject;
    const int index = meta.indexOfEnumerator("Error");
    if (index < 0)
        return QStringLiteral("Unknown");
    return QString::fromLatin1(meta.enumerator(index).valueToKey(error));
}

bool NuvraSystem::sendCommand(Hub* hub, const QByteArray& bytes)
{
    if (!m_initialised || !m_wrapper) {
        recordError(Error_NotInitialised);
        return false;
    }
    if (m_wrapper->WritePacket(hub->hubHandle(), bytes.constData(), bytes.size()) == -1) {
        recordError(Error_BadPacketWrite);
        return false;
    }
    return true;
}

void NuvraSystem::lockDriver()
{
    if (m_wrapper)
        m_wrapper->Lock();
}

void NuvraSystem::unlockDriver()
{
    if (m_wrapper)
        m_wrapper->Unlock();
}

bool NuvraSystem::sendTouchInfoToOS(Hub* hub, const unsigned char* packet, unsigned char length)
{
    if (m_wrapper)
        m_wrapper->SendTouchPacketToSystem(hub->hubHandle(), length, packet);
    return true;
}

void NuvraSystem::setTouchSystemRedirectionEnabled(Hub* hub, bool enabled)
{
    if (m_wrapper)
        m_wrapper->SetTouchSystemRedirectionEnabled(hub->hubHandle(), enabled);
}

// The binding's own default when no library is bound.
bool NuvraSystem::getTouchSystemRedirectionEnabled(Hub* hub)
{
    return m_wrapper ? m_wrapper->GetTouchSystemRedirectionEnabled(hub->hubHandle()) : true;
}

void NuvraSystem::setLATEDetection(Hub* hub, bool enabled)
{
    if (m_wrapper)
        m_wrapper->SetLATEDetection(hub->hubHandle(), enabled ? 1 : 0);
}

bool NuvraSystem::getLATEDetection(Hub* hub)
{
    return m_wrapper ? m_wrapper->GetLATEDetection(hub->hubHandle()) != 0 : true;
}

void NuvraSystem::setPenMode(Hub* hub, unsigned char mode)
{
    if (m_wrapper)
        m_wrapper->SetHIDCoordinateReportMode(hub->hubHandle(), mode);
}

unsigned char NuvraSystem::getPenMode(Hub* hub)
{
    return m_wrapper ? m_wrapper->GetHIDCoordinateReportMode(hub->hubHandle()) : 0;
}

void NuvraSystem::setPenReportMode(Hub* hub, unsigned char pen, bool flag, unsigned char destination)
{
    if (m_wrapper)
        m_wrapper->SetPointingDeviceDestination(hub->hubHandle(), pen, flag, destination);
}

void NuvraSystem::getPenReportMode(Hub* hub, unsigned char pen, unsigned char* destination)
{
    if (destination)
        *destination = m_wrapper ? m_wrapper->GetPointingDeviceDestination(hub->hubHandle(), pen, false) : 255;
}

void NuvraSystem::setTouchReportMode(Hub* hub, unsigned char destination)
{
    if (m_wrapper)
        m_wrapper->SetTouchDestination(hub->hubHandle(), destination);
}

void NuvraSystem::getTouchReportMode(Hub* hub, unsigned char* destination)
{
    if (destination)
        *destination = m_wrapper ? m_wrapper->GetTouchDestination(hub->hubHandle()) : 255;
}

// ---- mathematics of question texts -------------------------------------------

int NuvraSystem::translateTextMathmlToLatex(const QString& text, QString& out, const QString& open,
                                            const QString& close, bool withLength, bool mixed)
{
    if (!mixed) {
        QString latex;
        if (Transcode::translateMmlToLatex(text, latex, withLength))
            return 1;
        out = latex;
        return 0;
    }
    static const QString mathOpen = QStringLiteral("<math>");
    static const QString mathClose = QStringLiteral("</math>");
    QString result;
    int position = 0;
    int code = 0;
    for (;;) {
        const int start = text.indexOf(mathOpen, position);
        result += text.mid(position, start < 0 ? -1 : start - position);
        if (start < 0)
            break;
        const int end = text.indexOf(mathClose, start);
        if (end < 0) {
            code = -1;
            break;
        }
        position = end + mathClose.size();
        QString latex;
        if (Transcode::translateMmlToLatex(text.mid(start, position - start), latex, withLength)) {
            code = 1;
            break;
        }
        if (latex.size() >= 256) {
            code = -1;
            break;
        }
        result += open;
        if (withLength)
            result += QChar(ushort(latex.size()));
        result += latex + close;
    }
    if (code != 0)
        return result.size() > 512 ? -1 : code;
    out = result;
    return 0;
}

int NuvraSystem::translateTextMathmlToLatex(const QString& text, QString& out, bool withLength, bool mixed)
{
    return translateTextMathmlToLatex(text, out, QStringLiteral("["), QStringLiteral("]"), withLength, mixed);
}

int NuvraSystem::translateTextLatexToMathml(const QString& latex, QString& mathml, bool expressionV2LatexFormat)
{
    return Transcode::translateLatexToMml(latex, mathml, expressionV2LatexFormat) ? 1 : 0;
}

} // namespace Nuvrasystem
