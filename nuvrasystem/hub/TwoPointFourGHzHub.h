// The 2.4 GHz response hub: its cached device lists with the radio-address
// map, the dispatch of its packets by session state, registration, removal,
// clearing and naming of its devices. The virtual hubs derive from it, so
// the order of its virtual operations and signals is fixed.
//
// One lock (the hub's device lock) guards the lists, their stale flags, the
// address map and the voting session: the packet thread reads them while
// list reads on other threads replace them. Exchanges run outside it.
#pragma once

#include "Device.h"
#include "Hub.h"
#include "RegistrationCode.h"
#include "SessionOptions.h"

#include <QList>
#include <QMap>
#include <QString>

#include <functional>

namespace Nuvrasystem {

// Turns calls on a 2.4 GHz hub into command exchanges, and its packets into callbacks and Qt
// signals. Device lists are cached: the update methods read a list again when it is stale, the
// find and read-cached methods work on what is already there, and packets name their sender by a
// radio address that the map ties to a uid. Sessions are started and stopped through the hub's
// virtual operations, and classic answers go to the callback stored for their kind, or to a signal
// when there is none. Enhanced sessions use separate session objects and a handler.
class EnhancedSessionHandler;
class ExpressionNameReceivedResponse;
class InformationResponse;
class OKResponse;
class SessionBufferCollector;

// Overriding an inherited virtual reuses its slot, whereas a new virtual, or one moved among the
// others, shifts the slots after it. Code built against the old order would then call the wrong
// operation, so derived hubs must be rebuilt with any such change.
class TwoPointFourGHzHub : public Hub {
    Q_OBJECT
public:
    // Carries the same values as the asyncReceiveMsg signal, plus the caller's user pointer. The
    // data comes by reference, so a receiver that needs it after returning should take its own
    // QByteArray.
    typedef void (*MessageCallback)(Hub*, quint32 uid, const QByteArray& data, void* user,
                                    bool expressionV2LatexFormat);
    // The uid comes before the name here, while the matching signals send the name first; mind the
    // order when moving a receiver from one form to the other.
    typedef void (*DeviceNamedCallback)(TwoPointFourGHzHub*, quint32 uid, const QString& name, void* user);

    // In milliseconds, so 6000 is a wait of six seconds. A thread that waits this long while
    // holding the device lock would stall packet handling, which is one reason exchanges run
    // outside it.
    static constexpr int kLongReplyTimeoutMs = 6000;

    TwoPointFourGHzHub(NuvraSystem* system, int hubHandle, quint64 serialNumber, bool connected, int productId);
    ~TwoPointFourGHzHub() override;

