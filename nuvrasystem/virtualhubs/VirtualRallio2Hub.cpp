#include "VirtualRallio2Hub.h"

#include "Adapter.h"
#include "AdapterResponseMap.h"
#include "Beacon.h"
#include "Rallio_hub.h"
#include "Rallio2EnhancedQuestionSession.h"
#include "Rallio2Settings.h"
#include "Rallio_hubRecord.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QThread>
#include <QTimer>

#include <memory>

namespace Nuvrasystem {

namespace {
const QString kSettingsName = QStringLiteral("Rallio2");
} // namespace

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
    delete m_settingsWatcher;
    m_settingsWatcher = nullptr;
}

bool VirtualRallio2Hub::readUrl(QString& url, QString& hubName)
{
    Rallio2Settings settings(kSettingsName);
    url = settings.getCurrentServer();
    hubName = settings.getCurrentHub();
    return true;
}

void VirtualRallio2Hub::reset(QString serverUrl, QString hubName)
{
    m_serial = 0;
    m_serverId.clear();
    {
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
    std::unique_ptr<QSettings, void (*)(QSettings*)> settings(Rallio2Settings(kSettingsName).openSettings(),
                                                             Rallio2Settings::closeSettings);
    m_settingsFile = settings->fileName();
    // QSettings writes by rename, and the file may not exist yet: the folder
    // is watched too and the file added again after each change.
    const QString folder = QFileInfo(m_settingsFile).absolutePath();
    QDir().mkpath(folder);
    m_settingsWatcher->addPath(folder);
    if (QFileInfo::exists(m_settingsFile))
        m_settingsWatcher->addPath(m_settingsFile);
    connect(m_settingsWatcher, &QFileSystemWatcher::fileChanged, this, &VirtualRallio2Hub::onSettingsChanged);
    connect(m_settingsWatcher, &QFileSystemWatcher::directoryChanged, this, [this]() {
        if (QFileInfo::exists(m_settingsFile) && !m_settingsWatcher->files().contains(m_settingsFile)) {
            m_settingsWatcher->addPath(m_settingsFile);
            onSettingsChanged(m_settingsFile);
        }
    });
}

void VirtualRallio2Hub::onSettingsChanged(QString)
{
    if (QFileInfo::exists(m_settingsFile) && !m_settingsWatcher->files().contains(m_settingsFile))
        m_settingsWatcher->addPath(m_settingsFile);
    ++m_settingsChangeCount;
    QTimer::singleShot(kSettingsDebounceMs, this, &VirtualRallio2Hub::onSettingChangeHandler);
}

void VirtualRallio2Hub::onSettingChangeHandler()
{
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

void VirtualRallio2Hub::verifyAndInitialize()
{
    if (QThread::currentThread() != thread()) {
        QMetaObject::invokeMethod(this, "verifyAndInitialize", Qt::QueuedConnection);
        return;
    }
    if (m_initializing)
        return;
    m_beaconWorking = false;
    if (m_serial != 0) {
        setEntityId(serial());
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
    m_serial = readSerialNumber(m_serverId);
    if (m_serial == 0) {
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
    writeSerialNumber(m_serverId, serial);
    setEntityId(serial);
    m_initializing = false;
    verifyAndInitialize();
}

void VirtualRallio2Hub::onGenerateSerialNumberResponseFailure(QNetworkReply*, QVariantMap)
{
    failIdentification();
}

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

void VirtualRallio2Hub::startHub()
{
    m_rallioHub->doSetVersionInfo(QStringLiteral("NuvraSystem"), QStringLiteral("21.0.0"), this, "success_log",
                                 "fail_log");
    m_rallioHub->doSetHubName(hubName(), this, "success_log", "fail_log");
    pingBeacon();
}

void VirtualRallio2Hub::pingBeacon()
{
    if (m_beaconPollPending)
        return;
    m_beaconPollPending = true;
    m_beacon->doGet(QStringLiteral("Rallio.Hub.%1").arg(serial()), this, "beaconReply", "beaconFailure");
}

void VirtualRallio2Hub::scheduleBeacon()
{
    if (!m_beaconPollPending)
        QTimer::singleShot(kBeaconIntervalMs, this, &VirtualRallio2Hub::pingBeacon);
}

void VirtualRallio2Hub::beaconReply(QNetworkReply*, QVariantMap json)
{
    m_beaconFailureCount = 0;
    m_beaconPollPending = false;
    if (!m_initialized)
        return;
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
    if (!m_initialized) {
        m_beaconWorking = false;
        return;
    }
    const QString type = json.value(QStringLiteral("error")).toMap().value(QStringLiteral("type")).toString();
    if (m_beaconWorking && type == QLatin1String("network")) {
        if (++m_beaconFailureCount > kBeaconNetworkFailuresTolerated) {
            m_beaconFailureCount = 0;
            m_beaconWorking = false;
            notifyAvailability();
        }
    }
    scheduleBeacon();
}

void VirtualRallio2Hub::beaconReplyHandler(const QString& signal, const QString& sourceHash, const QString& value)
{
    Q_UNUSED(signal);
    Q_UNUSED(sourceHash);
    Q_UNUSED(value);
}

void VirtualRallio2Hub::notifyAvailability()
{
    if (m_pnpCallback)
        m_pnpCallback(m_system);
}

void VirtualRallio2Hub::success_log(QNetworkReply*, QVariant) {}

void VirtualRallio2Hub::fail_log(QNetworkReply*, QVariantMap) {}

void VirtualRallio2Hub::setConnected(bool connected)
{
    Hub::setConnected(connected);
}

void VirtualRallio2Hub::processPacket(const QByteArray&) {}

void VirtualRallio2Hub::handleAsEvent(EventType, const QByteArray&) {}

EnhancedQuestionSession* VirtualRallio2Hub::enhancedQuestionSession()
{
    std::lock_guard<std::recursive_mutex> lock(m_deviceLock);
    if (!m_enhancedQuestionSession)
        m_enhancedQuestionSession = new Rallio2EnhancedQuestionSession(this, m_rallioHub.get());
    return m_enhancedQuestionSession;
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
    return m_beaconWorking;
}

QString VirtualRallio2Hub::asGetHubDetails()
{
    return hubDescriptor(hubName());
}

} // namespace Nuvrasystem
