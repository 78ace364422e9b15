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
// Devices: the server's devices are the hub's expression devices (uid = the
// server's device ID, radio address = its low 16 bits). Registration, naming,
// removal and clearing are server requests; the registered, named and renamed
// devices come back through the beacon and are read one by one. A device
// replaced by a newer record or gone from the list is deleted with
// deleteLater, since clients may still hold its pointer.
//
// Threads: the hub belongs to its object's thread, whose event loop delivers
// replies, timers and the settings watch. The flags, the serial and the hub
// name may be read from any thread; verifyAndInitialize called from another
// thread is queued to the hub's thread, never awaited, and so is the list work
// of setConnected (a read on true, the deletion on false). Blocking operations
// wait in a nested event loop of the hub's thread.
#pragma once

#include "VirtualTwoPointFourGHzHub.h"

#include "SessionOptions.h"

#include <QFileSystemWatcher>
#include <QMap>
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

class QNetworkReply;

namespace Nuvra {
class AdapterResponseMap;
class Beacon;
class Rallio_hub;
class TestQuestionDocument;
} // namespace Nuvra

namespace Nuvrasystem {

class Rallio2EnhancedQuestionSession;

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
    // The flag at once; the list work is queued to the hub's thread: on true
    // the server's device list is read (no board list: no device stands
    // behind this hub), on false the devices are deleted.
    void setConnected(bool connected) override;
    // True; the number of expression devices for type 5, else 0.
    bool getDeviceCount(Device::Type type, int* count) override;
    void processPacket(const QByteArray& packet) override;
    void handleAsEvent(EventType type, const QByteArray& data) override;
    // Classic sessions: checked (beacon, connection, question number, the
    // kind's limits, a MathML question text, a running session), then one
    // question document sent to every device once the server has started the
    // session. The time limit is not used.
    bool startMultichoiceSession(int questionNumber, int options, int responses, DisplayOption display,
                                 TimeUnit unit, int time, TextResponseCallback callback, void* user) override;
    bool startYesNoSession(int questionNumber, bool dontKnow, TimeUnit unit, int time, YesNoCallback callback,
                           void* user) override;
    bool startTrueFalseSession(int questionNumber, bool dontKnow, TimeUnit unit, int time, TrueFalseCallback callback,
                               void* user) override;
    bool startLikertSession(int questionNumber, int scale, TimeUnit unit, int time, LikertCallback callback,
                            void* user) override;
    bool startNumericSession(int questionNumber, const QString& text, int maxResponseSize, TimeUnit unit, int time,
                             TextResponseCallback callback, void* user) override;
    bool startTextSession(int questionNumber, const QString& text, int maxResponseSize, TimeUnit unit, int time,
                          bool mathFlag, TextSessionCallback callback, void* user) override;
    bool startSortInOrderSession(int questionNumber, int options, int responses, DisplayOption display,
                                 TimeUnit unit, int time, TextResponseCallback callback, void* user) override;
    // One message to every device; no session start.
    bool startMessageSession(int questionNumber, const QString& text, TimeUnit unit, int time,
                             MessageReadCallback callback, void* user) override;
    // False with Error_CommsFailure, the session left running, while the beacon does not work.
    bool stopSession() override;
    // Made on the first call for this hub and its server entity, kept for the hub's lifetime.
    EnhancedQuestionSession* enhancedQuestionSession() override;
    bool startExpressionEnduserNamingSession(int questionNumber, CharacterType characterType, int maxNameLength,
                                             bool forceMaxLength, EndUserNameCallback callback,
                                             void* user) override;
    bool stopExpressionEndUserNamingSession() override;
    // The uid is the number given.
    quint32 getDeviceId(quint32 address) override;
    // The PIN the server checks out; false when none of three characters came.
    bool asGetRegistrationPin(RegistrationCode& code) override;
    // The enhanced session does the work: state 19, nothing checked or sent.
    bool startAsyncSession(AsyncGetMessageCallback getMessage, AsyncResponseCallback response, void* user) override;
    // The bytes up to the first zero, as a message the device may dismiss.
    bool sendGenericAsyncMessage(quint32 uid, const QByteArray& message) override;
    // No device stands behind this hub: its name is the hub name.
    QString name() override;
    // Releases the PIN last checked out.
    void asEndExpressionRegSession() override;
    // The information of an idle hub with room for 32767 devices.
    bool getRegistrationInfo(InformationResponse* info) override;
    // clearHub and clearHubOfExpressions reset the hub on the server: false
    // with Error_CommsFailure, nothing filled in, when it does not answer.
    bool clearHub(OKResponse* reply) override;
    bool clearHubOfVotes(OKResponse* reply) override;
    bool clearHubOfSlates(OKResponse* reply) override;
    bool clearHubOfBoards(OKResponse* reply) override;
    bool clearHubOfExpressions(OKResponse* reply) override;
    bool clearHubOfPenExpressions(OKResponse* reply) override;
    // The PIN is the code's three characters; the other arguments are radio matters.
    bool startExpressionRegistrationSession(quint16 count, quint8 option1, quint8 option2,
                                            RegistrationCode code) override;
    bool startNamingExpressionRegistrationSession(quint16 count, quint8 option1, quint8 option2,
                                                  RegistrationCode code, CharacterType characterType,
                                                  bool forceMaxLength, quint8 maxNameLength) override;
    bool stopExpressionRegistrationSession() override;
    // False with Error_CommsFailure, nothing changed, when the server does not answer.
    bool removeNuvraexpression(quint32 uid) override;
    // Sent to the server; the new name comes back through the beacon.
    bool nameExpression(quint32 uid, const QString& name, ExpressionNameReceivedResponse* reply) override;
    bool startExpressionNamingSession() override;
    bool stopExpressionNamingSession() override;
    // The server's device list, read blocking; false when the beacon does not
    // work or the read failed (the list stays as it was, stale).
    bool readExpressionList() override;
    bool readVoteList() override;
    bool readSlateList() override;
    bool readPenExpressionList() override;
    bool readVirtualVoteList() override;

