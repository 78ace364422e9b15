// The client library's header first: its records use names that Qt defines as macros.
#include "NuvraWrapper.h"

#include "NuvraSystem.h"

#include "TrueFalseQuestion.h"
#include "YesNoQuestion.h"

#include "Hub.h"
#include "LegacyHub.h"
#include "LegacyhubNormalRegSessionImpl.h"
#include "LegacyhubRegSessionErrorImpl.h"
#include "LegacyhubRegistrationSession.h"
#include "LockWithin.h"
#include "NuvrahubExpressionNamingSession.h"
#include "NuvrahubExpressionNamingSessionErrorImpl.h"
#include "NuvrahubNormalExpressionNamingSessionImpl.h"
#include "NuvrahubNormalNuvravoteNamingSessionImpl.h"
#include "NuvrahubNormalRegSessionImpl.h"
#include "NuvrahubNormalSlateNamingSessionImpl.h"
#include "NuvrahubNuvravoteNamingSessionErrorImpl.h"
#include "NuvrahubRegSessionErrorImpl.h"
#include "NuvrahubRegistrationSession.h"
#include "NuvrahubSlateNamingSession.h"
#include "NuvrahubSlateNamingSessionErrorImpl.h"
#include "NuvrahubVoteNamingSession.h"
#include "Transcode.h"
#include "TwoPointFourGHzHub.h"
#include "VarrowSDKInterface.h"
#include "VirtualQuilletHub.h"
#include "VirtualRallio2Hub.h"
#include "VirtualTwoPointFourGHzHub.h"

#include <QMetaEnum>
#include <QNetworkReply>
#include <QRegExp>
#include <QSet>

#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/thread/thread.hpp>

namespace Nuvrasystem {

namespace {
// Waits for the queue mutex in slices of the limit, as the event thread does.
std::unique_lock<std::mutex> lockQueue(std::mutex& mutex)
{
    for (;;) {
        // A slice that times out yields a lock that owns nothing, and the loop tries again, so
        // callers do get the mutex in the end. asPostEvent differs: it tries one slice and gives
        // up.
        std::unique_lock<std::mutex> lock = lockWithin(mutex, NuvraSystem::kQueueMutexLimitMs);
        if (lock)
            return lock;
    }
}
} // namespace

// Created on first use and destroyed at program exit, where the destructor shuts down what the
// client left running. The thread of the first call becomes the object's Qt thread, to which
// updateHubs moves new hubs.
NuvraSystem* NuvraSystem::instance()
{
    static NuvraSystem system;
    return &system;
}

NuvraSystem::NuvraSystem(const QByteArray& libraryFile)
    : m_libraryFile(libraryFile)
{
    // Queued signal arguments are looked up by name, so each name has to match the type as the
    // signals spell it, namespace included.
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
    // shutdown returns early when initialise never succeeded, yet initialise may have started the
    // thread and isDriverInstalled may have made the binding. Both are ended here, the thread
    // first because its rescans use the binding.
    stopEventThread();
    delete m_wrapper;
    m_wrapper = nullptr;
    delete m_varrow;
    m_varrow = nullptr;
}

// A second call while running returns true at once. A failed start leaves the event thread running
// and the error recorded; the next call reuses that thread and the binding object.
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
    // Set before the first scan, because updateHubs announces hubs and a client's slot may call
    // getHubList, which fails while this is false.
    m_initialised = true;
    m_openSessionKind = 0;
    // The first scan runs on the caller's thread, later ones on the event thread through
    // EventType_Rescan. m_rescanLock keeps two scans from running at once.
    updateHubs();
    return true;
}

// Creates and attaches the binding on the first call; later calls just test isLoaded() again. A
// binding that did not load stays in m_wrapper, so a non-null pointer alone does not prove that
// the driver is there.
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

// The event in hand finishes before any hub or the binding goes.
void NuvraSystem::stopEventThread()
{
    if (!m_eventThread)
        return;
    {
        // The flag changes under the queue mutex, so the event thread cannot test it, miss the
        // change and then sleep through the notification.
        std::unique_lock<std::mutex> lock = lockQueue(m_queueMutex);
        m_stop = true;
    }
    m_queueCondition.notify_all();
    // After 50 ms the wait goes on without a limit, so the thread has ended once this returns. The
    // caller must not hold m_rescanLock, which a rescan in progress needs to finish, and must not
    // be the event thread itself.
    if (!m_eventThread->timed_join(boost::posix_time::milliseconds(50)))
        m_eventThread->join();
    m_eventThread.reset();
    // With the thread gone the flag is reset for a later initialise; left set, a new thread would
    // return at once.
    std::unique_lock<std::mutex> lock = lockQueue(m_queueMutex);
    m_queue.clear();   // their handlers are about to be deleted
    m_stop = false;
}

// Takes things down from user to used: event thread, sessions, hubs, and last the binding that the
// others call. Returns true also when nothing was started, and the object can be initialised again
// afterwards.
bool NuvraSystem::shutdown()
{
    if (!m_initialised)
        return true;
    stopEventThread();
    {
        // The naming and first-generation sessions outlive the hubs: they
        // let go of them (and of the naming callbacks) first.
        std::lock_guard<std::recursive_mutex> sessions(m_rescanLock);
        // An open registration facade is deleted outright, which invalidates the client's pointer.
        // The facades of the four other session kinds survive on an error implementation until
        // their stop method is called.
        delete m_registrationSession;
        delete m_registrationImpl;
        m_registrationSession = nullptr;
        m_registrationImpl = nullptr;
        swapNuvrahubExpressionNamingSessionImpl();
        swapNuvrahubVoteNamingSessionImpl();
        swapNuvrahubSlateNamingSessionImpl();
        swapLegacyhubRegistrationSessionImpl();
    }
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
    // Granted once no packet handler holds the read lock. A packet that comes later waits, then
    // finds an empty map and is dropped.
    std::unique_lock<std::shared_mutex> lock(m_hubsLock);
    for (Hub* hub : qAsConst(m_hubs)) {
        // The two fixed pointers refer to the same objects as the map entries, so they are cleared
        // with them; getRallio2Hub and getQuilletHub then build a new hub when next asked.
        if (hub == m_rallio2Hub)
            m_rallio2Hub = nullptr;
        if (hub == m_quilletHub)
            m_quilletHub = nullptr;
        delete hub;
    }
    m_hubs.clear();
}

// Listed first, then subscribed: a packet that came before the map entry existed would be dropped
// by processPacketCallback. The library is called after the map lock is released, since its packet
// callback takes that lock too.
void NuvraSystem::insertHub(Hub* hub)
{
    {
        std::unique_lock<std::shared_mutex> lock(m_hubsLock);
        m_hubs.insert(hub->hubHandle(), hub);
    }
    if (m_wrapper)
        m_wrapper->SetCallback(hub->hubHandle(), processPacketCallback, this);
}

// Gives connected hubs only; lost ones stay in m_hubs but are skipped. Before initialise it
// records an error and leaves the list as it was. The hubs still belong to this class, so the
// caller must not delete them.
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
        // The predicate covers spurious wake-ups and events posted before the wait began. Stop is
        // tested before an event is taken, so events still queued at shutdown are not handled.
        m_queueCondition.wait(lock, [&] { return !m_queue.isEmpty() || m_stop; });
        if (m_stop)
            return;
        const AsEvent event = m_queue.takeFirst();
        // Released before the event is handled, so that handlers and other threads can post or
        // remove events meanwhile, which needs this same mutex.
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