    // Overrides of the hub.
    bool isPenPacket(const QByteArray& packet) override;
    // Returns nothing, so it has no way to report a packet of another sort; ask isPenPacket first.
    // All the results come back through the reference parameters.
    void getPenData(const QByteArray& packet, quint8& pen, int& x, int& y, bool& tip, bool& barrel,
                    bool& third) override;
    bool isHubBusy() override;
    bool hasWX7Board() const override;
    bool supportsRegistration() const override;
    int penCount() const override;
    bool isTouchSupported() override;
    bool isEraseSupported() override;
    void setConnected(bool connected) override;
    Type hubType() override;
    int canRegisterVotingDevicesCount() override;
    bool getDeviceCount(Device::Type type, int* count) override;
    bool getExpressionTypeCount(Device::SubType subType, int* count) override;
    bool getDeviceList(Device::Type type, QList<Device*>* list) override;
    bool getCompleteDeviceList(QList<Device*>* list) override;
    bool readRegisteredDevicesLists() override;
    // What a packet means depends on the session state at the time it is handled, so the state
    // must already match the running session when its answers come in.
    void processPacket(const QByteArray& packet) override;
    bool processPinNamingSessionResponse(const QByteArray& packet, quint32& uid, QString& pin) override;
    bool startExpressionEnduserNamingSession(int questionNumber, CharacterType characterType, int maxNameLength,
                                             bool flag, EndUserNameCallback callback, void* user) override;
    bool stopExpressionEndUserNamingSession() override;
    bool setBacklight(quint8 first, quint8 second) override;
    // The address map has 16-bit keys, so only addresses from 0 to 65535 can match an entry,
    // although the parameter is wider.
    quint32 getDeviceId(quint32 address) override;
    bool setHubBusyCallback(HubBusyCallback callback, void* user) override;
    bool setBatteryLowCallback(BatteryLowCallback callback, void* user) override;
    bool startMultichoiceSession(int questionNumber, int options, int responses, DisplayOption display,
                                 TimeUnit unit, int time, TextResponseCallback callback, void* user) override;
    bool startYesNoSession(int questionNumber, bool flag, TimeUnit unit, int time, YesNoCallback callback,
                           void* user) override;
    bool startTrueFalseSession(int questionNumber, bool flag, TimeUnit unit, int time, TrueFalseCallback callback,
                               void* user) override;
    bool startLikertSession(int questionNumber, int scale, TimeUnit unit, int time, LikertCallback callback,
                            void* user) override;
    bool startNumericSession(int questionNumber, const QString& text, int maxResponseSize, TimeUnit unit, int time,
                             TextResponseCallback callback, void* user) override;
    bool startTextSession(int questionNumber, const QString& text, int maxResponseSize, TimeUnit unit, int time,
                          bool mathFlag, TextSessionCallback callback, void* user) override;
    bool startSortInOrderSession(int questionNumber, int options, int responses, DisplayOption display,
                                 TimeUnit unit, int time, TextResponseCallback callback, void* user) override;
    bool startMessageSession(int questionNumber, const QString& text, TimeUnit unit, int time,
                             MessageReadCallback callback, void* user) override;
    bool stopSession() override;
    bool resetHubSession() override;
    int getHubState() override;
    // Not a plain getter: the first call makes the object, under the device lock, and later calls
    // find it in m_enhancedQuestionSession.
    EnhancedQuestionSession* enhancedQuestionSession() override;
    EnhancedGenericSession* getEnhancedGenericSession() override;
    // Both callbacks share the one user pointer, so it must lead to whatever each of them needs,
    // and stay valid for as long as either can still be called.
    bool startAsyncSession(AsyncGetMessageCallback getMessage, AsyncResponseCallback response, void* user) override;
    bool startEnhancedGenericSession(AsyncResponseCallback response, void* user) override;
    bool asyncSendMsg(quint32 uid, const QByteArray& message) override;
    bool sendGenericAsyncMessage(quint32 uid, const QByteArray& message) override;
    void setApplicationFileList(const QList<ApplicationFileInfo>& files) override;
    bool asyncIsReadyToReceive(quint32 uid) override;

