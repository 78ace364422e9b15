/*
 * Presents a Rallio hub, reached through network requests, as a 2.4 GHz hub of the Nuvrasystem
 * core. The link comes up in steps: the settings give URL and hub name, the server's ID leads to a
 * stored or newly generated serial, and a beacon is then polled under that serial. Beacon signals
 * start follow-up requests, and the replies end in callbacks, Qt signals or the enhanced question
 * session. m_beaconWorking is the link state that question sessions need before they start, and
 * m_sessionState decides how an answer is read. Data that a reply handler will need waits in
 * m_pendingRequests under the reply.
 */
#include "VirtualRallio2Hub.h"

#include "Adapter.h"
#include "AdapterResponseMap.h"
#include "AdapterSync.h"
#include "Beacon.h"
#include "DeviceInfo.h"
#include "DeviceNamingOptions.h"
#include "InformationResponse.h"
#include "OKResponse.h"
#include "PossibleResponse.h"
#include "QuestionResponse.h"
#include "TestQuestionDocument.h"
#include "TestSessionParameters.h"
#include "TwoPointFourGHzNuvraexpression.h"
#include "Rallio_hub.h"
#include "Rallio2EnhancedQuestionSession.h"
#include "Rallio2Settings.h"
#include "Rallio_hubRecord.h"
#include "TsanHandoff.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QThread>
#include <QTimer>

#include <memory>