// Hands an event to the event thread. When the mutex cannot be had within kQueueMutexLimitMs the
// event is dropped without an error, so that a driver callback is not held up for longer.
void NuvraSystem::asPostEvent(const AsEvent& event)
{
    std::unique_lock<std::mutex> lock = lockWithin(m_queueMutex, kQueueMutexLimitMs);
    if (!lock)
        return;
    m_queue.append(event);
    lock.unlock();
    m_queueCondition.notify_all();
}

// Drops the waiting events of one type for one handler. An event that the event thread has already
// taken still runs, and nothing is removed when the mutex is not had in time.
void NuvraSystem::removeEvents(EventType type, AbstractAsEventHandler* handler)
{
    std::unique_lock<std::mutex> lock = lockWithin(m_queueMutex, kQueueMutexLimitMs);
    if (!lock)
        return;
    // Goes from the back, so that a removal shifts only entries already checked. With matches at 1
    // and 2 of four entries the walk is 3, 2, 1, 0 and misses neither.
    for (int i = m_queue.size() - 1; i >= 0; --i)
        if (m_queue.at(i).type == type && m_queue.at(i).handler == handler)
            m_queue.removeAt(i);
}

// Registered with the driver binding and also handed to the two fixed virtual hubs. It only posts
// a rescan, so hubs are created and announced on the event thread and not inside the caller's
// callback.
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
    // Null data is accepted only with length 0; the length test below then keeps data[0] from
    // being read, and the hub gets an empty packet.
    if (!system || (!data && length))
        return;
    // The hub stays while its packet is handled: deletion takes the write lock.
    std::shared_lock<std::shared_mutex> lock(system->m_hubsLock);
    Hub* hub = system->m_hubs.value(handle, nullptr);
    if (!hub)
        return;
    // Only a USB-form packet can carry the prefix: byte 1 of a serial packet is data.
    unsigned int skip = length > 2 && !(data[0] & 0x80) && data[1] == 'A' ? 3 : 0;
    // With a prefix the hub sees the bytes from index 3 on: 05 41 02 93 04 arrives as 93 04, since
    // 05 has its top bit clear and 41 is 'A'. QByteArray copies them, so the hub does not depend
    // on the caller's buffer.
    hub->processPacket(QByteArray(reinterpret_cast<const char*>(data) + skip, int(length - skip)));
}

// While a callback is set, announceConnected and announceDisconnected call it instead of emitting
// newHubConnected and hubDisconnected. A null callback brings the signals back.
void NuvraSystem::setHubConnectedCallback(HubConnectedCallback callback, void* user)
{
    m_hubConnectedCallback = callback;
    m_hubConnectedUser = user;
}

void NuvraSystem::recordError(Error error)
{
    m_lastError = error;
}

// The name comes from the meta-object, so a new Error value needs no change here. "Unknown" means
// that the enumeration itself was not found; a value outside it gives a null string.
QString NuvraSystem::errorAsString(Error error)
{
    const QMetaObject& meta = staticMetaObject;
    const int index = meta.indexOfEnumerator("Error");
    if (index < 0)
        return QStringLiteral("Unknown");
    return QString::fromLatin1(meta.enumerator(index).valueToKey(error));
}

// Both kinds of failure leave their reason in m_lastError. From WritePacket only -1 counts as a
// failure.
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

// Does nothing without a binding, and the unlock does the same, so a pair stays balanced as long
// as the binding neither appears nor goes between the two calls.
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

// Any non-zero driver value counts as on. Without a binding the answer is true.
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

// A null destination is ignored. Without a binding the result is 255, the same as in
// getTouchReportMode, so the output is still set.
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

// ---- hub discovery ---------------------------------------------------------------

namespace {
// The cast before the shift is needed, because shifting a 32-bit value by 32 is undefined. High 1
// and low 2 give 0x100000002.
quint64 serialOf(const _NUVRA_DEVICE_INFO& info)
{
    return (quint64(info.serialHigh) << 32) | info.serialLow;
}
int numberOf(const QHash<QString, QString>& values, const char* key)
{
    return values.value(QString::fromLatin1(key)).toInt();   // 0 when missing or not a number
}
// Mixes one value into a 32-bit hash, from which updateRallio2Hub picks a handle. The top four
// bits come back in with sign extension, and bit 0x100 is set in each result, so it is not 0. From
// 0x100 and value 5: 0x1000 ^ 0 ^ 5 is 0x1005, and the final OR makes it 0x1105.
quint32 foldHandle(quint32 acc, quint32 value)
{
    return (((acc << 4) ^ quint32(qint32(acc) >> 28)) ^ value) | 0x100;
}
} // namespace

// For "xp=<32> xt=<4>" the first match is 7 characters long and stores xp as 32; the next begins
// at the space, which simplified() removes, and stores xt as 4. A repeated key keeps its last
// value, and text without such a pair adds nothing.
void NuvraSystem::parseAdditionalDeviceInfo(const QString& text, QHash<QString, QString>& out)
{
    QRegExp pattern(QStringLiteral("(.+)=<(.+)>"), Qt::CaseSensitive, QRegExp::RegExp);
    // With greedy matching the first group would run on to the last "=<" of the text and swallow
    // the pairs before it.
    pattern.setMinimal(true);
    for (int pos = 0; (pos = pattern.indexIn(text, pos)) != -1;) {
        out.insert(pattern.cap(1).simplified(), pattern.cap(2).simplified());
        pos += qMax(1, pattern.matchedLength());
    }
}

// The info maps list hubs that are present, whereas m_hubs keeps lost ones too. Rescans use the
// entry to decide whether a connect or disconnect signal is due, so callers that add one also emit
// the signal.
void NuvraSystem::addNuvraHubInfo(int handle, const QString& name, quint64 serial, bool isVirtual, bool isRallio2,
                                  bool isQuillet)
{
    HubDisplayInfo info;
    info.name = name;
    info.serial = serial;
    info.isVirtual = isVirtual;
    info.isRallio2 = isRallio2;
    info.isQuillet = isQuillet;
    std::unique_lock<std::shared_mutex> lock(m_hubsLock);
    m_nuvraHubInfo.insert(handle, info);
}

void NuvraSystem::addLegacyHubInfo(int handle, const QString& name, quint64 serial)
{
    HubDisplayInfo info;
    info.name = name;
    info.serial = serial;
    std::unique_lock<std::shared_mutex> lock(m_hubsLock);
    m_legacyHubInfo.insert(handle, info);
}

// Hands out a copy taken under the read lock, so a client can walk it while a rescan changes the
// original.
bool NuvraSystem::getNuvraHubInfoMap(QMap<int, HubDisplayInfo>& map) const
{
    std::shared_lock<std::shared_mutex> lock(m_hubsLock);
    map = m_nuvraHubInfo;
    return true;
}

bool NuvraSystem::getLegacyHubInfoMap(QMap<int, HubDisplayInfo>& map) const
{
    std::shared_lock<std::shared_mutex> lock(m_hubsLock);
    map = m_legacyHubInfo;
    return true;
}