    // New virtual operations, in slot order.
    virtual QString name();
    virtual void asEndExpressionRegSession();
    virtual bool getRegistrationInfo(InformationResponse* info);
    virtual bool clearHub(OKResponse* reply);
    virtual bool clearHubOfVotes(OKResponse* reply);
    virtual bool clearHubOfSlates(OKResponse* reply);
    virtual bool clearHubOfBoards(OKResponse* reply);
    virtual bool clearHubOfExpressions(OKResponse* reply);
    virtual bool clearHubOfPenExpressions(OKResponse* reply);
    virtual bool startExpressionRegistrationSession(quint16 count, quint8 option1, quint8 option2,
                                                    RegistrationCode code);
    // The name length is a single byte here but an int in startExpressionEnduserNamingSession. A
    // larger int is cut down without an error when passed on: 300 would arrive as 44 (300 - 256),
    // so check the range before converting.
    virtual bool startNamingExpressionRegistrationSession(quint16 count, quint8 option1, quint8 option2,
                                                          RegistrationCode code, CharacterType characterType,
                                                          bool flag, quint8 maxNameLength);
    virtual bool stopExpressionRegistrationSession();
    virtual bool startVoteRegistrationSession(quint16 count, quint8 option1, quint8 option2, RegistrationCode code);
    virtual bool stopVoteRegistrationSession();
    virtual bool startSlateRegistrationSession(quint16 count, quint8 option1, quint8 option2,
                                               RegistrationCode code);
    virtual bool stopSlateRegistrationSession();
    virtual bool removeNuvraexpression(quint32 uid);
    virtual bool stopRemoveExpressionDeviceSession();
    virtual bool removeNuvravote(quint32 uid);
    virtual bool stopRemoveVoteDeviceSession();
    virtual bool removeNuvraslate(quint32 uid);
    virtual bool stopRemoveSlateDeviceSession();
    virtual bool removePenExpression(quint32 uid);
    virtual bool nameExpression(quint32 uid, const QString& name, ExpressionNameReceivedResponse* reply);
    virtual bool startExpressionNamingSession();
    virtual bool stopExpressionNamingSession();
    // One of the read slots whose result decides whether a cached list counts as fresh. An
    // override should return true only once the list really holds the hub's devices, since true
    // clears the stale flag and later updates then skip the read.
    virtual bool readExpressionList();
    virtual bool readVoteList();
    virtual bool readSlateList();
    virtual bool readPenExpressionList();
    // Has no DeviceList member or update method of its own, unlike the four reads above it.
    virtual bool readVirtualVoteList();
    // For the enhanced session handler, on the event thread.
    virtual void doAsyncResponseCallback(const QByteArray& message, quint32 address);
    virtual bool doSendAndReceive(const QByteArray& command);
    virtual void processAsyncGetMessageRequest(quint32 address, const QByteArray& data);

    // Counts by kind; 0 when the hub does not answer.
    int nuvravoteCount();
    // Since a silent hub also gives 0, a zero is no proof that no devices are registered; do not
    // drop cached devices on the strength of it alone.
    int nuvraexpressionCount();
    int nuvraSlateCount();
    int nuvraBoardCount();
    int penExpressionCount();
    // The cached devices of one list, appended without asking the hub.
    bool readNuvravoteList(QList<Device*>* list) const;
    // Entries already in the caller's list stay, so start with an empty one to get just this kind.
    // For current data call updateExpressionList first and check its result, because this read
    // does not look to the hub.
    bool readNuvraexpressionList(QList<Device*>* list) const;
    bool readNuvraSlateList(QList<Device*>* list) const;
    bool readPenExpressionList(QList<Device*>* list) const;
    // The pointer belongs to the cache, not to the caller. It dangles once the expression list is
    // deleted or replaced, which can happen on another thread, so use it briefly and keep the uid
    // rather than the pointer.
    Device* findExpressionDevice(quint32 uid) const;
    Device* findVoteDevice(quint32 uid) const;
    Device* findSlateDevice(quint32 uid) const;
    Device* findPenExpressionDevice(quint32 uid) const;
    // Read one list again when it is stale; true when nothing had to be read.
    bool updateExpressionList();
    // A true result covers both a list that was still fresh and one just read successfully. After
    // a failed read the list stays stale, so the next call asks the hub again.
    bool updateVoteList();
    bool updateSlateList();
    bool updatePenExpressionList();
    void deleteVoteList();
    // Device pointers handed out earlier from this list are invalid afterwards, and the radio
    // addresses of its devices no longer resolve through the map.
    void deleteExpressionList();
    void deleteSlateList();
    void deletePenExpressionList();
    void deleteDeviceLists();
    static int productIdOf(Device::Type type);
    // Goes against the direction of the map, which is keyed by address. The address comes back
    // through the reference, so use it only when the result is true.
    bool getAddress(quint32 uid, quint32& address);
    bool canStartSession();
    // 0 idle, 1 busy, 2 not connected, 3 no answer.
    int state();
    bool readPenCount();

