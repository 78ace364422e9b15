// The hub of a live session of the cloud lesson service: its learners appear
// as the expression devices of a virtual 2.4 GHz hub, classic questions run
// as polls and remote-control commands arrive as hub signals. It stands on the
// network hub with no device behind it: its address fields are empty, and the
// network hub's packets, central-server PIN and name exchange are replaced by
// the live session's answers.
#pragma once

#include "PresenterClient.h"
#include "PresenterCollab.h"
#include "RemoteControlMessage.h"
#include "VirtualTwoPointFourGHzHub.h"

#include <QMap>
#include <QPointer>
#include <QString>
#include <QTimer>

namespace Nuvrasystem {

// A forward declaration is enough because the class appears here only inside a QPointer; source
// files that call into the session need its full definition.
class QuilletEnhancedQuestionSession;

// Commands come in through the overridden hub interface and live-session events through the public
// slots. The two sides name a learner differently, by number in the interface and by token in the
// slots, so work that crosses over has to go through getSerialForToken or getTokenForSerial.
class Q_DECL_EXPORT VirtualQuilletHub : public VirtualTwoPointFourGHzHub {
    Q_OBJECT
public:
    // A plain function pointer, so a capturing lambda cannot be passed.
    typedef void (*AvailabilityChanged)(void* user);
    // moc records slot parameter types as they are spelled, so a string-based SIGNAL/SLOT
    // connection must match "Learner", not "Quillet::Learner".
    typedef Quillet::Learner Learner;
    typedef Quillet::RemoteControlMessage RemoteControlMessage;

    // Fits in 32 bits (123454321 is below 4294967295), so the narrowing cast in serial() loses
    // nothing for this value.
    static constexpr quint64 kSerial = 123454321;
    static constexpr int kRetryIntervalMs = 10000;
    // Three waits of kRetryIntervalMs add up to 3 x 10000 ms, or 30 seconds.
    static constexpr int kMaxRetries = 3;
    // Images from this size on are uploaded rather than sent inline.
    static constexpr int kInlineImageLimit = 100000;
    // Hub session states of this hub.
    enum State {
        // The values are explicit and have gaps (9, 11 to 18, 21 and 22), so a new state must not
        // renumber the others. They are unrelated to the result of state(): a 2 from there means
        // the hub is not connected, not State_YesNo.
        State_Idle = 0,
        State_Multichoice = 1,
        State_YesNo = 2,
        State_TrueFalse = 3,
        State_Likert = 4,
        State_Numeric = 5,
        State_Text = 6,
        State_SortInOrder = 7,
        State_Message = 8,
        State_Registration = 10,
        State_Async = 19,
        State_EndUserNaming = 20,
        State_Stopping = 23
    };

    // The user and password are given only here; reset takes just a new url and hub name, so other
    // credentials need a new hub.
    VirtualQuilletHub(NuvraSystem* system, int handle, bool connected, int productId, QString url, QString hubName,
                      QString user, QString password, AvailabilityChanged availabilityChanged);
    ~VirtualQuilletHub() override;

    // Set-up and connection.
    void reset(const QString& url, const QString& hubName);
    // Returns nothing, so a caller learns the outcome from initialized().
    void verifyAndInitialize();
    bool startHub();
    bool initialized() const { return m_initialised; }
    // No in-between phase is reported: a caller that waits for set-up has to watch initialized()
    // instead.
    bool initializing() const { return false; }
    // Reads the same flag as asIsZentorServerAvailable, so the two cannot disagree.
    bool isCollabConnected() const { return m_channelConnected; }
    // The live-session channel stands in for the central classroom server.
    bool asIsZentorServerAvailable() override { return m_channelConnected; }
    bool startQuilletSession();
    QString hubName() const { return m_hubName; }
    quint32 serial() const { return quint32(m_serial); }
    // 0 ready, 2 hub not connected (error 3), 3 channel closed (error 4).
    int state();
    QString asGetHubDetails() override;
    // May be null, and a non-null channel can still be closed; check isCollabConnected() as well
    // before relying on it.
    PresenterCollab* channel() const { return m_channel; }
    int retryCount() const { return m_retryCount; }
    // Dereferences the timer without a check, so the timer must have been created before the first
    // call.
    bool retryPending() const { return m_retryTimer->isActive(); }