// The pointer is returned after the lock is released. It holds until shutdown or, for the Quillet
// hub, quilletLogout deletes the hub; a mere disconnect does not end it.
Hub* NuvraSystem::hubOf(int handle) const
{
    std::shared_lock<std::shared_mutex> lock(m_hubsLock);
    return m_hubs.value(handle, nullptr);
}

void NuvraSystem::announceConnected(Hub* hub)
{
    if (m_hubConnectedCallback)
        m_hubConnectedCallback(hub, true, m_hubConnectedUser);
    else
        emit newHubConnected(hub);
}

void NuvraSystem::announceDisconnected(Hub* hub)
{
    if (m_hubConnectedCallback)
        m_hubConnectedCallback(hub, false, m_hubConnectedUser);
    else
        emit hubDisconnected(hub);
}

// The response-server hub's loss touches only the sessions it can hold.
void NuvraSystem::swapSessionOfLostHub(Hub* hub, bool rallio2)
{
    // The null test matters: with no session hub, a null hub would otherwise compare equal. For a
    // match, the swap leaves the client's facade in place and puts an error implementation behind
    // it.
    if (!hub || hub != m_sessionHub)
        return;
    switch (m_openSessionKind) {
    case 1:
        swapNuvrahubRegistrationSessionImpl();
        break;
    case 2:
        swapNuvrahubExpressionNamingSessionImpl();
        break;
    case 3:
        if (!rallio2)
            swapNuvrahubVoteNamingSessionImpl();
        break;
    case 4:
        if (!rallio2)
            swapNuvrahubSlateNamingSessionImpl();
        break;
    default:
        break;
    }
}

// The maps change under the write lock only; hubs are called and signals
// emitted outside it, so that a client may ask for the hub list from a slot.
void NuvraSystem::updateHubs()
{
    // The order is Rallio2 hub, known devices, lost hubs, new devices; the first two must take
    // present hubs out of the loss candidates before the third acts on them. The mutex is
    // recursive because updateRallio2Hub can call this method again and the session swaps lock it
    // too.
    std::lock_guard<std::recursive_mutex> rescan(m_rescanLock);
    if (!m_wrapper)
        return;
    // Starts with each listed hub and loses those found present. What remains after the
    // known-device pass is treated as lost.
    QMap<int, Hub*> lossCandidates;
    {
        std::shared_lock<std::shared_mutex> lock(m_hubsLock);
        lossCandidates = m_hubs;
    }
    const int deviceCount = m_wrapper->GetDeviceCount();
    updateRallio2Hub(&lossCandidates, deviceCount);
    // The Quillet hub is no enumerated device, so without this line each rescan would report it
    // lost. It goes through quilletLogout instead.
    if (m_quilletHub)
        lossCandidates.remove(m_quilletHubHandle);

    // Known devices: a hub whose device is back is connected again.
    for (int i = 0; i < deviceCount; ++i) {
        _NUVRA_DEVICE_INFO info{};
        info.recordVersion = 9;
        // A device that cannot be read is skipped, so its hub stays among the candidates and
        // counts as lost in this scan.
        if (!m_wrapper->EnumDeviceInfo(i, &info))
            continue;
        const int instance = int(info.instance);
        Hub* hub = nullptr;
        {
            std::shared_lock<std::shared_mutex> lock(m_hubsLock);
            if (!m_hubs.contains(instance))
                continue;
            hub = m_hubs.value(instance);
        }
        // Set again on each scan, because the lost-hub pass clears the callback and the device may
        // since have come back under the same instance.
        m_wrapper->SetCallback(instance, processPacketCallback, this);
        lossCandidates.remove(instance);
        if (!hub || hub->isConnected())
            continue;
        hub->setConnected(true);
        announceConnected(hub);
        // Classes 3 and 4 belong in the Nuvra map and classes 1 and 2 in the legacy map, the same
        // split as for new devices below. The listed test keeps the signal from going out for a
        // hub that already has its entry.
        if (info.deviceClass == 3 || info.deviceClass == 4) {
            bool listed;
            {
                std::shared_lock<std::shared_mutex> lock(m_hubsLock);
                listed = m_nuvraHubInfo.contains(instance);
            }
            if (!listed) {
                addNuvraHubInfo(instance, QString(), serialOf(info), hub->isVirtual(), false, false);
                emit newNuvraHubConnected(instance);
            }
        } else if (info.deviceClass == 1 || info.deviceClass == 2) {
            bool listed;
            {
                std::shared_lock<std::shared_mutex> lock(m_hubsLock);
                listed = m_legacyHubInfo.contains(instance);
            }
            if (!listed) {
                addLegacyHubInfo(instance, QString(), serialOf(info));
                emit newLegacyHubConnected(instance);
            }
        }
    }

    // Lost hubs stay in the map, disconnected.
    for (auto it = lossCandidates.constBegin(); it != lossCandidates.constEnd(); ++it) {
        const int handle = it.key();
        Hub* hub = hubOf(handle);
        // A hub lost earlier is a candidate again in each later scan. Its info entry is gone and
        // it is already disconnected, so nothing below is announced a second time.
        m_wrapper->ClearCallback(handle, processPacketCallback, this);
        bool nuvra, legacy;
        {
            // remove() returns how many entries went, so test and removal are one step under the
            // lock, while the session swap and the signals follow after its release.
            std::unique_lock<std::shared_mutex> lock(m_hubsLock);
            nuvra = m_nuvraHubInfo.remove(handle) > 0;
            legacy = m_legacyHubInfo.remove(handle) > 0;
        }
        if (nuvra) {
            if (m_openSessionKind >= 1 && m_openSessionKind <= 4)
                swapSessionOfLostHub(hub, false);
            emit nuvraHubDisconnected(handle);
        }
        if (legacy) {
            // A legacy session keeps its hub in m_legacySessionHub, apart from the m_sessionHub
            // that the four Nuvra kinds share, so it is compared here and not in
            // swapSessionOfLostHub.
            if (hub && hub == m_legacySessionHub && m_openSessionKind == 5)
                swapLegacyhubRegistrationSessionImpl();
            emit legacyHubDisconnected(handle);
        }
        if (hub && hub->isConnected()) {
            hub->setConnected(false);
            announceDisconnected(hub);
        }
    }

    // New devices.
    for (int i = 0; i < deviceCount; ++i) {
        _NUVRA_DEVICE_INFO info{};
        info.recordVersion = 9;
        if (!m_wrapper->EnumDeviceInfo(i, &info))
            continue;
        const int instance = int(info.instance);
        {
            std::shared_lock<std::shared_mutex> lock(m_hubsLock);
            // Instances with an entry were dealt with in the earlier passes, connected or not. A
            // hub object is created only for an instance that has none.
            if (m_hubs.contains(instance))
                continue;
        }
        const quint64 serial = serialOf(info);
        const int version = int(info.versionNumber);
        Hub* hub = nullptr;
        bool legacy = false;
        QString name;
        switch (info.deviceClass) {
        case 4:
            // qstrnlen stops at the end of the array, so a name that fills it without a
            // terminating zero is not read past its end. The other texts in the record are read
            // the same way.
            name = QString::fromLocal8Bit(info.name, int(qstrnlen(info.name, sizeof info.name)));
            hub = new VirtualTwoPointFourGHzHub(this, instance, serial, true, version, name);
            break;
        case 3:
            hub = new TwoPointFourGHzHub(this, instance, serial, true, version);
            break;
        case 1:
        case 2: {
            QHash<QString, QString> values;
            parseAdditionalDeviceInfo(QString::fromLatin1(info.deviceText,
                                                          int(qstrnlen(info.deviceText, sizeof info.deviceText))),
                                      values);
            // "xp=<32>" in the device text gives 32 pens. The value -1 asks for a count derived
            // from the version; a key that is not there gives 0 and is passed on as 0.
            int pens = numberOf(values, "xp");
            if (pens == -1)
                pens = LegacyHub::determinePenCount(version);
            const bool otherMaker = values.value(QStringLiteral("hid")) == QLatin1String("true");
            hub = new LegacyHub(this, instance, serial, true, info.deviceClass == 1, info.deviceSubClass, version,
                                pens, numberOf(values, "xt"), numberOf(values, "xl"), otherMaker);
            legacy = true;
            break;
        }
        // Other classes get no hub. The continue acts on the for loop, not on the switch, so the
        // code below does not run with a null hub.
        default:
            continue;
        }
        // Rescans run on the event thread; the hub's timers belong to the system's thread.
        hub->moveToThread(thread());
        // The hub is not in the map yet, so a packet that arrives before the insert below is
        // dropped and cannot reach a hub that clients have not been told about.
        m_wrapper->SetCallback(instance, processPacketCallback, this);
        if (legacy)
            m_wrapper->SetXferMask(instance, 0xFF);
        {
            std::unique_lock<std::shared_mutex> lock(m_hubsLock);
            m_hubs.insert(instance, hub);
        }
        if (legacy)
            addLegacyHubInfo(instance, QString(), serial);
        else
            addNuvraHubInfo(instance, name, serial, info.deviceClass == 4, false, false);
        // By now the map and the info entry are in place, and the connected state is set before
        // the announcement, so a slot that asks for the hub list already sees this hub.
        hub->setConnected(true);
        announceConnected(hub);
        if (legacy)
            emit newLegacyHubConnected(instance);
        else
            emit newNuvraHubConnected(instance);
    }
}