    bool startNuvravoteNamingSession();
    bool nameNuvravote(quint32 uid, const QString& name);
    bool stopNuvravoteNamingSession();
    bool nameSlate(quint32 uid, const QString& name);
    bool stopSlateNamingSession();
    void setExpressionDeviceNamedCallback(DeviceNamedCallback callback, void* user);
    void setVoteDeviceNamedCallback(DeviceNamedCallback callback, void* user);
    static QString latiniseString(const QString& text);
    // A new one-byte session id.
    int generateEntityId();
    // The answer collector's completion operation.
    void handleBufferCollectionCompleted(quint16 address, quint8 info, QString answer, bool complete);
    // Answer keys: 'A' 1, 'B' 0, any other 2.
    static YesNoResponse translateToYesNoResponse(int key);
    // Expects the character code of the key, not a digit: 'A' (65) gives 1, 'B' (66) gives 0 and
    // 'C' (67) gives 2, but so does the plain number 1, as it is neither letter.
    static TrueFalseResponse translateToTrueFalseResponse(int key);
    // 'A' to 'F' become '1' to '6'.
    static void translateToNumericResponse(QString& answer);
    void processSessionBytePacket(const QByteArray& packet);
    void processSessionSortInOrderPacket(const QByteArray& packet);

signals:
    void expressionDeviceNamed(QString name, quint32 uid);
    // The enum is written with its full scope because moc records parameter types as text, and
    // string-based connections and meta-type lookups compare that text.
    void expressionDeviceRegistered(QString name, quint32 uid, Nuvrasystem::Device::SubType subType);
    void voteDeviceRegistered(QString name, quint32 uid);
    void slateDeviceRegistered(QString name, quint32 uid);
    void voteDeviceNamed(QString name, quint32 uid);
    void slateDeviceNamed(QString name, quint32 uid);
    // The hub travels as a bare pointer. Over a queued connection the slot runs later, so the hub
    // must still exist by then, and the pointer type must be known to Qt's meta-type system.
    void asyncGetMsg(Nuvrasystem::Hub* pHub, quint32 uid, QByteArray deviceData);
    void asyncReceiveMsg(Nuvrasystem::Hub* pHub, quint32 uid, QByteArray msg, bool expressionV2LatexFormat);
    void registrationChanged(Nuvrasystem::Hub* pHub);
    void hubBusy(Nuvrasystem::Hub* pHub, bool bBusy);

protected:
    // Keeps the devices and their freshness together, so that both can be changed under one hold
    // of the device lock and no reader sees new devices with an old flag.
    struct DeviceList {
        QList<Device*> devices;
        // Starts true so that the first update reads the hub instead of taking the empty list for
        // an answer. During a re-read it is true as well, and only a successful read sets it to
        // false.
        bool stale = true;
    };