    // Learners.
    qint32 getSerialForToken(const QString& token);
    // The serial is the key of m_tokens, so this direction is a keyed lookup; finding a serial
    // from a token means searching the values.
    QString getTokenForSerial(qint32 serial) const;

    // Answer translations.
    bool processQuestionResponse(int type, quint32 serial, QString& response, DisplayOption display, bool mathFlag,
                                 int& value, QString& text, int& error);
    static int translateToYesNoResponse(const QString& text, int value);
    static int translateToTrueFalseResponse(const QString& text, int value);
    // Rewrites text in place, so a caller that still needs the raw answer must copy it first.
    static void translateFromNumericResponse(QString& text, bool upperCase);
    static QString getNameLimitChars(int characterType);
    static QByteArray okBytes();

    // Overrides of the hub interface, in its order.
    quint64 serialNumber() override;
    void setConnected(bool connected) override;
    bool isVirtual() override;
    bool isQuilletHub() override;
    bool getDeviceCount(Device::Type type, int* count) override;
    // The list receives raw pointers. Devices given to releaseDevices are freed later, so do not
    // keep these pointers beyond the immediate use.
    bool getDeviceList(Device::Type type, QList<Device*>* list) override;
    PresenterClient* quilletPresenterClient() override;
    void processPacket(const QByteArray& packet) override;
    bool sendQuilletImageCard(const QByteArray& image, bool flag) override;
    bool publishQuilletCollaborationMessage(QString address, QString type, QString data) override;
    void sendQuilletPresenterIsActiveToRemote() override;
    void sendQuilletCurrentLessonToRemote(QString lessonId, QString name) override;
    void sendQuilletCurrentCardToRemote(int card, int total) override;
    // Removal by number from the application's side; onLearnerUnregister is the counterpart that
    // starts from the live session and carries a token.
    void removeQuilletLearner(quint32 uid) override;
    void setQuilletPollImage(const QByteArray& image) override;
    void stopQuilletPoll() override;
    void pauseQuilletPoll() override;
    void resumeQuilletPoll() override;
    QString getQuilletLastError() override;
    void handleAsEvent(EventType type, const QByteArray& data) override;
    // Answers arrive after this returns, so whatever user points to must stay valid until the
    // session has ended.
    bool startMultichoiceSession(int questionId, int numOptions, int numResponses, DisplayOption display,
                                 TimeUnit unit, int time, TextResponseCallback callback, void* user) override;
    bool startYesNoSession(int questionId, bool flag, TimeUnit unit, int time, YesNoCallback callback,
                           void* user) override;
    bool startTrueFalseSession(int questionId, bool flag, TimeUnit unit, int time, TrueFalseCallback callback,
                               void* user) override;
    bool startLikertSession(int questionId, int scale, TimeUnit unit, int time, LikertCallback callback,
                            void* user) override;
    bool startNumericSession(int questionId, const QString& text, int maxResponseSize, TimeUnit unit, int time,
                             TextResponseCallback callback, void* user) override;
    bool startTextSession(int questionId, const QString& text, int maxResponseSize, TimeUnit unit, int time,
                          bool flag, TextSessionCallback callback, void* user) override;
    // Has the same parameters and callback type as startMultichoiceSession, so the compiler cannot
    // catch a mix-up; State_SortInOrder and State_Multichoice tell the two apart.
    bool startSortInOrderSession(int questionId, int numOptions, int numResponses, DisplayOption display,
                                 TimeUnit unit, int time, TextResponseCallback callback, void* user) override;
    bool startMessageSession(int questionId, const QString& text, TimeUnit unit, int time,
                             MessageReadCallback callback, void* user) override;
    // Takes no question id, which works only because one session runs at a time.
    bool stopSession() override;
    // Made on the first call once a channel exists; null with error 4 before.
    EnhancedQuestionSession* enhancedQuestionSession() override;
    bool startExpressionEnduserNamingSession(int questionNumber, CharacterType characterType, int maxNameLength,
                                             bool flag, EndUserNameCallback callback, void* user) override;
    bool stopExpressionEndUserNamingSession() override;
    quint32 getDeviceId(quint32 uid) override;
    bool asGetRegistrationPin(RegistrationCode& code) override;
    // Both callbacks share one user pointer, so they must agree on the type behind it.
    bool startAsyncSession(AsyncGetMessageCallback getMessage, AsyncResponseCallback response, void* user) override;
    bool sendGenericAsyncMessage(quint32 uid, const QByteArray& message) override;
    QString name() override;
    void asEndExpressionRegSession() override;
    bool getRegistrationInfo(InformationResponse* info) override;
    bool clearHub(OKResponse* reply) override;
    bool clearHubOfVotes(OKResponse* reply) override;
    bool clearHubOfSlates(OKResponse* reply) override;
    bool clearHubOfBoards(OKResponse* reply) override;
    bool clearHubOfExpressions(OKResponse* reply) override;
    bool clearHubOfPenExpressions(OKResponse* reply) override;
    bool startExpressionRegistrationSession(quint16 count, quint8 option1, quint8 option2,
                                            RegistrationCode code) override;
    // The name length is a quint8 here but an int in startExpressionEnduserNamingSession; a value
    // above 255 wraps, so 256 would arrive as 0.
    bool startNamingExpressionRegistrationSession(quint16 count, quint8 option1, quint8 option2,
                                                  RegistrationCode code, CharacterType characterType, bool flag,
                                                  quint8 maxNameLength) override;
    bool stopExpressionRegistrationSession() override;
    bool removeNuvraexpression(quint32 uid) override;
    bool nameExpression(quint32 uid, const QString& name, ExpressionNameReceivedResponse* reply) override;
    bool startExpressionNamingSession() override;
    bool stopExpressionNamingSession() override;
    bool readExpressionList() override;
    bool readVoteList() override;
    bool readSlateList() override;
    bool readPenExpressionList() override;
    bool readVirtualVoteList() override;

protected:
    // No generic packets reach this hub.
    void processGenericAsyncPacket(const QByteArray& packet) override;

public slots:
    void onRetryConnection();
    void onDisconnected(bool bClosedForInactivity);
    // Over a queued connection the Learner is copied, which requires the type to be known to Qt's
    // metatype system.
    void onLearnerJoin(Learner learner);
    void onLearnerUnregister(QString userToken);
    // Learner and poll both arrive as strings; getSerialForToken gives the number
    // processQuestionResponse takes, and pollId allows a late answer to be told from one to the
    // current poll.
    void onLearnerPollResponse(QString userToken, QString pollId, int responseTime, QString response);
    void onRemoteControlMessage(RemoteControlMessage message);

private:
    // The checks every classic start makes before its own.
    bool canStartQuestion(int questionId);
    bool idleForStart();
    // Receives no response callback, so each start must keep its own. Four neighbouring arguments
    // are plain ints, so a swapped order compiles; state takes a State value.
    void startPoll(Quillet::PollType::POLL_TYPE poll, Quillet::OrdinalType::ORDINAL_TYPE ordinal, int options,
                   int correct, int questionId, void* user, int state);
    // The naming fields live as long as the hub, so values left behind would carry over into a
    // later registration without naming.
    void clearNamingValues();
    // The image as the channel's pending card image, uploaded when large.
    bool storeCardImage(const QByteArray& image);
    // Takes the devices out of the expression list and releases them later.
    void releaseDevices(const QList<Device*>& devices);
    void connectChannel();
    Device* takeExpressionDevice(quint32 uid);

    QString m_pin;
    bool m_namingRegistration = false;
    CharacterType m_namingCharacterType = CharacterType_Any;
    quint8 m_namingOptions = 0;
    bool m_namingFlag = false;
    quint64 m_serial = kSerial;
    QString m_hubName;
    // Keys are signed while the hub interface uses quint32 ids; the conversion keeps the bits, so
    // 4294967295 and -1 are the same learner.
    QMap<qint32, QString> m_tokens;
    bool m_initialised = false;
    // Kept apart from m_channel, because the channel object can exist while its connection is
    // closed.
    bool m_channelConnected = false;
    QTimer* m_retryTimer = nullptr;
    int m_retryCount = 0;
    // A QPointer turns null when its object is destroyed elsewhere but does not delete it, so
    // ownership has to be settled by a parent or an explicit delete.
    QPointer<PresenterClient> m_presenter;
    QPointer<PresenterCollab> m_channel;
    QPointer<QuilletEnhancedQuestionSession> m_enhancedSession;
    QString m_user;
    QString m_password;
    // Has no initialiser, unlike m_retryTimer, so every constructor must set it before it is read.
    AvailabilityChanged m_availabilityChanged;
};

} // namespace Nuvrasystem