// Settles the Rallio2 hub before the device passes. Its handle is a number kept by this class and
// not a device instance, so the loop first looks for an enumerated device with the same number.
// After that the hub is not initialised yet, present, or lost or displaced.
void NuvraSystem::updateRallio2Hub(QMap<int, Hub*>* lossCandidates, int deviceCount)
{
    bool collision = false;
    QSet<quint32> instances;
    // A hash of the instances seeded with the current handle. It is the first proposal for a new
    // handle and is used only after a collision.
    quint32 acc = quint32(m_rallio2HubHandle);
    for (int i = 0; i < deviceCount; ++i) {
        _NUVRA_DEVICE_INFO info{};
        info.recordVersion = 9;
        if (!m_wrapper->EnumDeviceInfo(i, &info))
            continue;
        if (int(info.instance) == m_rallio2HubHandle)
            collision = true;
        instances.insert(info.instance);
        acc = foldHandle(acc, info.instance);
    }
    VirtualRallio2Hub* hub = getRallio2Hub();
    if (!hub)
        return;
    // Returning here leaves the handle among the loss candidates, so a hub that was listed before
    // is reported lost by the caller.
    if (!hub->initialized()) {
        if (!hub->initializing())
            hub->verifyAndInitialize();
        return;
    }
    const int handle = m_rallio2HubHandle;
    // Present means that the beacon works and no device has taken the handle. The hub is then
    // reconnected if the map still has it, or inserted as new.
    if (hub->beaconWorking() && !collision) {
        lossCandidates->remove(handle);
        Hub* inMap = hubOf(handle);
        if (inMap) {
            if (inMap->isConnected())
                return;
            inMap->setConnected(true);
            announceConnected(inMap);
            bool listed;
            {
                std::shared_lock<std::shared_mutex> lock(m_hubsLock);
                listed = m_nuvraHubInfo.contains(handle);
            }
            if (!listed) {
                addNuvraHubInfo(handle, hub->hubName(), hub->serial(), inMap->isVirtual(), true, false);
                emit newNuvraHubConnected(handle);
            }
            return;
        }
        {
            std::unique_lock<std::shared_mutex> lock(m_hubsLock);
            m_hubs.insert(handle, hub);
        }
        addNuvraHubInfo(handle, hub->hubName(), hub->serial(), true, true, false);
        hub->setConnected(true);
        announceConnected(hub);
        emit newNuvraHubConnected(handle);
        return;
    }

    Hub* inMap = nullptr;
    bool listed;
    {
        // Reached when the beacon is silent or the handle is taken. On a collision the entry also
        // leaves m_hubs, so that the next scan can list the device under that number; otherwise
        // the hub stays there, disconnected, and can come back.
        std::unique_lock<std::shared_mutex> lock(m_hubsLock);
        inMap = m_hubs.value(handle, nullptr);
        if (collision)
            m_hubs.remove(handle);
        listed = m_nuvraHubInfo.remove(handle) > 0;
    }
    if (listed) {
        swapSessionOfLostHub(inMap, true);
        emit nuvraHubDisconnected(handle);
    }
    if (inMap && inMap->isConnected()) {
        inMap->setConnected(false);
        announceDisconnected(inMap);
    }
    if (collision) {
        // A handle of no enumerated device, of neither fixed hub and not the old one.
        while (instances.contains(acc) || int(acc) == m_quilletHubHandle || int(acc) == handle)
            acc = foldHandle(acc, 0x9E3779B9u);
        // The nested scan starts afresh with the new number: it lists the device under the old
        // handle and, if the beacon still works, this hub under the new one.
        m_rallio2HubHandle = int(acc);
        updateHubs();
    }
}

// Creates the hub once readUrl finds an address, and keeps it even while it is not initialised;
// updateRallio2Hub asks it to try again on later scans. Null means that no address could be read.
VirtualRallio2Hub* NuvraSystem::getRallio2Hub()
{
    if (!m_rallio2Hub) {
        QString url, name;
        if (VirtualRallio2Hub::readUrl(url, name)) {
            m_rallio2Hub = new VirtualRallio2Hub(this, m_rallio2HubHandle, false, 20, url, name, pnpCallback);
            // Qt lets an object be moved only from the thread it lives in, which here is the
            // thread that just created it. Hence the move comes right after construction.
            m_rallio2Hub->moveToThread(thread());
            m_rallio2Hub->verifyAndInitialize();
        }
    }
    return m_rallio2Hub;
}

VirtualQuilletHub* NuvraSystem::getQuilletHub()
{
    if (!m_quilletHub) {
        m_quilletHub = new VirtualQuilletHub(this, m_quilletHubHandle, false, 20, m_quilletUrl,
                                             QStringLiteral("Quillet Virtual Hub"), m_quilletUser,
                                             m_quilletPassword, pnpCallback);
        m_quilletHub->moveToThread(thread());
        m_quilletHub->verifyAndInitialize();
        // Unlike the Rallio2 hub, this one is thrown away when it is not initialised at once, so
        // the next login builds a new hub from the credentials stored then.
        if (!m_quilletHub->initialized()) {
            delete m_quilletHub;
            m_quilletHub = nullptr;
        }
    }
    return m_quilletHub;
}