    // Under the device lock: the cached list's devices leave the address map and are deleted.
    void deleteList(DeviceList& list);
    Device* findIn(const DeviceList& list, quint32 uid) const;
    bool appendCached(const DeviceList& list, QList<Device*>* out) const;
    void setStale(DeviceList& list, bool stale);
    bool isStale(const DeviceList& list) const;
    // Marks the list stale, reads it through its slot, stale = !read.
    bool reRead(DeviceList& list, bool (TwoPointFourGHzHub::*read)());
    // A bool cannot tell apart the four results of state(); use that where a hub that is not
    // connected or does not answer must be treated differently from a busy one.
    bool isBusy();
    bool startRegistration(const QByteArray& command, const RegistrationCode& code, int state);
    bool stopRegistration(int state);
    bool removeDevice(DeviceList& list, quint32 uid);
    bool stopRemoval();
    bool clear(const QByteArray& command, OKResponse* reply);
    bool exchangeStop(const QByteArray& command);
    bool startEnhanced(const QByteArray& command, int sessionState, int version);
    bool sendEnhanced(int sessionState, quint32 uid, const QByteArray& message);
    void postEnhancedPacket(EventType type, const QByteArray& packet);
    // The checks particular to one session kind come in as a callable, so a temporary lambda will
    // do. It is taken by reference and must not be kept beyond the call.
    bool checkSessionStart(int questionNumber, const std::function<bool()>& kindChecks);
    bool checkChoice(int options, int responses);
    bool checkSessionText(const QString& text);
    bool sendSessionStart(const QByteArray& command, int sessionState, int questionNumber);
    void ensureCollector();
    // One classic answer of session kind state (1 to 8) through the kind's
    // callback when stored, else the hub's signal: text for choice, numeric,
    // text and sort answers, value for yes/no, true/false and Likert, valid
    // for text answers. Any other state reports nothing.
    void reportSessionAnswer(int state, quint32 uid, const QString& text, int value, bool valid);
    // After an answered stop of state 19 or 22: queued packets dropped, handler reset.
    void endEnhancedSession(EventType type);
    NuvraSystem* mathSystem() const;

    QList<quint32> m_readyList;   // under m_deviceLock
    AsyncResponseCallback m_messageCallback = nullptr;
    // The session callbacks below have no user pointers of their own, unlike the naming, busy and
    // battery callbacks. Replacing this one while a session runs would hand its callback the wrong
    // data.
    void* m_sessionUserData = nullptr;
    // Maps a 16-bit radio address to a device uid. A QMap holds one value per key, so inserting an
    // address again replaces the earlier uid. Entries must go when their devices are deleted, or
    // packets would resolve to devices that are no longer cached.
    QMap<quint16, quint32> m_addressMap;
    DeviceNamedCallback m_expressionNamedCallback = nullptr;
    void* m_expressionNamedUser = nullptr;
    DeviceNamedCallback m_voteNamedCallback = nullptr;
    void* m_voteNamedUser = nullptr;
    DisplayOption m_multichoiceDisplayOption = DisplayOption_Digits;
    // Null means that answers of this kind go out through the hub's signal instead. The same holds
    // for the other classic answer callbacks, so one left over from an earlier session would keep
    // the signal silent.
    TextResponseCallback m_multichoiceCallback = nullptr;
    YesNoCallback m_yesNoCallback = nullptr;
    TrueFalseCallback m_trueFalseCallback = nullptr;
    LikertCallback m_likertCallback = nullptr;
    TextResponseCallback m_numericCallback = nullptr;
    TextSessionCallback m_textCallback = nullptr;
    TextResponseCallback m_sortInOrderCallback = nullptr;
    MessageReadCallback m_messageReadCallback = nullptr;
    EndUserNameCallback m_endUserNamingCallback = nullptr;
    AsyncGetMessageCallback m_getMessageCallback = nullptr;
    HubBusyCallback m_hubBusyCallback = nullptr;
    void* m_hubBusyUser = nullptr;
    BatteryLowCallback m_batteryLowCallback = nullptr;
    void* m_batteryLowUser = nullptr;
    DeviceList m_expressionList;
    DeviceList m_voteList;
    DeviceList m_slateList;
    DeviceList m_penExpressionList;
    SessionBufferCollector* m_collector = nullptr;
    int m_questionNumber = 0;
    int m_questionCounter = 1;
    // Atomic so that the count can be read on one thread while another stores it, without the
    // device lock. That covers this value alone, not its agreement with any other field.
    std::atomic<int> m_penCount{0};
    std::atomic<bool> m_clearing{false};
    bool m_mathFlag = false;
    EnhancedQuestionSession* m_enhancedQuestionSession = nullptr;   // made on first use, under m_deviceLock
    EnhancedGenericSession* m_enhancedGenericSession = nullptr;     // likewise
    EnhancedSessionHandler* m_sessionHandler = nullptr;
};

} // namespace Nuvrasystem
