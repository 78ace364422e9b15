// The hub of the classroom response server (version 2): no hub hardware and
// no device-service device; everything goes through the server's JSON-RPC
// hub entity, and the server's events come from a beacon poll.
//
// Set-up: the hub asks the server for its ID and reuses the serial stored for
// that ID in rallio2.ini, or has the server generate one and stores it. Once
// it has a serial it sends its version and name and polls the beacon, one
// request at a time, 800 ms after each answer or failure. The core lists the
// hub while the beacon answers; the fourth network failure in a row drops it.
// A change of the server URL or hub name in rallio2.ini (debounced 3000 ms)
// starts the identification again.
//
// Threads: the hub belongs to its object's thread, whose event loop delivers
// replies, timers and the settings watch. The flags, the serial and the hub
// name may be read from any thread; verifyAndInitialize called from another
// thread is queued to the hub's thread, never awaited.
#pragma once

#include "VirtualTwoPointFourGHzHub.h"

#include <QFileSystemWatcher>
#include <QMap>
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <atomic>
#include <memory>
#include <mutex>

class QNetworkReply;

namespace Nuvra {
class AdapterResponseMap;
class Beacon;
class Rallio_hub;
} // namespace Nuvra

namespace Nuvrasystem {

class VirtualRallio2Hub : public VirtualTwoPointFourGHzHub {
    Q_OBJECT
public:
    typedef void (*AvailabilityChanged)(void* user);

    static constexpr int kBeaconIntervalMs = 800;
    static constexpr int kSettingsDebounceMs = 3000;
    static constexpr int kBeaconNetworkFailuresTolerated = 3;

    VirtualRallio2Hub(NuvraSystem* system, int handle, bool connected, int productId, QString serverUrl,
                      QString hubName, AvailabilityChanged availabilityChanged);
    ~VirtualRallio2Hub() override;

    // The server URL and hub name of the response-server settings; always true.
    static bool readUrl(QString& url, QString& hubName);
    // Forgets the serial and server ID and points the client at serverUrl.
    void reset(QString serverUrl, QString hubName);
    // Starts or completes the identification; nothing while it runs.
    Q_INVOKABLE void verifyAndInitialize();
    bool initializing() const { return m_initializing; }
    bool initialized() const { return m_initialized; }
    bool beaconWorking() const { return m_beaconWorking; }
    QString hubName() const;
    int serial() const { return int(quint32(quint64(m_serial.load()))); }

    // Overrides of the hub interface, in its slot order.
    quint64 serialNumber() override { return quint64(m_serial.load()); }
    void setConnected(bool connected) override;
    void processPacket(const QByteArray& packet) override;
    void handleAsEvent(EventType type, const QByteArray& data) override;
    // Made on the first call for this hub and its server entity, kept for the hub's lifetime.
    EnhancedQuestionSession* enhancedQuestionSession() override;
    // No device stands behind this hub: its name is the hub name.
    QString name() override;

    // 2 (Error_NotConnected) when not connected, 3 (Error_CommsFailure) while
    // the beacon does not answer, else 0.
    virtual int state();

protected:
    bool asIsZentorServerAvailable() override;
    QString asGetHubDetails() override;
    bool readName(QString* name) override;
    void processGenericAsyncPacket(const QByteArray& packet) override;

public slots:
    void pingBeacon();
    void onSettingsChanged(QString path);
    void onSettingChangeHandler();
    void onGetServerID(QNetworkReply* reply, QVariant result);
    void onGetServerIDFailure(QNetworkReply* reply, QVariantMap failure);
    void onGenerateSerialNumberResponse(QNetworkReply* reply, QVariant result);
    void onGenerateSerialNumberResponseFailure(QNetworkReply* reply, QVariantMap failure);
    void beaconReply(QNetworkReply* reply, QVariantMap json);
    void beaconFailure(QNetworkReply* reply, QVariantMap json);
    void success_log(QNetworkReply* reply, QVariant result);
    void fail_log(QNetworkReply* reply, QVariantMap failure);

private:
    void startConfigMonitoring();
    void startHub();
    int readSerialNumber(const QString& serverId);
    void writeSerialNumber(const QString& serverId, int serial);
    void setEntityId(int id);
    void scheduleBeacon();
    void failIdentification();
    void beaconReplyHandler(const QString& signal, const QString& sourceHash, const QString& value);
    void notifyAvailability();

    // Owned here so that the singleton's users need not see the client's headers.
    std::unique_ptr<Nuvra::Rallio_hub> m_rallioHub;
    std::unique_ptr<Nuvra::Beacon> m_beacon;
    std::unique_ptr<Nuvra::AdapterResponseMap> m_pendingRequests;
    QString m_registrationPin;
    QFileSystemWatcher* m_settingsWatcher = nullptr;
    bool m_namingRegistration = false;
    QMap<quint32, bool> m_answerFetchPending;
    QMap<quint32, int> m_deferredQuestionRequest;
    std::atomic<qint64> m_serial{0};
    QString m_serverId;
    QString m_hubName;             // under m_nameLock
    mutable std::mutex m_nameLock;
    QString m_serverUrl;
    QString m_settingsFile;
    std::atomic<bool> m_initializing{false};
    std::atomic<bool> m_initialized{false};
    std::atomic<bool> m_beaconWorking{false};
    int m_beaconFailureCount = 0;
    bool m_beaconPollPending = false;
    AvailabilityChanged m_pnpCallback;
    int m_settingsChangeCount = 0;
};

} // namespace Nuvrasystem