// Lists and announces the hub as updateHubs does for a new device, but at login and not in a
// rescan. Neither parameter is used. False means that no initialised hub could be had.
bool NuvraSystem::updateQuilletHub(QMap<int, Hub*>*, int)
{
    VirtualQuilletHub* hub = getQuilletHub();
    if (!hub)
        return false;
    {
        std::unique_lock<std::shared_mutex> lock(m_hubsLock);
        m_hubs.insert(m_quilletHubHandle, hub);
    }
    addNuvraHubInfo(m_quilletHubHandle, hub->hubName(), hub->serial(), true, false, true);
    hub->setConnected(true);
    announceConnected(hub);
    emit newNuvraHubConnected(m_quilletHubHandle);
    return true;
}

bool NuvraSystem::quilletLogin(const QString& url, const QString& user, const QString& password)
{
    std::lock_guard<std::recursive_mutex> rescan(m_rescanLock);
    m_quilletUrl = url;
    m_quilletUser = user;
    m_quilletPassword = password;
    // The three texts are already stored at this point. If one of them is empty no hub is made,
    // and an existing one is left as it is.
    if (url.isEmpty() || user.isEmpty() || password.isEmpty())
        return false;
    return updateQuilletHub(nullptr, 0);
}

void NuvraSystem::quilletLogout()
{
    std::lock_guard<std::recursive_mutex> rescan(m_rescanLock);
    if (!m_quilletHub)
        return;
    Hub* entry = nullptr;
    {
        std::unique_lock<std::shared_mutex> lock(m_hubsLock);
        // Leaves both maps under the write lock: a packet in hand finishes first, and later ones
        // no longer find the hub.
        entry = m_hubs.take(m_quilletHubHandle);
        m_nuvraHubInfo.remove(m_quilletHubHandle);
    }
    if (m_openSessionKind >= 1 && m_openSessionKind <= 4)
        swapSessionOfLostHub(entry, false);
    emit nuvraHubDisconnected(m_quilletHubHandle);
    if (entry)
        emit hubDisconnected(entry);
    // Waits for a plug-in event still inside the hub, as deleteHubs does, so it has to come before
    // the delete.
    VarrowSDKInterface::releaseHub(m_quilletHub);
    delete m_quilletHub;
    m_quilletHub = nullptr;
}

bool NuvraSystem::quilletStartSession()
{
    return m_quilletHub && m_quilletHub->startQuilletSession();
}

// ---- registration and naming sessions ----------------------------------------------

bool NuvraSystem::canStartSession(int kind, int handle) const
{
    // The kinds are 1 registration, 2 expression naming, 3 vote naming, 4 slate naming and 5
    // legacy registration; 0 means none. A session whose hub was lost keeps its kind, so it has to
    // be stopped before one of that kind can start again.
    if (!m_initialised || m_openSessionKind == kind)
        return false;
    std::shared_lock<std::shared_mutex> lock(m_hubsLock);
    const QMap<int, HubDisplayInfo>& listed = kind == 5 ? m_legacyHubInfo : m_nuvraHubInfo;
    // Both lookups count, because a lost hub stays in m_hubs but leaves its info map.
    return listed.contains(handle) && m_hubs.contains(handle);
}

TwoPointFourGHzHub* NuvraSystem::nuvraHubOf(int handle) const
{
    // Null for an unknown handle as well as for a hub of another type, since dynamic_cast passes
    // null on. The start methods treat both as a refusal.
    return dynamic_cast<TwoPointFourGHzHub*>(hubOf(handle));
}

LegacyHub* NuvraSystem::legacyHubOf(int handle) const
{
    return dynamic_cast<LegacyHub*>(hubOf(handle));
}

namespace {
// Changes what lies behind a facade that the client may still hold. The replacement belongs to
// this class from here on, so without a facade it is deleted at once. The old implementation goes
// last, when the facade no longer points to it.
template <typename Facade, typename Impl>
void swapImplementation(Facade* facade, Impl*& implementation, Impl* replacement)
{
    if (!facade) {
        delete replacement;
        return;
    }
    Impl* old = facade->setImplementation(replacement);
    implementation = replacement;
    delete old;   // a naming implementation withdraws its callback here
}
} // namespace

// The client gets a facade over an implementation that works on the hub, while the hub's signals
// are relayed to the facade. The facade stays owned by this class and is ended with the stop
// method. Null means that the session was refused or could not be wired up.
NuvrahubRegistrationSession* NuvraSystem::startNuvrahubRegistrationSession(int handle)
{
    std::lock_guard<std::recursive_mutex> sessions(m_rescanLock);
    TwoPointFourGHzHub* hub = canStartSession(1, handle) ? nuvraHubOf(handle) : nullptr;
    if (!hub)
        return nullptr;
    m_sessionHub = hub;
    auto* impl = new NuvrahubNormalRegSessionImpl(hub);
    auto* facade = new NuvrahubRegistrationSession(impl);
    // The chain stops at the first connection that fails. Those already made need no undoing by
    // hand, as Qt drops them when the facade, their receiver, is deleted.
    const bool relayed =
        connect(hub, &TwoPointFourGHzHub::expressionDeviceRegistered, facade,
                &NuvrahubRegistrationSession::expressionDeviceRegistered) &&
        connect(hub, &TwoPointFourGHzHub::voteDeviceRegistered, facade,
                &NuvrahubRegistrationSession::voteDeviceRegistered) &&
        connect(hub, &TwoPointFourGHzHub::slateDeviceRegistered, facade,
                &NuvrahubRegistrationSession::slateDeviceRegistered);
    if (!relayed) {
        delete facade;
        delete impl;
        m_sessionHub = nullptr;
        return nullptr;
    }
    // The members and the kind are filled in only after the relays work, so a failed start leaves
    // no half-open session that would block the next try.
    m_registrationSession = facade;
    m_registrationImpl = impl;
    m_openSessionKind = 1;
    return facade;
}

namespace {
// Removes the relays in order and stops at the first that cannot be removed.
void removeRegistrationRelays(TwoPointFourGHzHub* hub, NuvrahubRegistrationSession* facade)
{
    if (!hub || !facade)
        return;
    QObject::disconnect(hub, &TwoPointFourGHzHub::expressionDeviceRegistered, facade,
                        &NuvrahubRegistrationSession::expressionDeviceRegistered) &&
        QObject::disconnect(hub, &TwoPointFourGHzHub::voteDeviceRegistered, facade,
                            &NuvrahubRegistrationSession::voteDeviceRegistered) &&
        QObject::disconnect(hub, &TwoPointFourGHzHub::slateDeviceRegistered, facade,
                            &NuvrahubRegistrationSession::slateDeviceRegistered);
}
} // namespace