    // 2 (Error_NotConnected) when not connected, 3 (Error_CommsFailure) while
    // the beacon does not answer, else 0.
    virtual int state();

    // Asks the server for one device; its answer adds or replaces the device
    // and acts on context ("sendRegisteredSignal", "sendRenameSignal" or
    // "sendNamingSignal").
    void getDeviceInfo(quint32 uid, const QString& context);
    // The server's text of a character type, empty for an unknown one.
    static QString getNameLimitChars(CharacterType type);
    // The hub's OK reply [4]['2']['O']['K'].
    static QByteArray okBytes();

    // Sends the session start; the document goes to every device once answered.
    void startSessionWithQuestion(const QVariantMap& document);
    // A fetched answer in the form a 2.4 GHz hub reports it for that session
    // kind: text, number (the first character's code for yes/no and
    // true/false, the value for Likert) and the conversion result (non-zero
    // when a mathematical answer does not convert, Error_InvalidEquationAnswer).
    void processQuestionResponse(int sessionType, quint32 uid, const QString& answer, DisplayOption display,
                                 bool mathFlag, int& number, QString& text, int& result);
    // "Yes" 1, "No" 0, "?" 2, else the letter mapping of code.
    static YesNoResponse translateToYesNoResponse(const QString& text, int code);
    static TrueFalseResponse translateToTrueFalseResponse(const QString& text, int code);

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
    void onGetDeviceInfo(QNetworkReply* reply, QVariant result);
    void onGetDeviceList(QNetworkReply* reply, QVariant result);
    void onRegistrationSessionStarted(QNetworkReply* reply, QVariant result);
    void onRegistrationSessionStartFailure(QNetworkReply* reply, QVariantMap failure);
    void onGetRegistrationPin(QNetworkReply* reply, QVariant result);
    void onRemoveDevice(QNetworkReply* reply, QVariant result);
    void onStartSessionWithQuestion(QNetworkReply* reply, QVariant result);
    void onGetQuestionResponse(QNetworkReply* reply, QVariant result);
    void onGetQuestionResponseFailure(QNetworkReply* reply, QVariantMap failure);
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
    // The device of a server record, taking the place of one with its uid.
    void addDevice(const QVariantMap& record, quint32* uid, QString* name);
    void clearNamingOptions();
    // The changed fields of naming options, as "Options" is sent.
    static QVariant namingOptions(CharacterType type, int maxLength, bool forceMaxLength);
    // The list's devices leave the address map and are deleted later.
    void releaseExpressionList();
    Q_INVOKABLE void applyConnected(bool connected);
    bool checkStart(int questionNumber, const std::function<bool()>& kindChecks);
    static QVariantList choiceOptions(int options, DisplayOption display);
    static QVariantList twoWayOptions(const char* first, const char* second, bool dontKnow);
    bool startChoice(int state, int questionNumber, int options, int responses, DisplayOption display);
    bool startTwoWay(int state, int questionNumber, const char* first, const char* second, bool dontKnow);
    void startDocument(Nuvra::TestQuestionDocument& document, int questionNumber, int state);
    void fetchAnswer(quint32 uid, const QString& questionId);
    void reportAnswer(int state, quint32 uid, const QString& answer);
    // The device's fetch is over: its held question request goes on.
    void releaseAnswerFetch(quint32 uid);
    void questionRequest(quint32 uid, const QString& value);
    Rallio2EnhancedQuestionSession* enhancedSession() const;

    // Owned here so that the singleton's users need not see the client's headers.
    std::unique_ptr<Nuvra::Rallio_hub> m_rallioHub;
    std::unique_ptr<Nuvra::Beacon> m_beacon;
    std::unique_ptr<Nuvra::AdapterResponseMap> m_pendingRequests;
    QString m_registrationPin;
    QFileSystemWatcher* m_settingsWatcher = nullptr;
    bool m_namingRegistration = false;
    CharacterType m_namingCharacterType = CharacterType_Any;
    int m_namingMaxLength = 0;
    bool m_namingForceMaxLength = false;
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
    bool m_deviceListRead = false;   // the last list read got a list
};

} // namespace Nuvrasystem