namespace Nuvrasystem {

namespace {
// Reader, file watcher and serial store share this name, so a serial written by the hub also
// triggers the watcher. onSettingChangeHandler filters that case out.
const QString kSettingsName = QStringLiteral("Rallio2");
// The mutex is recursive, so a method that holds the lock may call another one that takes it again
// on the same thread.
typedef std::lock_guard<std::recursive_mutex> DeviceLock;

// Session states of the hub interface used by the device operations.
constexpr int kStateIdle = 0;
// m_sessionState holds either one of these values or a SessionType_ value, so a new constant must
// differ from both sets.
constexpr int kStateRegistration = 10;
constexpr int kStateNaming = 13;
// In this state onGetQuestionResponse hands answers to the enhanced session instead of to
// reportAnswer.
constexpr int kStateEnhanced = 19;
constexpr int kStateEndUserNaming = 20;
// Held just while stopSession issues its end request; idle follows at once, without waiting for
// the reply.
constexpr int kStateStopping = 23;

// Reads the number after the last dot: "a.b.1234" gives 1234. Without a dot lastIndexOf returns
// -1, so mid(0) takes the whole text; text that is no number gives 0.
quint32 uidOfSourceHash(const QString& sourceHash)
{
    return sourceHash.mid(sourceHash.lastIndexOf(QLatin1Char('.')) + 1).toUInt();
}
} // namespace

// Sets the link data but sends no identification request; that begins with verifyAndInitialize.
// The watcher has to exist before startConfigMonitoring, which adds paths to it and connects its
// signals.
VirtualRallio2Hub::VirtualRallio2Hub(NuvraSystem* system, int handle, bool connected, int productId,
                                     QString serverUrl, QString hubName, AvailabilityChanged availabilityChanged)
    : VirtualTwoPointFourGHzHub(system, handle, 0, connected, productId, QString())
    , m_rallioHub(new Nuvra::Rallio_hub)
    , m_beacon(new Nuvra::Beacon)
    , m_pendingRequests(new Nuvra::AdapterResponseMap)
    , m_pnpCallback(availabilityChanged)
{
    reset(serverUrl, hubName);
    m_settingsWatcher = new QFileSystemWatcher(this);
    startConfigMonitoring();
}

VirtualRallio2Hub::~VirtualRallio2Hub()
{
    // Deleted here and not left to the QObject parent, which would get to it after this class's
    // members, such as the m_settingsFile its handler reads, are gone.
    delete m_settingsWatcher;
    m_settingsWatcher = nullptr;
}

// Reads the settings afresh and leaves the hub's own fields alone, so onSettingChangeHandler can
// compare the result with the link in use.
bool VirtualRallio2Hub::readUrl(QString& url, QString& hubName)
{
    Rallio2Settings settings(kSettingsName);
    url = settings.getCurrentServer();
    hubName = settings.getCurrentHub();
    return true;
}

// Forgets the identity and sets the new target. The zero serial is what makes the next
// verifyAndInitialize ask for the server's ID instead of going straight to startHub.
// m_beaconWorking is not touched here and is left to the caller.
void VirtualRallio2Hub::reset(QString serverUrl, QString hubName)
{
    m_serial = 0;
    m_serverId.clear();
    {
        // The name has a mutex of its own, and hubName() copies it under the same one, so a reader
        // on another thread gets the whole old or the whole new name.
        std::lock_guard<std::mutex> lock(m_nameLock);
        m_hubName = hubName;
    }
    m_serverUrl = serverUrl;
    m_initialized = false;
    Nuvra::Adapter::get()->setConnectionURL(serverUrl);
}

QString VirtualRallio2Hub::hubName() const
{
    std::lock_guard<std::mutex> lock(m_nameLock);
    return m_hubName;
}

void VirtualRallio2Hub::startConfigMonitoring()
{
    // Opened just to learn the file name; the deleter closes it again at the end of this method.
    std::unique_ptr<QSettings, void (*)(QSettings*)> settings(Rallio2Settings(kSettingsName).openSettings(),
                                                             Rallio2Settings::closeSettings);
    m_settingsFile = settings->fileName();
    // QSettings writes by rename, and the file may not exist yet: the folder
    // is watched too and the file added again after each change.
    const QString folder = QFileInfo(m_settingsFile).absolutePath();
    // QFileSystemWatcher cannot watch a path that does not exist, so the folder is created first.
    QDir().mkpath(folder);
    m_settingsWatcher->addPath(folder);
    if (QFileInfo::exists(m_settingsFile))
        m_settingsWatcher->addPath(m_settingsFile);
    connect(m_settingsWatcher, &QFileSystemWatcher::fileChanged, this, &VirtualRallio2Hub::onSettingsChanged);
    // The folder also reports changes to its other files. The test lets through just the case
    // where the settings file exists but is not watched, as after its creation or a rename. No
    // fileChanged came for that, hence the direct call.
    connect(m_settingsWatcher, &QFileSystemWatcher::directoryChanged, this, [this]() {
        if (QFileInfo::exists(m_settingsFile) && !m_settingsWatcher->files().contains(m_settingsFile)) {
            m_settingsWatcher->addPath(m_settingsFile);
            onSettingsChanged(m_settingsFile);
        }
    });
}

// A file replaced by a rename drops out of the watcher, so it is added again here before anything
// else. The reading itself is put off until the changes have settled.
void VirtualRallio2Hub::onSettingsChanged(QString)
{
    if (QFileInfo::exists(m_settingsFile) && !m_settingsWatcher->files().contains(m_settingsFile))
        m_settingsWatcher->addPath(m_settingsFile);
    // Counts the timers still running: each change adds one and starts one, and
    // onSettingChangeHandler takes one off per timer.
    ++m_settingsChangeCount;
    QTimer::singleShot(kSettingsDebounceMs, this, &VirtualRallio2Hub::onSettingChangeHandler);
}

void VirtualRallio2Hub::onSettingChangeHandler()
{
    // Just the last timer of a burst goes on. With three quick changes the count is 3, and the
    // timers bring it to 2, 1 and 0; the first two return here and the third reads the settings.
    if (--m_settingsChangeCount > 0)
        return;
    m_settingsChangeCount = 0;
    QString url, name;
    readUrl(url, name);
    // The hub's own serial write changes the file but not the link.
    if (url == m_serverUrl && name == hubName())
        return;
    reset(url, name);
    notifyAvailability();
    m_beaconWorking = false;
    if (!m_initializing)
        verifyAndInitialize();
}

// Runs twice for a new link. The first pass has no serial and asks for the server's ID; the reply
// handlers find or generate a serial and call again, and the second pass takes the serial branch
// and starts the hub.
void VirtualRallio2Hub::verifyAndInitialize()
{
    // From another thread the call is queued to the hub's own thread, where its timers and replies
    // are handled. It is invoked by name, so the method must stay known to Qt's meta-object
    // system.
    if (QThread::currentThread() != thread()) {
        QMetaObject::invokeMethod(this, "verifyAndInitialize", Qt::QueuedConnection);
        return;
    }
    // One identification at a time. The reply handlers clear the flag before they call back, or
    // their second pass would end here.
    if (m_initializing)
        return;
    // Down until the first beacon reply; beaconReply then sees the change and announces the hub.
    m_beaconWorking = false;
    if (m_serial != 0) {
        setEntityId(serial());
        // Must be set before startHub: beaconReply drops replies and ends the polling while it is
        // false.
        m_initialized = true;
        startHub();
        return;
    }
    m_initializing = true;
    m_rallioHub->doGetServerID(this, "onGetServerID", "onGetServerIDFailure");
}

void VirtualRallio2Hub::setEntityId(int id)
{
    m_rallioHub->setValue(QStringLiteral("ID"), id);
}

void VirtualRallio2Hub::onGetServerID(QNetworkReply*, QVariant result)
{
    m_serverId = result.toString();
    if (m_serverId.isEmpty()) {
        failIdentification();
        return;
    }
    // Serials are stored per server ID, so going back to a server used before finds its old
    // serial. Zero means there is none yet.
    m_serial = readSerialNumber(m_serverId);
    if (m_serial == 0) {
        // m_initializing stays true across this second request, so a rescan in the meantime does
        // not begin another identification.
        m_rallioHub->doGenerateSerialNumber(this, "onGenerateSerialNumberResponse",
                                           "onGenerateSerialNumberResponseFailure");
        return;
    }
    setEntityId(serial());
    m_initializing = false;
    verifyAndInitialize();
}

void VirtualRallio2Hub::onGetServerIDFailure(QNetworkReply*, QVariantMap)
{
    failIdentification();
}

void VirtualRallio2Hub::onGenerateSerialNumberResponse(QNetworkReply*, QVariant result)
{
    bool ok = false;
    const int serial = result.toInt(&ok);
    // No serial is no identity: nothing stored, tried again at the next rescan.
    if (!ok || serial == 0) {
        failIdentification();
        return;
    }
    m_serial = serial;
    // Stored under the server's ID, so the next identification with this server reads it back and
    // skips the generation request.
    writeSerialNumber(m_serverId, serial);
    setEntityId(serial);
    m_initializing = false;
    verifyAndInitialize();
}

void VirtualRallio2Hub::onGenerateSerialNumberResponseFailure(QNetworkReply*, QVariantMap)
{
    failIdentification();
}

// Returns to the state in which verifyAndInitialize starts again from the server ID. No retry is
// scheduled here, and with m_initialized false a beacon poll still under way ends without a
// successor.
void VirtualRallio2Hub::failIdentification()
{
    m_serial = 0;
    m_initializing = false;
    m_initialized = false;
}

int VirtualRallio2Hub::readSerialNumber(const QString& serverId)
{
    return Rallio2Settings(kSettingsName).getServerSerial(serverId);
}

void VirtualRallio2Hub::writeSerialNumber(const QString& serverId, int serial)
{
    Rallio2Settings(kSettingsName).setServerSerial(serverId, serial);
}

// Sends its requests without waiting. The answers to version and name are not used; it is the
// beacon's reply that shows the link to be up.
void VirtualRallio2Hub::startHub()
{
    m_rallioHub->doSetVersionInfo(QStringLiteral("NuvraSystem"), QStringLiteral("21.0.0"), this, "success_log",
                                 "fail_log");
    m_rallioHub->doSetHubName(hubName(), this, "success_log", "fail_log");
    pingBeacon();
}

// Keeps to one outstanding poll. Both startHub and the timers of scheduleBeacon come here, so a
// second caller has to be turned away.
void VirtualRallio2Hub::pingBeacon()
{
    if (m_beaconPollPending)
        return;
    // Set before the request goes out, so that whichever handler gets the reply finds the flag set
    // and can clear it.
    m_beaconPollPending = true;
    // The topic carries this hub's serial: serial 42 polls "Rallio.Hub.42".
    m_beacon->doGet(QStringLiteral("Rallio.Hub.%1").arg(serial()), this, "beaconReply", "beaconFailure");
}

// pingBeacon tests the flag again when the timer fires, as another poll may have started in
// between.
void VirtualRallio2Hub::scheduleBeacon()
{
    if (!m_beaconPollPending)
        QTimer::singleShot(kBeaconIntervalMs, this, &VirtualRallio2Hub::pingBeacon);
}

// A reply proves the link: it clears the failure count, announces the hub if it was down, works
// through the signals in their order and schedules the next poll.
void VirtualRallio2Hub::beaconReply(QNetworkReply*, QVariantMap json)
{
    m_beaconFailureCount = 0;
    // Cleared before the early return below; left set, it would make pingBeacon refuse every later
    // poll.
    m_beaconPollPending = false;
    // Without an identity the chain of polls stops here. startHub begins it again once there is a
    // serial.
    if (!m_initialized)
        return;
    // Just the change from down to up is announced, not every reply.
    if (!m_beaconWorking) {
        m_beaconWorking = true;
        notifyAvailability();
    }
    const QVariantList signals_ = json.value(QStringLiteral("result")).toList();
    for (const QVariant& element : signals_) {
        const QVariantMap map = element.toMap();
        beaconReplyHandler(map.value(QStringLiteral("Signal")).toString(),
                           map.value(QStringLiteral("SourceHash")).toString(),
                           map.value(QStringLiteral("Value")).toString());
    }
    scheduleBeacon();
}

void VirtualRallio2Hub::beaconFailure(QNetworkReply*, QVariantMap json)
{
    m_beaconPollPending = false;
    // Same end of the chain as in beaconReply: no identity, no further poll.
    if (!m_initialized) {
        m_beaconWorking = false;
        return;
    }
    const QString type = json.value(QStringLiteral("error")).toMap().value(QStringLiteral("type")).toString();
    // Failures of another type neither count nor bring the link down; they just lead to the next
    // poll.
    if (m_beaconWorking && type == QLatin1String("network")) {
        // The link goes down on the first failure beyond the tolerated number: with 3 tolerated,
        // on the fourth. A successful reply in between sets the count back to zero.
        if (++m_beaconFailureCount > kBeaconNetworkFailuresTolerated) {
            m_beaconFailureCount = 0;
            m_beaconWorking = false;
            notifyAvailability();
        }
    }
    // Polling goes on with the link down as well, since a later reply is how beaconReply learns
    // that the server is back.
    scheduleBeacon();
}

// Turns a beacon signal into the next step. The signal names the device and little more, so
// details and answers are fetched by a request of their own; names not listed here are ignored.
void VirtualRallio2Hub::beaconReplyHandler(const QString& signal, const QString& sourceHash, const QString& value)
{
    const quint32 uid = uidOfSourceHash(sourceHash);
    if (signal == QLatin1String("DeviceRegistered")) {
        // During a naming registration a new device is sent a name change first. Its registration
        // is reported later, when the NameChangeSignal arrives.
        if (m_namingRegistration)
            nameExpression(uid, QString(), nullptr);
        else
            getDeviceInfo(uid, QStringLiteral("sendRegisteredSignal"));
    } else if (signal == QLatin1String("NameChangeSignal")) {
        // One signal, three meanings: an answer in an end-user naming session, a plain rename, or,
        // in a naming registration, the last step of registering. The end-user session is tested
        // first and so wins.
        if (m_sessionState == kStateEndUserNaming)
            getDeviceInfo(uid, QStringLiteral("sendNamingSignal"));
        else if (!m_namingRegistration)
            getDeviceInfo(uid, QStringLiteral("sendRenameSignal"));
        else
            getDeviceInfo(uid, QStringLiteral("sendRegisteredSignal"));
    } else if (signal == QLatin1String("DeviceResponse")) {
        // The value is the question's ID, not the answer; fetchAnswer uses it to ask for the
        // answer.
        fetchAnswer(uid, value);
    } else if (signal == QLatin1String("QuestionRequest")) {
        questionRequest(uid, value);
    } else if (signal == QLatin1String("DeviceShutdown")) {
        // A session that was never created has nothing to be told, and enhancedSession() does not
        // create one.
        if (Rallio2EnhancedQuestionSession* session = enhancedSession())
            session->notifyDeviceShutdown(uid);
    }
}

// Passes the system and no state, so the receiver has to ask the hub whether it went up or down. A
// missing callback is allowed.
void VirtualRallio2Hub::notifyAvailability()
{
    if (m_pnpCallback)
        m_pnpCallback(m_system);
}

// Target for requests whose result is not needed; the request calls still want a slot name.
void VirtualRallio2Hub::success_log(QNetworkReply*, QVariant) {}

// Nothing to report; the context of the request is not needed any more.
void VirtualRallio2Hub::fail_log(QNetworkReply* reply, QVariantMap)
{
    // Also reached by requests that stored no context, such as those of startHub, so the reply may
    // have no entry.
    m_pendingRequests->pop(reply);
}

void VirtualRallio2Hub::setConnected(bool connected)
{
    // The base class goes first: applyConnected later compares its argument with isConnected() to
    // see whether the call is still current.
    Hub::setConnected(connected);
    // Queued, never awaited: the core's thread must not wait for the hub's. By
    // name, so that Qt alone holds the call until it runs (a functor would be
    // written here and read there through Qt's uninstrumented event queue).
    nuvra::handOffRelease(this);
    QMetaObject::invokeMethod(this, "applyConnected", Qt::QueuedConnection, Q_ARG(bool, connected));
}

// Runs on the hub's thread and does the device work that setConnected put off: reading the list
// after connecting, dropping it after disconnecting.
void VirtualRallio2Hub::applyConnected(bool connected)
{
    // Pairs with handOffRelease in setConnected and therefore comes before any shared state is
    // read.
    nuvra::handOffAcquire(this);
    // With a connect followed at once by a disconnect, the first call carries true while
    // isConnected() is already false and ends here; the second one releases the devices.
    if (connected != isConnected())
        return;   // changed again meanwhile; that call's own work follows
    if (connected) {
        reRead(m_expressionList, &TwoPointFourGHzHub::readExpressionList);
    } else {
        releaseExpressionList();
        setStale(m_expressionList, true);
    }
}

// ---- devices ------------------------------------------------------------------

void VirtualRallio2Hub::releaseExpressionList()
{
    // List and address map change under one lock, so no other holder of it sees a device in just
    // one of them.
    DeviceLock lock(m_deviceLock);
    for (Device* device : qAsConst(m_expressionList.devices)) {
        m_addressMap.remove(device->address());
        // deleteLater leaves the object in place until its thread's event loop runs again, so code
        // in the middle of using a pointer is not cut off.
        device->deleteLater();
    }
    m_expressionList.devices.clear();
}

// Creates the device for one server record and puts it into the list, replacing an entry with the
// same uid. Both out parameters may be null; onGetDeviceList has no use for them.
void VirtualRallio2Hub::addDevice(const QVariantMap& record, quint32* uid, QString* name)
{
    Nuvra::DeviceInfo info;
    Nuvra::DocumentRecord::write(record, &info);
    const quint32 id = quint32(info.getID());
    // Built before the lock is taken, which keeps the locked part short. The third argument keeps
    // the low 16 bits of the ID: 70000 becomes 4464.
    Device* device = new TwoPointFourGHzNuvraexpression(this, id, quint16(id & 0xFFFF), info.getName(),
                                                        QByteArray::number(id));
    {
        DeviceLock lock(m_deviceLock);
        QList<Device*>& devices = m_expressionList.devices;
        int at = -1;
        for (int i = 0; i < devices.size() && at < 0; ++i)
            if (devices.at(i)->uid() == id)
                at = i;
        // A known uid keeps its place in the list, so a refresh neither reorders nor duplicates
        // devices. The map entry stays too, as it already leads to this ID.
        if (at >= 0) {
            devices.at(at)->deleteLater();
            devices[at] = device;
        } else {
            devices.append(device);
            m_addressMap.insert(device->address(), id);
        }
    }
    if (uid)
        *uid = id;
    if (name)
        *name = info.getName();
}

// The context says which event onGetDeviceInfo raises once the record is there. It has to match
// one of the strings compared there, or the device is updated and no event follows.
void VirtualRallio2Hub::getDeviceInfo(quint32 uid, const QString& context)
{
    QNetworkReply* reply = m_rallioHub->doGetDeviceInfo(int(uid), this, "onGetDeviceInfo", "fail_log");
    m_pendingRequests->push(reply, this, "onGetDeviceInfo", "fail_log", context);
}

void VirtualRallio2Hub::onGetDeviceInfo(QNetworkReply* reply, QVariant result)
{
    quint32 uid = 0;
    QString name;
    // The list is updated before any event goes out, so a receiver that looks the device up finds
    // the new record.
    addDevice(result.toMap(), &uid, &name);
    const QString context = m_pendingRequests->pop(reply).getContextData().toString();
    if (context.isEmpty())
        return;
    // One record came in outside a full read, so the list is marked for reading again when next
    // asked for.
    setStale(m_expressionList, true);
    if (context == QLatin1String("sendRegisteredSignal")) {
        // The lookup may still find nothing; the signal then carries SubType_1.
        Device* device = findExpressionDevice(uid);
        emit expressionDeviceRegistered(name, uid, device ? device->subType() : Device::SubType_1);
    } else if (context == QLatin1String("sendRenameSignal")) {
        // A registered callback takes the place of the signal; receivers never get both for one
        // rename.
        if (m_expressionNamedCallback)
            m_expressionNamedCallback(this, uid, name, m_expressionNamedUser);
        else
            emit expressionDeviceNamed(name, uid);
    } else if (context == QLatin1String("sendNamingSignal")) {
        // The question number is the one kept by startExpressionEnduserNamingSession, as the
        // device's record is not asked for it.
        if (m_endUserNamingCallback)
            m_endUserNamingCallback(this, uid, m_questionNumber, name, m_sessionUserData);
        else
            emit endUserNamingSessionResponse(this, uid, m_questionNumber, name);
    }
}

// Makes the asynchronous request look synchronous: AdapterSync receives the reply, onGetDeviceList
// fills the list, and wait() returns when that is over.
bool VirtualRallio2Hub::readExpressionList()
{
    if (!m_beaconWorking) {
        recordError(Error_CommsFailure);
        return false;
    }
    // Cleared before the request, so an earlier successful read cannot count for this one.
    m_deviceListRead = false;
    Nuvra::AdapterSync sync(this, "onGetDeviceList", "fail_log");
    m_rallioHub->doGetDeviceList(&sync, "success", "failure");
    sync.wait();
    // Both are needed: succeeded() speaks for the request, m_deviceListRead for a result that
    // really was a list.
    if (sync.succeeded() && m_deviceListRead)
        return true;
    setStale(m_expressionList, true);   // read again when next asked
    return false;
}

// A result that is no list is no device list: the devices stay.
void VirtualRallio2Hub::onGetDeviceList(QNetworkReply*, QVariant result)
{
    // toList() would turn a map or a null result into an empty list, and the release below would
    // then drop every device.
    if (result.userType() != QMetaType::QVariantList)
        return;
    m_deviceListRead = true;
    const QVariantList records = result.toList();
    // Old devices go only once a valid list is at hand. The list is built anew, so devices the
    // server no longer names disappear.
    releaseExpressionList();
    for (const QVariant& record : records)
        addDevice(record.toMap(), nullptr, nullptr);
}

// Succeeds without a request, as do the slate, pen and virtual vote readers below. This hub fills
// an expression list alone, and getDeviceCount gives 0 for other types.
bool VirtualRallio2Hub::readVoteList()
{
    return true;
}

bool VirtualRallio2Hub::readSlateList()
{
    return true;
}

bool VirtualRallio2Hub::readPenExpressionList()
{
    return true;
}

bool VirtualRallio2Hub::readVirtualVoteList()
{
    return true;
}

// Counts the list as it stands, without reading it from the server. A null count is accepted.
bool VirtualRallio2Hub::getDeviceCount(Device::Type type, int* count)
{
    if (count) {
        DeviceLock lock(m_deviceLock);
        *count = type == Device::NuvraexpressionType ? m_expressionList.devices.size() : 0;
    }
    return true;
}

// The address serves as the ID here, so it is returned as it is, without a look at m_addressMap.
quint32 VirtualRallio2Hub::getDeviceId(quint32 address)
{
    return address;
}

// ---- registration -------------------------------------------------------------

bool VirtualRallio2Hub::startExpressionRegistrationSession(quint16, quint8, quint8, RegistrationCode code)
{
    if (!m_beaconWorking)
        return false;
    const QString pin = QStringLiteral("%1%2%3").arg(code.char1()).arg(code.char2()).arg(code.char3());
    Nuvra::AdapterSync sync(this, "onRegistrationSessionStarted", "onRegistrationSessionStartFailure");
    m_rallioHub->doStartRegistrationSession(pin, false, &sync, "success", "failure");
    sync.wait();
    // The outcome is read from the state: the two slots named above set registration on success
    // and idle on failure.
    return m_sessionState == kStateRegistration;
}

void VirtualRallio2Hub::onRegistrationSessionStarted(QNetworkReply*, QVariant)
{
    m_sessionState = kStateRegistration;
}

void VirtualRallio2Hub::onRegistrationSessionStartFailure(QNetworkReply*, QVariantMap)
{
    m_sessionState = kStateIdle;
}

// The limits are stored before the session starts, because nameExpression applies them to devices
// as soon as they register. They last until clearNamingOptions.
bool VirtualRallio2Hub::startNamingExpressionRegistrationSession(quint16 count, quint8 option1, quint8 option2,
                                                                 RegistrationCode code,
                                                                 CharacterType characterType,
                                                                 bool forceMaxLength, quint8 maxNameLength)
{
    m_namingRegistration = true;
    m_namingCharacterType = characterType;
    m_namingMaxLength = maxNameLength;
    m_namingForceMaxLength = forceMaxLength;
    return startExpressionRegistrationSession(count, option1, option2, code);
}

bool VirtualRallio2Hub::stopExpressionRegistrationSession()
{
    // Cleared first, so a device that registers from now on is reported directly and not sent a
    // name change.
    clearNamingOptions();
    m_rallioHub->doEndRegistrationSession(this, "success_log", "fail_log");
    // Taken once, so that the return value fits the branch chosen even if the link changes while
    // the list is read.
    const bool working = m_beaconWorking;
    if (!working) {
        recordError(Error_CommsFailure);
    } else {
        setStale(m_expressionList, true);
        updateExpressionList();
    }
    // PIN and session state are given up with the link down as well, so a lost server does not
    // leave the hub in registration.
    asEndExpressionRegSession();
    m_sessionState = kStateIdle;
    return working;
}

bool VirtualRallio2Hub::asGetRegistrationPin(RegistrationCode& code)
{
    // Emptied first: after a failed request the size test below then sees no PIN, not the one from
    // an earlier call.
    m_registrationPin.clear();
    Nuvra::AdapterSync sync(this, "onGetRegistrationPin", "fail_log");
    m_rallioHub->doCheckOutPin(&sync, "success", "failure");
    sync.wait();
    // A registration code is three characters: a shorter PIN makes none.
    if (m_registrationPin.size() < 3)
        return false;
    code = RegistrationCode(m_registrationPin);
    return true;
}

void VirtualRallio2Hub::onGetRegistrationPin(QNetworkReply*, QVariant result)
{
    m_registrationPin = result.toString();
}

// Gives back the PIN last fetched by asGetRegistrationPin, without waiting for the answer.
void VirtualRallio2Hub::asEndExpressionRegSession()
{
    m_rallioHub->doReleasePin(m_registrationPin, this, "success_log", "fail_log");
}

bool VirtualRallio2Hub::getRegistrationInfo(InformationResponse* info)
{
    // A fixed reply; the server is not asked. sizeof counts all 11 bytes, where a string length
    // would stop at the first zero. The cast is needed where char is signed, since braces refuse a
    // constant that does not fit.
    static const char reply[] = {0x0B, 'Q', 0x00, 0x01, 0x7F, char(0xFF), 0x00, 0x00, 0x00, 0x00, 0x00};
    if (info)
        *info = InformationResponse(QByteArray(reply, sizeof reply));
    return true;
}

// ---- naming ---------------------------------------------------------------------

QString VirtualRallio2Hub::getNameLimitChars(CharacterType type)
{
    // These words are sent as the character limit of the naming options, so they are protocol text
    // and not display text. An unlisted type gives a null string.
    switch (int(type)) {
    case CharacterType_Any: return QStringLiteral("Any");
    case CharacterType_Numeric: return QStringLiteral("Numeric");
    case CharacterType_AlphanumericLower: return QStringLiteral("AlphaNumericLower");
    case CharacterType_AlphanumericUpper: return QStringLiteral("AlphaNumericUpper");
    case CharacterType_AutoCapital: return QStringLiteral("AutoCaseFirstChar");
    default: return QString();
    }
}

QVariant VirtualRallio2Hub::namingOptions(CharacterType type, int maxLength, bool forceMaxLength)
{
    Nuvra::DeviceNamingOptions options;
    options.setMaxLength(maxLength);
    options.setCharLimit(getNameLimitChars(type));
    options.setForceMaxLength(forceMaxLength);
    return options.getDelta();
}

// Sets the values for which nameExpression sends a plain, unlimited name change. The stop methods
// for registration, naming and question sessions all call it, so limits do not leak into the next
// session.
void VirtualRallio2Hub::clearNamingOptions()
{
    m_namingRegistration = false;
    m_namingCharacterType = CharacterType_Any;
    m_namingMaxLength = 0;
    m_namingForceMaxLength = false;
}

// A local state change; nothing is sent. It keeps other sessions from starting while names are
// given through nameExpression.
bool VirtualRallio2Hub::startExpressionNamingSession()
{
    if (m_sessionState != kStateIdle)
        return false;
    m_sessionState = kStateNaming;
    return true;
}

bool VirtualRallio2Hub::nameExpression(quint32 uid, const QString& name, ExpressionNameReceivedResponse*)
{
    if (!m_beaconWorking) {
        recordError(Error_CommsFailure);
        return false;
    }
    // Either limit is enough for the limited request: numeric characters with length 0 use it, and
    // so does any character with length 5. Any character with length 0 goes as a plain change.
    if (m_namingCharacterType == CharacterType_Any && m_namingMaxLength < 1)
        m_rallioHub->doChangeDeviceName(int(uid), name, this, "success_log", "fail_log");
    else
        m_rallioHub->doChangeDeviceNameLimited(
            int(uid), name, namingOptions(m_namingCharacterType, m_namingMaxLength, m_namingForceMaxLength), this,
            "success_log", "fail_log");
    // True means that the request was sent. The new name is reported later, through the beacon's
    // NameChangeSignal.
    return true;
}

bool VirtualRallio2Hub::stopExpressionNamingSession()
{
    clearNamingOptions();
    // Stopping twice does no harm, while a session of another kind is left running and gives
    // false.
    if (m_sessionState == kStateIdle)
        return true;
    if (m_sessionState != kStateNaming)
        return false;
    m_sessionState = kStateIdle;
    // Marked stale first, so that the update has a reason to fetch the changed names.
    setStale(m_expressionList, true);
    updateExpressionList();
    setExpressionDeviceNamedCallback(nullptr, nullptr);
    return true;
}

// Asks the listed devices for a name and reports each one with the question number. Link,
// connection, question number, name length and running session are checked in this order, and
// nothing is stored or sent until they pass.
bool VirtualRallio2Hub::startExpressionEnduserNamingSession(int questionNumber, CharacterType characterType,
                                                            int maxNameLength, bool forceMaxLength,
                                                            EndUserNameCallback callback, void* user)
{
    if (!m_beaconWorking) {
        recordError(Error_CommsFailure);
        return false;
    }
    if (!isConnected()) {
        recordError(Error_NotConnected);
        return false;
    }
    if (questionNumber < 1) {
        recordError(Error_BadQuestionId);
        return false;
    }
    if (!isValidMaxNameLength(maxNameLength))
        return false;
    if (m_sessionState != kStateIdle) {
        recordError(Error_CannotStartSessionBecauseCurrentlyInSession);
        return false;
    }
    m_endUserNamingCallback = callback;
    m_sessionUserData = user;
    const QVariant options = namingOptions(characterType, maxNameLength, forceMaxLength);
    QList<Device*> devices;
    readNuvraexpressionList(&devices);
    // One request per device, with an empty name and the limits; none is waited for.
    for (Device* device : qAsConst(devices))
        m_rallioHub->doChangeDeviceNameLimited(int(device->uid()), QString(), options, this, "success_log",
                                              "fail_log");
    // From here on beaconReplyHandler takes a NameChangeSignal as an answer to this session. The
    // question number is not sent to the server, just handed back with the names.
    m_sessionState = kStateEndUserNaming;
    m_questionNumber = questionNumber;
    return true;
}

bool VirtualRallio2Hub::stopExpressionEndUserNamingSession()
{
    clearNamingOptions();
    if (m_sessionState == kStateIdle)
        return true;
    if (m_sessionState != kStateEndUserNaming)
        return false;
    m_sessionState = kStateIdle;
    // No setStale is needed before this: onGetDeviceInfo marks the list whenever a name has come
    // in.
    updateExpressionList();
    return true;
}

// ---- removal and clearing -------------------------------------------------------

bool VirtualRallio2Hub::removeNuvraexpression(quint32 uid)
{
    // Refused during a session and for a uid that is not in the list.
    if (m_sessionState != kStateIdle || !findExpressionDevice(uid))
        return false;
    if (!m_beaconWorking)
        return false;
    Nuvra::AdapterSync sync(this, "onRemoveDevice", "fail_log");
    m_rallioHub->doRemoveDevice(int(uid), &sync, "success", "failure");
    sync.wait();
    if (!sync.succeeded()) {
        recordError(Error_CommsFailure);
        return false;
    }
    {
        // The lock is taken after the wait, so other users of the list are not held up by the
        // network. The device is looked up again because the list may have been rebuilt meanwhile.
        DeviceLock lock(m_deviceLock);
        if (Device* device = findExpressionDevice(uid))
            m_addressMap.remove(device->address());
    }
    m_sessionState = kStateIdle;
    // The object itself stays in the list until the next read replaces it.
    setStale(m_expressionList, true);
    return true;
}

// Empty because removeNuvraexpression takes the outcome from the AdapterSync; it exists as the
// success slot named there.
void VirtualRallio2Hub::onRemoveDevice(QNetworkReply*, QVariant) {}

QByteArray VirtualRallio2Hub::okBytes()
{
    // Two literals on purpose: in one, the escape \x04 would swallow the 2 as a further hex digit.
    // The length of 4 covers the first byte and "2OK".
    return QByteArray("\x04" "2OK", 4);
}

// Resets the hub on the server and waits for the result. The OK reply is made up locally, and just
// on success; a null reply is accepted.
bool VirtualRallio2Hub::clearHub(OKResponse* reply)
{
    if (!m_beaconWorking) {
        recordError(Error_CommsFailure);
        m_clearing = false;
        return false;
    }
    Nuvra::AdapterSync sync(this, "success_log", "fail_log");
    m_rallioHub->doResetHub(&sync, "success", "failure");
    sync.wait();
    if (!sync.succeeded()) {
        recordError(Error_CommsFailure);
        return false;
    }
    if (reply)
        *reply = OKResponse(okBytes());
    return true;
}

bool VirtualRallio2Hub::clearHubOfExpressions(OKResponse* reply)
{
    m_clearing = true;
    const bool ok = clearHub(reply);
    if (ok) {
        // The reset removed devices behind the list's back, so it is marked and read again while
        // m_clearing is still set.
        setStale(m_expressionList, true);
        updateExpressionList();
    }
    m_clearing = false;
    return ok;
}

// There are no votes here to clear, so this answers OK without a request. The slate, board and pen
// versions below share it.
bool VirtualRallio2Hub::clearHubOfVotes(OKResponse* reply)
{
    if (reply)
        *reply = OKResponse(okBytes());
    return true;
}

bool VirtualRallio2Hub::clearHubOfSlates(OKResponse* reply)
{
    return clearHubOfVotes(reply);
}

bool VirtualRallio2Hub::clearHubOfBoards(OKResponse* reply)
{
    return clearHubOfVotes(reply);
}

bool VirtualRallio2Hub::clearHubOfPenExpressions(OKResponse* reply)
{
    return clearHubOfVotes(reply);
}

// Empty, like handleAsEvent and processGenericAsyncPacket: what devices do reaches this hub as
// beacon signals, not as packets.
void VirtualRallio2Hub::processPacket(const QByteArray&) {}

void VirtualRallio2Hub::handleAsEvent(EventType, const QByteArray&) {}

// Creates the session on first use. The lock keeps two threads from creating one each. The session
// receives a plain pointer to m_rallioHub, so it must not be used once this hub is gone.
EnhancedQuestionSession* VirtualRallio2Hub::enhancedQuestionSession()
{
    std::lock_guard<std::recursive_mutex> lock(m_deviceLock);
    if (!m_enhancedQuestionSession)
        m_enhancedQuestionSession = new Rallio2EnhancedQuestionSession(this, m_rallioHub.get());
    return m_enhancedQuestionSession;
}

// ---- question sessions ----------------------------------------------------------

bool VirtualRallio2Hub::checkStart(int questionNumber, const std::function<bool()>& kindChecks)
{
    // The link is tested before the common checks. kindChecks may be empty, as for yes/no
    // questions; the callers' lambdas capture by reference, so it must be used during this call
    // and not kept.
    if (!m_beaconWorking) {
        recordError(Error_CommsFailure);
        return false;
    }
    return checkSessionStart(questionNumber, kindChecks);
}

// Answer IDs count from 1 but labels from 0: 4 options give IDs 1 to 4 with the labels for 0 to 3.
// Where a display option yields no label, the ordinal is left unset.
QVariantList VirtualRallio2Hub::choiceOptions(int options, DisplayOption display)
{
    QVariantList list;
    for (int i = 1; i <= options; ++i) {
        Nuvra::PossibleResponse option;
        option.setAnswerID(i);
        option.setAnswerText(QString::number(i));
        const QString label = EnhancedQuestionSession::optionLabel(display, i - 1);
        if (!label.isEmpty())
            option.setOrdinal(label);
        list.append(option.getDelta());
    }
    return list;
}

// The third option, "?" with ID 3, is added just for dontKnow. The translate methods compare
// answers with these same texts, so both sides have to change together.
QVariantList VirtualRallio2Hub::twoWayOptions(const char* first, const char* second, bool dontKnow)
{
    QVariantList list;
    const char* ordinals[] = {first, second, "?"};
    for (int i = 0; i < (dontKnow ? 3 : 2); ++i) {
        Nuvra::PossibleResponse option;
        option.setAnswerID(i + 1);
        option.setOrdinal(QLatin1String(ordinals[i]));
        list.append(option.getDelta());
    }
    return list;
}

void VirtualRallio2Hub::startDocument(Nuvra::TestQuestionDocument& document, int questionNumber, int state)
{
    document.setID(questionNumber);
    // The session holds a single question, so its position is 1; the caller's number travels as
    // the document's ID.
    document.setQuestionNumber(1);
    startSessionWithQuestion(document.getDelta());
    m_sessionState = state;
    m_questionNumber = questionNumber;
}

bool VirtualRallio2Hub::startChoice(int state, int questionNumber, int options, int responses,
                                    DisplayOption display)
{
    Nuvra::TestQuestionDocument document;
    // The state is tested before the count, so a sort question with one response is still sent as
    // "SortAndOrder".
    document.setQuestionType(state == SessionType_SortInOrder ? QStringLiteral("SortAndOrder")
                             : responses == 1                ? QStringLiteral("MultipleChoice")
                                                             : QStringLiteral("MultipleResponse"));
    document.setMaxResponses(responses);
    document.setPossibleResponses(choiceOptions(options, display));
    startDocument(document, questionNumber, state);
    return true;
}

// Callback and user data are stored after the checks, so a refused start leaves those of a running
// session alone. The time unit and the number after it are not used, here or in the other question
// starts.
bool VirtualRallio2Hub::startMultichoiceSession(int questionNumber, int options, int responses,
                                                DisplayOption display, TimeUnit, int, TextResponseCallback callback,
                                                void* user)
{
    if (!checkStart(questionNumber, [&] { return checkChoice(options, responses); }))
        return false;
    m_multichoiceCallback = callback;
    m_sessionUserData = user;
    // Kept for the answers: processQuestionResponse needs it to give the letters in the form
    // shown. Sort answers do not depend on it, so startSortInOrderSession does not store it.
    m_multichoiceDisplayOption = display;
    return startChoice(SessionType_Multichoice, questionNumber, options, responses, display);
}

bool VirtualRallio2Hub::startSortInOrderSession(int questionNumber, int options, int responses,
                                                DisplayOption display, TimeUnit, int, TextResponseCallback callback,
                                                void* user)
{
    if (!checkStart(questionNumber, [&] { return checkChoice(options, responses); }))
        return false;
    m_sortInOrderCallback = callback;
    m_sessionUserData = user;
    return startChoice(SessionType_SortInOrder, questionNumber, options, responses, display);
}

bool VirtualRallio2Hub::startTwoWay(int state, int questionNumber, const char* first, const char* second,
                                    bool dontKnow)
{
    Nuvra::TestQuestionDocument document;
    // Yes/no questions use this type as well; what sets them apart is the option texts and the
    // session state.
    document.setQuestionType(QStringLiteral("TrueFalse"));
    document.setPossibleResponses(twoWayOptions(first, second, dontKnow));
    startDocument(document, questionNumber, state);
    return true;
}

bool VirtualRallio2Hub::startYesNoSession(int questionNumber, bool dontKnow, TimeUnit, int, YesNoCallback callback,
                                          void* user)
{
    if (!checkStart(questionNumber, nullptr))
        return false;
    m_yesNoCallback = callback;
    m_sessionUserData = user;
    return startTwoWay(SessionType_YesNo, questionNumber, "Yes", "No", dontKnow);
}

bool VirtualRallio2Hub::startTrueFalseSession(int questionNumber, bool dontKnow, TimeUnit, int,
                                              TrueFalseCallback callback, void* user)
{
    if (!checkStart(questionNumber, nullptr))
        return false;
    m_trueFalseCallback = callback;
    m_sessionUserData = user;
    return startTwoWay(SessionType_TrueFalse, questionNumber, "True", "False", dontKnow);
}

bool VirtualRallio2Hub::startLikertSession(int questionNumber, int scale, TimeUnit, int, LikertCallback callback,
                                           void* user)
{
    if (!checkStart(questionNumber, [&] { return isValidLikertScaleValue(scale); }))
        return false;
    m_likertCallback = callback;
    m_sessionUserData = user;
    Nuvra::TestQuestionDocument document;
    document.setQuestionType(QStringLiteral("ScaleScore"));
    QVariantList options;
    // ID, text and ordinal are the same number: scale 5 offers 1 to 5. The answer can therefore be
    // read back as a plain integer.
    for (int i = 1; i <= scale; ++i) {
        Nuvra::PossibleResponse option;
        option.setAnswerID(i);
        option.setAnswerText(QString::number(i));
        option.setOrdinal(QString::number(i));
        options.append(option.getDelta());
    }
    document.setPossibleResponses(options);
    startDocument(document, questionNumber, SessionType_Likert);
    return true;
}

bool VirtualRallio2Hub::startNumericSession(int questionNumber, const QString& text, int maxResponseSize, TimeUnit,
                                            int, TextResponseCallback callback, void* user)
{
    if (!checkStart(questionNumber, [&] { return isValidMaxResponseSize(maxResponseSize); }))
        return false;
    m_numericCallback = callback;
    m_sessionUserData = user;
    Nuvra::TestQuestionDocument document;
    document.setQuestionType(QStringLiteral("Gridded"));
    document.setQuestionText(text);
    // For numeric and text questions this field carries the permitted answer size, not a number of
    // choices.
    document.setMaxResponses(maxResponseSize);
    startDocument(document, questionNumber, SessionType_Numeric);
    return true;
}

bool VirtualRallio2Hub::startTextSession(int questionNumber, const QString& text, int maxResponseSize, TimeUnit,
                                         int, bool mathFlag, TextSessionCallback callback, void* user)
{
    QString converted;
    const auto checks = [&] {
        if (!isValidMaxResponseSize(maxResponseSize))
            return false;
        // Done as part of the checks, so that text with invalid MathML refuses the start before
        // any callback or state has changed. The converted text is used further down.
        if (mathSystem()->translateTextMathmlToLatex(text, converted, QStringLiteral("<LaTeX>"),
                                                     QStringLiteral("</LaTeX>"), false, true) != 0) {
            recordError(Error_InvalidMMLEquation);
            return false;
        }
        return true;
    };
    if (!checkStart(questionNumber, checks))
        return false;
    m_textCallback = callback;
    m_sessionUserData = user;
    // Remembered for the answers, which processQuestionResponse turns from LaTeX into MathML when
    // it is set.
    m_mathFlag = mathFlag;
    Nuvra::TestQuestionDocument document;
    document.setQuestionType(mathFlag ? QStringLiteral("Equation") : QStringLiteral("ShortAnswerWithOptions"));
    if (mathFlag)
        document.setMathFormat(QStringLiteral("MathML"));
    document.setQuestionText(converted);
    document.setMaxResponses(maxResponseSize);
    startDocument(document, questionNumber, SessionType_Text);
    return true;
}

// Opens no test session on the server: the text goes to each listed device as a message, and just
// the local state marks the session as running.
bool VirtualRallio2Hub::startMessageSession(int questionNumber, const QString& text, TimeUnit, int,
                                            MessageReadCallback callback, void* user)
{
    if (!checkStart(questionNumber, nullptr))
        return false;
    m_messageReadCallback = callback;
    m_sessionUserData = user;
    QList<Device*> devices;
    readNuvraexpressionList(&devices);
    for (Device* device : qAsConst(devices))
        m_rallioHub->doSendMessage(int(device->uid()), text, true, this, "success_log", "fail_log");
    m_sessionState = SessionType_Message;
    m_questionNumber = questionNumber;
    return true;
}

// First half of a two-step start. The question may go out only once the server has opened the
// session, so the document waits as context for onStartSessionWithQuestion.
void VirtualRallio2Hub::startSessionWithQuestion(const QVariantMap& document)
{
    Nuvra::TestSessionParameters parameters;
    parameters.setSectionCount(1);
    parameters.setTotalQuestions(1);
    parameters.setStartingQuestionNumber(1);
    parameters.setNavType(QStringLiteral("NoQuestionNavigation"));
    QNetworkReply* reply = m_rallioHub->doStartSessionAllDevices(parameters.getDelta(), this,
                                                                "onStartSessionWithQuestion", "fail_log");
    m_pendingRequests->push(reply, this, "onStartSessionWithQuestion", "fail_log", document);
}

void VirtualRallio2Hub::onStartSessionWithQuestion(QNetworkReply* reply, QVariant)
{
    const QVariant document = m_pendingRequests->pop(reply).getContextData();
    // Without a stored document there is no question to send.
    if (!document.isValid())
        return;
    QList<Device*> devices;
    // The devices are taken at this point, not when the start was asked for, so a change in
    // between is included.
    readNuvraexpressionList(&devices);
    for (Device* device : qAsConst(devices))
        m_rallioHub->doSendQuestion(int(device->uid()), document, this, "success_log", "fail_log");
}

bool VirtualRallio2Hub::stopSession()
{
    clearNamingOptions();
    if (!m_beaconWorking) {
        recordError(Error_CommsFailure);
        return false;
    }
    m_sessionState = kStateStopping;
    m_rallioHub->doEndSessionAllDevices(this, "success_log", "fail_log");
    m_sessionState = kStateIdle;
    return true;
}

// Sends nothing and ignores its callbacks; the state alone routes later answers to the enhanced
// session.
bool VirtualRallio2Hub::startAsyncSession(AsyncGetMessageCallback, AsyncResponseCallback, void*)
{
    m_sessionState = kStateEnhanced;
    return true;
}

bool VirtualRallio2Hub::sendGenericAsyncMessage(quint32 uid, const QByteArray& message)
{
    // The text ends at the first zero byte: "AB", zero, "CD" sends "AB". Without one the whole
    // message goes out.
    const int end = message.indexOf('\0');
    m_rallioHub->doSendMessage(int(uid), QString::fromLatin1(message.left(end < 0 ? message.size() : end)), true,
                              this, "success_log", "fail_log");
    return true;
}

// ---- answers --------------------------------------------------------------------

void VirtualRallio2Hub::fetchAnswer(quint32 uid, const QString& questionId)
{
    // While this is set, questionRequest holds back the device's wish for another question, so the
    // answer is dealt with first.
    m_answerFetchPending[uid] = true;
    QNetworkReply* reply = m_rallioHub->doGetQuestionResponse(int(uid), questionId.toInt(), this,
                                                             "onGetQuestionResponse", "onGetQuestionResponseFailure");
    m_pendingRequests->push(reply, this, "onGetQuestionResponse", "onGetQuestionResponseFailure", uid);
}

void VirtualRallio2Hub::onGetQuestionResponse(QNetworkReply* reply, QVariant result)
{
    const QVariant context = m_pendingRequests->pop(reply).getContextData();
    if (!context.isValid())
        return;
    const quint32 uid = context.toUInt();
    // A result that is no answer record is a failed fetch.
    if (result.userType() != QMetaType::QVariantMap) {
        releaseAnswerFetch(uid);
        return;
    }
    Nuvra::QuestionResponse response;
    Nuvra::DocumentRecord::write(result.toMap(), &response);
    const QString answer = response.getAnswer();
    // Read once, so a callback that stops the session cannot change how this answer is treated.
    const int state = m_sessionState;
    if (state == kStateEnhanced) {
        if (Rallio2EnhancedQuestionSession* session = enhancedSession())
            session->processResponse(this, uid, answer, m_sessionUserData);
    } else {
        reportAnswer(state, uid, answer);
    }
    // Comes after the answer has been passed on; a held request let go earlier would overtake it.
    releaseAnswerFetch(uid);
}

// The fetch is over all the same: the device's held request goes on.
void VirtualRallio2Hub::onGetQuestionResponseFailure(QNetworkReply* reply, QVariantMap)
{
    const QVariant context = m_pendingRequests->pop(reply).getContextData();
    if (context.isValid())
        releaseAnswerFetch(context.toUInt());
}

// Ends the wait for one device and passes on the question request it made meanwhile. Requests are
// held as question + 1, so 0 can mean none: question 3 is kept as 4 and goes on as 3, and question
// 0 is kept as 1 and is not lost.
void VirtualRallio2Hub::releaseAnswerFetch(quint32 uid)
{
    m_answerFetchPending[uid] = false;
    const int held = m_deferredQuestionRequest.value(uid);
    // Cleared before the request goes on, so that it cannot be sent twice.
    m_deferredQuestionRequest[uid] = 0;
    if (held > 0)
        if (Rallio2EnhancedQuestionSession* session = enhancedSession())
            session->requestQuestion(uid, held - 1);
}

void VirtualRallio2Hub::questionRequest(quint32 uid, const QString& value)
{
    // The question is what follows the last comma: "5,3" gives 3, and so does "3".
    const int question = value.split(QLatin1Char(',')).last().toInt();
    if (m_answerFetchPending.value(uid)) {
        // One request is held per device; a later one replaces it.
        m_deferredQuestionRequest[uid] = question + 1;
        return;
    }
    if (Rallio2EnhancedQuestionSession* session = enhancedSession())
        session->requestQuestion(uid, question);
}

void VirtualRallio2Hub::reportAnswer(int state, quint32 uid, const QString& answer)
{
    int number = 0;
    QString text;
    int result = 0;
    // Fills number, text and result from the raw answer; they start at zero and empty because
    // several kinds of question leave some of them untouched.
    processQuestionResponse(state, uid, answer, m_multichoiceDisplayOption, m_mathFlag, number, text, result);
    int value = number;
    if (state == SessionType_YesNo)
        value = translateToYesNoResponse(text, number);
    else if (state == SessionType_TrueFalse)
        value = translateToTrueFalseResponse(text, number);
    // A conversion that failed is still reported, with false as the last argument.
    reportSessionAnswer(state, uid, text, value, result == 0);
}

void VirtualRallio2Hub::processQuestionResponse(int sessionType, quint32, const QString& answer,
                                                DisplayOption display, bool mathFlag, int& number, QString& text,
                                                int& result)
{
    result = 0;
    // Choices may arrive as "A, C"; without commas and spaces that becomes "AC".
    const auto withoutSeparators = [&] {
        QString s = answer;
        s.remove(QLatin1Char(','));
        s.remove(QLatin1Char(' '));
        return s;
    };
    switch (sessionType) {
    case SessionType_Multichoice:
        text = withoutSeparators();
        if (display == DisplayOption_LowerCase)
            text = text.toLower();
        else if (display == DisplayOption_Numbers)
            translateToNumericResponse(text);
        break;
    case SessionType_YesNo:
    case SessionType_TrueFalse:
        text = answer;
        // The code of the first character, as a fallback for the translate methods: "Yes" gives
        // 89, an empty answer 0.
        number = answer.isEmpty() ? 0 : answer.at(0).unicode();
        break;
    case SessionType_Likert:
        // An answer that is no number counts as 0.
        number = answer.toInt();
        break;
    case SessionType_Numeric:
        text = answer;
        break;
    case SessionType_Text:
        text = answer;
        if (mathFlag) {
            QString mathml;
            // If the conversion fails, text keeps the answer as it came and result carries the
            // error to reportAnswer.
            result = mathSystem()->translateTextLatexToMathml(answer, mathml, false);
            if (result != 0)
                recordError(Error_InvalidEquationAnswer);
            else
                text = mathml;
        }
        break;
    case SessionType_SortInOrder:
        text = withoutSeparators();
        break;
    default:
        break;
    }
}

// Compares the whole text first, with case, and falls back on the character code: "Yes" matches at
// once, while "Y" is left to the base class as 89.
Hub::YesNoResponse VirtualRallio2Hub::translateToYesNoResponse(const QString& text, int code)
{
    if (text == QLatin1String("Yes"))
        return YesNoResponse_Yes;
    if (text == QLatin1String("No"))
        return YesNoResponse_No;
    if (text == QLatin1String("?"))
        return YesNoResponse_Other;
    return TwoPointFourGHzHub::translateToYesNoResponse(code);
}

Hub::TrueFalseResponse VirtualRallio2Hub::translateToTrueFalseResponse(const QString& text, int code)
{
    if (text == QLatin1String("True"))
        return TrueFalseResponse_True;
    if (text == QLatin1String("False"))
        return TrueFalseResponse_False;
    if (text == QLatin1String("?"))
        return TrueFalseResponse_Other;
    return TwoPointFourGHzHub::translateToTrueFalseResponse(code);
}

// Null until enhancedQuestionSession() has been called for the first time, which is why the
// callers test it. The cast relies on that method creating this very type.
Rallio2EnhancedQuestionSession* VirtualRallio2Hub::enhancedSession() const
{
    DeviceLock lock(m_deviceLock);
    return static_cast<Rallio2EnhancedQuestionSession*>(m_enhancedQuestionSession);
}

void VirtualRallio2Hub::processGenericAsyncPacket(const QByteArray&) {}

QString VirtualRallio2Hub::name()
{
    return hubName();
}

bool VirtualRallio2Hub::readName(QString* name)
{
    if (name)
        *name = hubName();
    return true;
}

// The connection is tested before the link, so a hub that is not connected gives 2 even if the
// beacon is down too. Non-zero results also record an error.
int VirtualRallio2Hub::state()
{
    if (!isConnected()) {
        recordError(Error_NotConnected);
        return 2;
    }
    if (!m_beaconWorking) {
        recordError(Error_CommsFailure);
        return 3;
    }
    return 0;
}

bool VirtualRallio2Hub::asIsZentorServerAvailable()
{
    // The state left by the latest polls; no request is made. While failures are still tolerated
    // it stays true.
    return m_beaconWorking;
}

QString VirtualRallio2Hub::asGetHubDetails()
{
    return hubDescriptor(hubName());
}

} // namespace Nuvrasystem