// Ends the session and invalidates the facade pointer that the client holds. After a loss
// m_sessionHub is null, so the hub is left alone and only the objects are deleted.
void NuvraSystem::stopNuvrahubRegistrationSession()
{
    std::lock_guard<std::recursive_mutex> sessions(m_rescanLock);
    if (TwoPointFourGHzHub* hub = dynamic_cast<TwoPointFourGHzHub*>(m_sessionHub)) {
        // The relays go first, so that whatever the hub reports while it stops no longer reaches a
        // facade about to be deleted.
        removeRegistrationRelays(hub, m_registrationSession);
        hub->stopSession();
    }
    delete m_registrationSession;
    delete m_registrationImpl;
    m_registrationSession = nullptr;
    m_registrationImpl = nullptr;
    m_sessionHub = nullptr;
    m_openSessionKind = 0;
}

void NuvraSystem::swapNuvrahubRegistrationSessionImpl()
{
    std::lock_guard<std::recursive_mutex> sessions(m_rescanLock);
    // Must precede the next line, since the hub to disconnect from is known only through
    // m_sessionHub.
    removeRegistrationRelays(dynamic_cast<TwoPointFourGHzHub*>(m_sessionHub), m_registrationSession);
    m_sessionHub = nullptr;
    // The template arguments are spelled out because deduction would find two types for Impl: the
    // base from the member and the derived one from the new error object.
    swapImplementation<NuvrahubRegistrationSession, NuvrahubRegistrationSessionImpl>(
        m_registrationSession, m_registrationImpl, new NuvrahubRegSessionErrorImpl);
}

// Follows the registration start with kind 2 and one relayed signal instead of three. The lock
// spans the handle check and the wiring, so no rescan changes the hubs in between.
NuvrahubExpressionNamingSession* NuvraSystem::startNuvrahubExpressionNamingSession(int handle)
{
    std::lock_guard<std::recursive_mutex> sessions(m_rescanLock);
    TwoPointFourGHzHub* hub = canStartSession(2, handle) ? nuvraHubOf(handle) : nullptr;
    if (!hub)
        return nullptr;
    m_sessionHub = hub;
    auto* impl = new NuvrahubNormalExpressionNamingSessionImpl(hub);
    auto* facade = new NuvrahubExpressionNamingSession(impl);
    if (!connect(hub, &TwoPointFourGHzHub::expressionDeviceNamed, facade,
                 &NuvrahubExpressionNamingSession::expressionDeviceNamed)) {
        delete facade;
        delete impl;
        m_sessionHub = nullptr;
        return nullptr;
    }
    m_expressionNamingSession = facade;
    m_expressionNamingImpl = impl;
    m_openSessionKind = 2;
    return facade;
}

void NuvraSystem::stopNuvrahubExpressionNamingSession()
{
    std::lock_guard<std::recursive_mutex> sessions(m_rescanLock);
    if (TwoPointFourGHzHub* hub = dynamic_cast<TwoPointFourGHzHub*>(m_sessionHub)) {
        if (m_expressionNamingSession)
            disconnect(hub, &TwoPointFourGHzHub::expressionDeviceNamed, m_expressionNamingSession,
                       &NuvrahubExpressionNamingSession::expressionDeviceNamed);
        hub->stopExpressionNamingSession();
    }
    // The facade goes before the implementation it was built on. Deleting the naming
    // implementation also withdraws its callback from the hub.
    delete m_expressionNamingSession;
    delete m_expressionNamingImpl;
    m_expressionNamingSession = nullptr;
    m_expressionNamingImpl = nullptr;
    m_sessionHub = nullptr;
    m_openSessionKind = 0;
}

// Runs when the session's hub is lost, and in shutdown even if no such session was ever opened. In
// that case the facade is null and swapImplementation simply deletes the replacement.
void NuvraSystem::swapNuvrahubExpressionNamingSessionImpl()
{
    std::lock_guard<std::recursive_mutex> sessions(m_rescanLock);
    if (TwoPointFourGHzHub* hub = dynamic_cast<TwoPointFourGHzHub*>(m_sessionHub))
        if (m_expressionNamingSession)
            disconnect(hub, &TwoPointFourGHzHub::expressionDeviceNamed, m_expressionNamingSession,
                       &NuvrahubExpressionNamingSession::expressionDeviceNamed);
    m_sessionHub = nullptr;
    swapImplementation<NuvrahubExpressionNamingSession, NuvrahubExpressionNamingSessionImpl>(
        m_expressionNamingSession, m_expressionNamingImpl, new NuvrahubExpressionNamingSessionErrorImpl);
}

// The hub's voteDeviceNamed arrives at the facade under another name, nuvravoteDeviceNamed. Start,
// stop and swap must name the same pair, or the disconnect would not find the relay.
NuvrahubVoteNamingSession* NuvraSystem::startNuvrahubVoteNamingSession(int handle)
{
    std::lock_guard<std::recursive_mutex> sessions(m_rescanLock);
    TwoPointFourGHzHub* hub = canStartSession(3, handle) ? nuvraHubOf(handle) : nullptr;
    if (!hub)
        return nullptr;
    m_sessionHub = hub;
    auto* impl = new NuvrahubNormalNuvravoteNamingSessionImpl(hub);
    auto* facade = new NuvrahubVoteNamingSession(impl);
    if (!connect(hub, &TwoPointFourGHzHub::voteDeviceNamed, facade,
                 &NuvrahubVoteNamingSession::nuvravoteDeviceNamed)) {
        delete facade;
        delete impl;
        m_sessionHub = nullptr;
        return nullptr;
    }
    m_voteNamingSession = facade;
    m_voteNamingImpl = impl;
    m_openSessionKind = 3;
    return facade;
}

// Resets the kind to 0 even when the hub was lost and the hub calls are skipped, which is what
// lets a vote naming session start again.
void NuvraSystem::stopNuvrahubVoteNamingSession()
{
    std::lock_guard<std::recursive_mutex> sessions(m_rescanLock);
    if (TwoPointFourGHzHub* hub = dynamic_cast<TwoPointFourGHzHub*>(m_sessionHub)) {
        if (m_voteNamingSession)
            disconnect(hub, &TwoPointFourGHzHub::voteDeviceNamed, m_voteNamingSession,
                       &NuvrahubVoteNamingSession::nuvravoteDeviceNamed);
        hub->stopNuvravoteNamingSession();
    }
    delete m_voteNamingSession;
    delete m_voteNamingImpl;
    m_voteNamingSession = nullptr;
    m_voteNamingImpl = nullptr;
    m_sessionHub = nullptr;
    m_openSessionKind = 0;
}

// The loss of the Rallio2 hub does not lead here, as swapSessionOfLostHub leaves kinds 3 and 4
// alone for it. Shutdown calls it whatever the kind.
void NuvraSystem::swapNuvrahubVoteNamingSessionImpl()
{
    std::lock_guard<std::recursive_mutex> sessions(m_rescanLock);
    if (TwoPointFourGHzHub* hub = dynamic_cast<TwoPointFourGHzHub*>(m_sessionHub))
        if (m_voteNamingSession)
            disconnect(hub, &TwoPointFourGHzHub::voteDeviceNamed, m_voteNamingSession,
                       &NuvrahubVoteNamingSession::nuvravoteDeviceNamed);
    m_sessionHub = nullptr;
    swapImplementation<NuvrahubVoteNamingSession, NuvrahubNuvravoteNamingSessionImpl>(
        m_voteNamingSession, m_voteNamingImpl, new NuvrahubNuvravoteNamingSessionErrorImpl);
}

// The same course as the other naming starts, under kind 4. A handle whose hub is lost is refused
// by canStartSession, although hubOf would still find the object.
NuvrahubSlateNamingSession* NuvraSystem::startNuvrahubSlateNamingSession(int handle)
{
    std::lock_guard<std::recursive_mutex> sessions(m_rescanLock);
    TwoPointFourGHzHub* hub = canStartSession(4, handle) ? nuvraHubOf(handle) : nullptr;
    if (!hub)
        return nullptr;
    m_sessionHub = hub;
    auto* impl = new NuvrahubNormalSlateNamingSessionImpl(hub);
    auto* facade = new NuvrahubSlateNamingSession(impl);
    if (!connect(hub, &TwoPointFourGHzHub::slateDeviceNamed, facade, &NuvrahubSlateNamingSession::slateDeviceNamed)) {
        delete facade;
        delete impl;
        m_sessionHub = nullptr;
        return nullptr;
    }
    m_slateNamingSession = facade;
    m_slateNamingImpl = impl;
    m_openSessionKind = 4;
    return facade;
}

// The order is relay, hub, facade, implementation: the hub is told to stop while the
// implementation still exists, and nothing it emits then reaches the facade.
void NuvraSystem::stopNuvrahubSlateNamingSession()
{
    std::lock_guard<std::recursive_mutex> sessions(m_rescanLock);
    if (TwoPointFourGHzHub* hub = dynamic_cast<TwoPointFourGHzHub*>(m_sessionHub)) {
        if (m_slateNamingSession)
            disconnect(hub, &TwoPointFourGHzHub::slateDeviceNamed, m_slateNamingSession,
                       &NuvrahubSlateNamingSession::slateDeviceNamed);
        hub->stopSlateNamingSession();
    }
    delete m_slateNamingSession;
    delete m_slateNamingImpl;
    m_slateNamingSession = nullptr;
    m_slateNamingImpl = nullptr;
    m_sessionHub = nullptr;
    m_openSessionKind = 0;
}

// From here on the client's calls on the facade go to the error implementation and no longer to
// the hub. The session still counts as open until it is stopped.
void NuvraSystem::swapNuvrahubSlateNamingSessionImpl()
{
    std::lock_guard<std::recursive_mutex> sessions(m_rescanLock);
    if (TwoPointFourGHzHub* hub = dynamic_cast<TwoPointFourGHzHub*>(m_sessionHub))
        if (m_slateNamingSession)
            disconnect(hub, &TwoPointFourGHzHub::slateDeviceNamed, m_slateNamingSession,
                       &NuvrahubSlateNamingSession::slateDeviceNamed);
    m_sessionHub = nullptr;
    swapImplementation<NuvrahubSlateNamingSession, NuvrahubSlateNamingSessionImpl>(
        m_slateNamingSession, m_slateNamingImpl, new NuvrahubSlateNamingSessionErrorImpl);
}

// The legacy counterpart, with kind 5, its own hub member and the legacy info map. A Nuvra handle
// is refused by the map lookup before the cast is tried.
LegacyhubRegistrationSession* NuvraSystem::startLegacyhubRegistrationSession(int handle)
{
    std::lock_guard<std::recursive_mutex> sessions(m_rescanLock);
    LegacyHub* hub = canStartSession(5, handle) ? legacyHubOf(handle) : nullptr;
    if (!hub)
        return nullptr;
    m_legacySessionHub = hub;
    auto* impl = new LegacyhubNormalRegSessionImpl(hub);
    auto* facade = new LegacyhubRegistrationSession(impl);
    const bool relayed =
        connect(hub, &LegacyHub::voteDeviceRegistered, facade, &LegacyhubRegistrationSession::voteDeviceRegistered) &&
        connect(hub, &LegacyHub::generatePinforSlateRegistration, facade,
                &LegacyhubRegistrationSession::generatePinforSlateRegistration) &&
        connect(hub, &LegacyHub::slateDeviceRegistered, facade, &LegacyhubRegistrationSession::slateDeviceRegistered);
    if (!relayed) {
        delete facade;
        delete impl;
        m_legacySessionHub = nullptr;
        return nullptr;
    }
    // Kept out of the checked chain, so the session starts even if this one relay cannot be made.
    connect(hub, &Hub::voteReceived, facade, &LegacyhubRegistrationSession::voteTestReceived);
    m_legacySession = facade;
    m_legacyImpl = impl;
    m_openSessionKind = 5;
    return facade;
}

void NuvraSystem::stopLegacyhubRegistrationSession()
{
    std::lock_guard<std::recursive_mutex> sessions(m_rescanLock);
    // No disconnects and no call to the hub are needed for the relays: Qt removes all of them with
    // the facade, voteTestReceived included.
    delete m_legacySession;
    delete m_legacyImpl;
    m_legacySession = nullptr;
    m_legacyImpl = nullptr;
    m_legacySessionHub = nullptr;
    m_openSessionKind = 0;
}

// The relays stay: a hub that comes back reaches the same facade.
void NuvraSystem::swapLegacyhubRegistrationSessionImpl()
{
    std::lock_guard<std::recursive_mutex> sessions(m_rescanLock);
    // Once this is null, a further loss of the same hub no longer matches in updateHubs, so the
    // swap is not repeated.
    m_legacySessionHub = nullptr;
    swapImplementation<LegacyhubRegistrationSession, LegacyhubRegistrationSessionImpl>(
        m_legacySession, m_legacyImpl, new LegacyhubRegSessionErrorImpl);
}

// ---- services ---------------------------------------------------------------------------

bool NuvraSystem::isDriverInstalled()
{
    // Not a mere query: it creates and attaches the binding when there is none, and that binding
    // stays for a later initialise. A negative answer also records Error_DriverNotInstalled.
    return initialiseNuvraWrapper();
}

// A text with fewer numbers than its form reads is not a version.
bool NuvraSystem::getDriverVersion(int* major, int* minor, int* build)
{
    // The version is read from the record of the first device, so with no device there is none to
    // give, even when the driver is installed.
    if (!initialiseNuvraWrapper() || m_wrapper->GetDeviceCount() == 0)
        return false;
    _NUVRA_DEVICE_INFO info{};
    info.recordVersion = 9;
    if (!m_wrapper->EnumDeviceInfo(0, &info))
        return false;
    const QString text =
        QString::fromLatin1(info.driverVersion, int(qstrnlen(info.driverVersion, sizeof info.driverVersion)));
    QList<int> numbers;
    QRegExp digits(QStringLiteral("(\\d+)"));
    for (int pos = 0; (pos = digits.indexIn(text, pos)) != -1; pos += digits.matchedLength())
        numbers.append(digits.cap(1).toInt());
    if (numbers.isEmpty())
        return false;
    // A first number below 6 followed by 1 marks the four-part form, whose second number is passed
    // over: 5, 1, 22, 333 gives major 5, minor 22, build 333. Otherwise the first three count, so
    // 6, 2, 40 is read in order. The numbers 5, 1, 22 are refused, because the four-part form
    // lacks its last one.
    const bool fourPart = numbers.size() >= 2 && numbers.at(0) < 6 && numbers.at(1) == 1;
    const int needed = fourPart ? 4 : 3;
    if (numbers.size() < needed)
        return false;
    if (major)
        *major = numbers.at(0);
    if (minor)
        *minor = numbers.at(needed - 2);
    if (build)
        *build = numbers.at(needed - 1);
    return true;
}

// Returns 0 for success and 1 for failure. The result goes through a local string, so mathml keeps
// its old content when the conversion fails.
int NuvraSystem::translateTextLatexToMathml(const QString& latex, QString& mathml, bool flag)
{
    QString result;
    if (Transcode::translateLatexToMml(latex, result, flag))
        return 1;
    mathml = result;
    return 0;
}

// Without mixed, the whole text is one MathML document. With it, plain text is copied and each
// math element becomes the open mark, an optional length character, the LaTeX and the close mark.
// The result is 0, or 1 for a failed conversion, or -1 for a missing end tag or a size limit; out
// is written only on success.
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
    // A text already beyond the question limit reports -1, whatever went wrong at this point;
    // otherwise the given code stands.
    auto failed = [&](int code) { return result.size() > kMaxQuestionSize ? -1 : code; };
    for (int pos = 0;;) {
        // For "Is <math>X</math>?" start is 3, so "Is " is copied; the end tag at 10 plus its 7
        // characters gives end 17, and the element of 14 characters is converted. The next round
        // starts at 17, finds no tag and copies "?". Only the bare tag is matched, so one with
        // attributes is copied as text.
        const int start = text.indexOf(mathOpen, pos, Qt::CaseSensitive);
        result += text.mid(pos, start < 0 ? -1 : start - pos);
        if (start < 0)
            break;
        int end = text.indexOf(mathClose, start, Qt::CaseSensitive);
        if (end < 0)
            return failed(-1);
        end += mathClose.size();
        QString latex;
        if (Transcode::translateMmlToLatex(text.mid(start, end - start), latex, withLength))
            return failed(1);
        // The limit is exclusive: a part of exactly kMaxLatexPartSize characters fails. It is
        // tested before the size is written as one 16-bit character below.
        if (latex.size() >= kMaxLatexPartSize)
            return failed(-1);
        result += open;
        if (withLength)
            result += QChar(ushort(latex.size()));
        result += latex;
        result += close;
        pos = end;
    }
    out = result;
    return 0;
}

// The usual marks are square brackets, so a converted part reads [x], with the length character
// after the opening bracket if withLength is set.
int NuvraSystem::translateTextMathmlToLatex(const QString& text, QString& out, bool withLength, bool mixed)
{
    return translateTextMathmlToLatex(text, out, QStringLiteral("["), QStringLiteral("]"), withLength, mixed);
}

// Measures the question in its converted form, marks and length characters included: "Is ", one
// element with LaTeX x, and "?" count 3 + 4 + 1 = 8. A conversion failure returns its code with
// length 0; a result that is too long returns -2 with length set, so the caller can show it.
int NuvraSystem::validateQuestion(const QString& question, int& length)
{
    length = 0;
    QString converted;
    const int code = translateTextMathmlToLatex(question, converted, true, true);
    if (code != 0)
        return code;
    length = converted.size();
    return length > kMaxQuestionSize ? -2 : 0;
}

// Measures the text as it stands, so MathML tags count in full. A question can therefore fail here
// and still pass validateQuestion.
bool NuvraSystem::validateQuestionLength(const QString& question)
{
    return question.size() <= kMaxQuestionSize;
}

// True only while the hub is present, because a lost hub leaves the info map though it stays in
// m_hubs.
bool NuvraSystem::isValidNuvrahubHandle(int handle) const
{
    std::shared_lock<std::shared_mutex> lock(m_hubsLock);
    return m_nuvraHubInfo.contains(handle) && m_hubs.contains(handle);
}

bool NuvraSystem::isValidLegacyhubHandle(int handle) const
{
    std::shared_lock<std::shared_mutex> lock(m_hubsLock);
    return m_legacyHubInfo.contains(handle) && m_hubs.contains(handle);
}

// The hub is read under the map's read lock, so that it stays while it is read.
bool NuvraSystem::nuvraDisplayList(int handle, bool (TwoPointFourGHzHub::*read)(QList<Device*>*) const,
                                   QList<DeviceDisplayInfo>& list) const
{
    // Cleared before the checks, so a failure does not leave the caller with entries from an
    // earlier call.
    list.clear();
    std::shared_lock<std::shared_mutex> lock(m_hubsLock);
    if (!m_nuvraHubInfo.contains(handle))
        return false;
    TwoPointFourGHzHub* hub = dynamic_cast<TwoPointFourGHzHub*>(m_hubs.value(handle, nullptr));
    if (!hub)
        return false;
    // Taken after the map lock, in the same order as in legacyDisplayList. It is held until the
    // devices have been turned into display records, so the pointers in the local list are not
    // used without it.
    std::lock_guard<std::recursive_mutex> devicesLock(hub->deviceLock());
    QList<Device*> devices;
    if (!(hub->*read)(&devices))
        return false;
    NuvrahubNormalRegSessionImpl::appendDisplayInfo(devices, list);
    return true;
}

bool NuvraSystem::legacyDisplayList(int handle, int type, QList<DeviceDisplayInfo>& list) const
{
    list.clear();
    std::shared_lock<std::shared_mutex> lock(m_hubsLock);
    if (!m_legacyHubInfo.contains(handle))
        return false;
    LegacyHub* hub = dynamic_cast<LegacyHub*>(m_hubs.value(handle, nullptr));
    if (!hub)
        return false;
    std::lock_guard<std::recursive_mutex> devicesLock(hub->deviceLock());
    QList<Device*> devices;
    // The legacy hub has one list method that takes the type, where nuvraDisplayList is handed a
    // different method for each device kind.
    if (!hub->getDeviceList(Device::Type(type), &devices))
        return false;
    NuvrahubNormalRegSessionImpl::appendDisplayInfo(devices, list);
    return true;
}

// The three Nuvra lists differ only in the hub method passed as a member pointer. They need a
// listed hub but no open session.
bool NuvraSystem::getNuvraExpressionDisplayInfoList(int handle, QList<DeviceDisplayInfo>& list) const
{
    return nuvraDisplayList(handle, &TwoPointFourGHzHub::readNuvraexpressionList, list);
}

bool NuvraSystem::getNuvraVoteDisplayInfoList(int handle, QList<DeviceDisplayInfo>& list) const
{
    return nuvraDisplayList(handle, &TwoPointFourGHzHub::readNuvravoteList, list);
}

bool NuvraSystem::getNuvraSlateDisplayInfoList(int handle, QList<DeviceDisplayInfo>& list) const
{
    return nuvraDisplayList(handle, &TwoPointFourGHzHub::readNuvraSlateList, list);
}

bool NuvraSystem::getLegacyVoteDisplayInfoList(int handle, QList<DeviceDisplayInfo>& list) const
{
    return legacyDisplayList(handle, Device::LegacyNuvravoteType, list);
}

bool NuvraSystem::getLegacySlateDisplayInfoList(int handle, QList<DeviceDisplayInfo>& list) const
{
    return legacyDisplayList(handle, Device::LegacySlateType, list);
}

} // namespace Nuvrasystem
