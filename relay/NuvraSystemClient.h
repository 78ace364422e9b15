// The relay's client of the response-system library: follows the hubs,
// counts pens, touches and erasers, switches their report modes, filters
// the board's reports to the client's window, and runs classic and
// enhanced questions, registration and naming on the response hub.
#pragma once

#include "INuvraRelayClient.h"
#include "Hub.h"
#include "TrueFalseQuestion.h"
#include "YesNoQuestion.h"

#include <QBitArray>
#include <QHash>
#include <QPoint>
#include <QPointer>
#include <QRect>

#include <functional>
#include <mutex>

// Forward declarations are enough here because the header uses these classes only through
// pointers, QPointer and references; code that calls into them needs the full definitions. Hub.h,
// YesNoQuestion.h and TrueFalseQuestion.h are included in full because the slots name types nested
// in those classes, such as Hub::PenEvent, which a forward declaration cannot supply.
class NuvraSystemClientHelper;
class NuvraSystemFacade;
class RelayIntelligenceManager;
class QThread;

namespace Nuvrasystem {
class EnhancedQuestion;
class EnhancedQuestionSession;
class NuvraSystem;
class NuvrahubExpressionNamingSession;
class NuvrahubRegistrationSession;
}

// The request methods return void, so results travel back as signals, and a caller connects to
// those before asking. In the other direction the library's events enter through the public slots.
// Classic answers arrive on the thread that raised them, which is why the question state has a
// mutex, while enhanced sessions are addressed by a 32-bit key instead of a pointer.
class NuvraSystemClient : public INuvraRelayClient {
    Q_OBJECT
public:
    // Per-pen state covers every 4-bit pen number.
    static const int PenSlots = 16;

    // system: the library's singleton unless a test gives its own.
    explicit NuvraSystemClient(Nuvrasystem::NuvraSystem* system = nullptr);
    ~NuvraSystemClient() override;

    // Milliseconds since the epoch for the report filter; an empty function
    // restores the system clock.
    static void setClock(std::function<qint64()> clock);

    void getPenAndTouchCount() override;
    void getErasesCount() override;
    void getHubCount() override;
    void getRegisteredDeviceList() override;
    // The pen number is taken here, yet the class stores a single flag, m_pensPrivate, so privacy
    // is not remembered per pen.
    void setPenPrivate(bool isPrivate, int penId) override;
    void setTouchPrivate(bool isPrivate) override;
    void setErasePrivate(bool isPrivate);
    void setScreenSize(int width, int height) override;
    // Stored as a QRect, whose right and bottom edges are inclusive: x 100 with width 50 covers
    // 100 to 149. Until a position is set the rectangle is null and contains no point.
    void setWindowPosition(int x, int y, int width, int height) override;
    void startQuestion(NuvraRelayQuestionType type, QuestionData data) override;
    void stopQuestion() override;
    void getAllCapabilities() override;
    void getBoardCapabilities() override;
    void getQuestionCapabilities() override;
    void setCapabilityReportMode(int mode) override;
    void getCapabilities() override;
    void setRelayIntelligence(bool enabled) override;
    void setRelayFocus(bool focus) override;
    void keepAlive() override;
    void focusChanged(bool focus);
    void setNumConnections(int n);
    // Being const, it leaves the members as they are despite its name; the caller gets the
    // capabilities as the return value.
    QuestionCapabilities updateQuestionCapabilities() const;

    // Hub control, registration and naming on the response hub.
    void changeBacklight(int first, int second);
    void resetHubSession();
    void getHubState();
    void clearExpressions();
    void startRegistration(int count, int option1, int option2, const QString& code, int characterType,
                           int forceLength, int maxNameLength);
    void stopRegistration();
    // The last two ints come in the opposite order to startRegistration, which takes forceLength
    // before maxNameLength. The compiler accepts them swapped, so check the order at each call.
    void startStudentNamingSession(int questionId, char characterType, int maxNameLength, int forceLength);
    void startTeacherNamingSession();
    void nameExpression(quint32 uid, const QString& name);
    void startExpressionNamingSession();
    void stopExpressionNamingSession();
    void stopExpressionEndUserNamingSession();
    void removeNuvraDevice(quint32 uid, unsigned char type);

    // Enhanced sessions, by key.
    void nuvraExpressionStartEnhanced(unsigned char start);
    void nuvraExpressionSessionParameters(quint32 key, quint32 uid, int count, int start, bool navigation,
                                          const QBitArray& questions, int last);
    // Neighbouring bools and ints convert to each other silently, so a shifted argument still
    // compiles. The signature equals that of nuvraExpressionSortInOrderQuestion, so calling the
    // wrong one of the two is not caught either.
    void nuvraExpressionMultiChoiceQuestion(quint32 key, quint32 uid, int number, const QString& text, bool show,
                                            bool bit2, bool bit1, int options, int responses, int display,
                                            const QString& correct);
    void nuvraExpressionSortInOrderQuestion(quint32 key, quint32 uid, int number, const QString& text, bool show,
                                            bool bit2, bool bit1, int options, int responses, int display,
                                            const QString& correct);
    // The correct answer is an int here, as for true/false and Likert questions, whereas multiple
    // choice, sorting, numeric and text questions take it as a string.
    void nuvraExpressionYesNoDontKnowQuestion(quint32 key, quint32 uid, int number, const QString& text,
                                              bool show, bool bit2, bool bit1, bool dontKnow, int correct);
    void nuvraExpressionTrueFalseDontKnowQuestion(quint32 key, quint32 uid, int number, const QString& text,
                                                  bool show, bool bit2, bool bit1, bool dontKnow, int correct);
    void nuvraExpressionLikertQuestion(quint32 key, quint32 uid, int number, const QString& text, bool show,
                                       bool bit2, bool bit1, int scale, int correct);
    void nuvraExpressionNumericQuestion(quint32 key, quint32 uid, int number, const QString& text, bool show,
                                        bool bit2, bool bit1, int maxSize, const QString& correct);
    void nuvraExpressionTextQuestion(quint32 key, quint32 uid, int number, const QString& text, bool show,
                                     bool bit2, bool bit1, int maxSize, const QString& correct, bool math);
    void nuvraExpressionMessage(quint32 key, quint32 uid, int flags, const QString& text);
    void nuvraExpressionPopup(quint32 key, quint32 uid, bool dismissable, const QString& text);
    void nuvraExpressionNoMoreQuestions(quint32 key, quint32 uid, const QString& text);

    quint32 addSessionKey(Nuvrasystem::EnhancedQuestionSession* session);
    bool deleteSessionKey(Nuvrasystem::EnhancedQuestionSession* session);
    Nuvrasystem::EnhancedQuestionSession* getSessionIDFromKey(quint32 key) const;
    // The table is indexed by key, so finding a key from its session means searching the values,
    // not a direct lookup.
    quint32 getSessionKeyFromID(Nuvrasystem::EnhancedQuestionSession* session) const;

    // The answer texts of classic questions.
    static QString yesNoText(int response);
    static QString trueFalseText(int response);

    // Gives null before a response hub is chosen and again once that hub is deleted, because
    // QPointer clears itself. Check the result at each use instead of storing it.
    Nuvrasystem::Hub* responseHub() const { return m_responseHub; }
    RelayIntelligenceManager* intelligenceManager() const { return m_intelligenceManager; }

signals:
    // As with any signal, moc generates the body, and that body is what satisfies the virtual
    // function of the interface; do not define it by hand.
    void penAndTouchCount(int pens, int touches) override;
    void erasesCount(int erases) override;
    void hubConnected() override;
    void boardDisconnected(int pens, int touches) override;
    void hubCount(int hubs) override;
    void pen(PenData data) override;
    void touch(QList<TouchData> touchData) override;
    void eraser(QList<EraserData> eraserData) override;
    void questionSession(bool inProgress) override;
    // The answer is always text, so yes/no, true/false and Likert values must be converted before
    // emitting. No session key is carried, so a listener can tell answers apart only by uid and
    // id.
    void questionResponse(quint32 uid, int id, QString response, QString name) override;
    void questionDevices(QList<QuestionDevice> devices) override;
    void allCapabilities(int pens, int touches, QuestionCapabilities questionCaps) override;
    void boardCapabilities(int pens, int touches) override;
    void questionCapabilities(QuestionCapabilities questionCaps) override;
    void queryCapabilities() override;
    void error(NuvraRelayErrorType type) override;
    void information(NuvraRelayInformationType type) override;

public slots:
    void onHubConnected(Nuvrasystem::Hub* hub);
    void onHubDisconnected(Nuvrasystem::Hub* hub);
    void onIntelligenceManagerReportMode(BoardReportType type);
    void onClientUnresponsive();
    // The id is a quint8 and can reach 255, while the per-pen arrays hold PenSlots entries, so
    // only 0 to 15 may be used as an index.
    void onPenEventReceived(Nuvrasystem::Hub* hub, Nuvrasystem::Hub::PenEvent penEvent, quint8 id, int x_val,
                            int y_val, bool tip, bool barrel);
    void onTouchEventReceived(Nuvrasystem::Hub* hub, QList<Nuvrasystem::Hub::TouchInfo> touchEvent);
    void onEraserEventReceived(Nuvrasystem::Hub* hub, QList<Nuvrasystem::Hub::EraserInfo> eraserEvent);

    // Answers of classic questions, on the thread that raised them.
    void stringResponseReceived(Nuvrasystem::Hub* hub, quint32 uid, int questionId, QString response);
    void yesNoReceived(Nuvrasystem::Hub* hub, quint32 uid, int questionId, Nuvrasystem::Hub::YesNoResponse r);
    void trueFalseReceived(Nuvrasystem::Hub* hub, quint32 uid, int questionId,
                           Nuvrasystem::Hub::TrueFalseResponse r);
    void likertScaleReceived(Nuvrasystem::Hub* hub, quint32 uid, int questionId, int value);

    void expressionDeviceRegistered(QString name, quint32 uid, Nuvrasystem::Device::SubType subType);
    void handleEndUserNamingSessionResponse(Nuvrasystem::Hub* hub, quint32 uid, int questionId, QString name);
    void handleExpressionDeviceNamed(QString name, quint32 uid);

    void handleGetSessionParameters(Nuvrasystem::EnhancedQuestionSession* session, quint32 uid, int locale);
    void handleGetQuestion(Nuvrasystem::EnhancedQuestionSession* session, quint32 uid, int question);
    void handleMultichoiceAnswer(Nuvrasystem::EnhancedQuestionSession* session, quint32 uid, int question, QString answer);
    void handleYesNoAnswer(Nuvrasystem::EnhancedQuestionSession* session, quint32 uid, int question,
                           Nuvrasystem::YesNoQuestion::Answer answer);
    void handleTrueFalseAnswer(Nuvrasystem::EnhancedQuestionSession* session, quint32 uid, int question,
                               Nuvrasystem::TrueFalseQuestion::Answer answer);
    void handleLikertAnswer(Nuvrasystem::EnhancedQuestionSession* session, quint32 uid, int question, int value);
    void handleNumericAnswer(Nuvrasystem::EnhancedQuestionSession* session, quint32 uid, int question, QString answer);
    // The valid flag has no counterpart in questionResponse, so a listener to that signal cannot
    // see it.
    void handleTextAnswer(Nuvrasystem::EnhancedQuestionSession* session, quint32 uid, int question, QString answer, bool valid);
    void handleSortInOrderAnswer(Nuvrasystem::EnhancedQuestionSession* session, quint32 uid, int question, QString answer);
    void handleDeviceShutDown(Nuvrasystem::EnhancedQuestionSession* session, quint32 uid);

private:
    QList<Nuvrasystem::Hub*> hubList() const;
    bool scrivoRunning() const;
    void addDevicesOf(Nuvrasystem::Hub* hub);
    void processResponse(quint32 uid);
    void answer(quint32 uid, int questionId, const QString& text);
    void reopenRegistration();
    void closeRegistration();
    // One method serves both directions, so a slot added for connecting belongs in the
    // disconnecting half too; a missed one would keep receiving answers from the old session.
    void connectEnhanced(Nuvrasystem::EnhancedQuestionSession* session, bool on);
    // Passing by reference keeps a derived record whole, where passing by value would slice it
    // down to EnhancedQuestion.
    void sendQuestion(quint32 key, quint32 uid, const Nuvrasystem::EnhancedQuestion& record);
    // Screen point of a hub point; true when it lies in the window.
    bool mapToWindow(int x, int y, int* sx, int* sy) const;
    void handBack();
    // One body serves touches and erasers. The active points, outside ids and last time are
    // references, so the caller's state carries over from one report to the next; the touch
    // members and the eraser members have matching types. A template needs its definition visible
    // wherever it is instantiated.
    template <typename Info, typename Data>
    bool filterContacts(const QList<Info>& infos, QHash<int, QPoint>& active, QList<int>& outside,
                        qint64& lastTime, bool isTouch, QList<Data>* out);

    // Qt requires a QThread to have finished before the object is destroyed.
    QThread* m_watcherThread = nullptr;
    Nuvrasystem::NuvraSystem* m_system = nullptr;
    NuvraSystemFacade* m_facade = nullptr;
    int m_screenWidth = 0;
    int m_screenHeight = 0;
    QRect m_windowRect;
    QHash<quint32, QString> m_deviceNames;
    QHash<quint32, QString> m_awaitedDevices;   // under m_mutex
    bool m_questionInProgress = false;         // under m_mutex
    bool m_acceptingResponses = false;         // under m_mutex
    bool m_pensPrivate = false;
    bool m_penDown[PenSlots] = {};
    // Slots start at (0, 0), which is also a real position, so the point alone cannot show that a
    // pen has not been seen.
    QPoint m_lastPenPosition[PenSlots];
    // Zero means the epoch. Measured from it, the system clock gives an elapsed time far above the
    // largest int, 2147483647 ms or about 25 days, so an unused slot looks long idle against any
    // int interval.
    qint64 m_lastPenTime[PenSlots] = {};
    // Not recursive: a thread that holds it must not lock it again, so take care when emitting
    // under the lock, as a directly connected slot may call back in. The timed type also allows an
    // attempt that gives up after a wait.
    std::timed_mutex m_mutex;
    bool m_touchPrivate = false;
    QHash<int, QPoint> m_activeTouches;
    qint64 m_lastTouchTime = 0;
    QList<int> m_outsideTouches;
    bool m_erasePrivate = false;
    QHash<int, QPoint> m_activeErasers;
    qint64 m_lastEraserTime = 0;
    QList<int> m_outsideErasers;
    int m_throttleInterval = 0;
    int m_throttleDistance = 0;
    int m_capabilityReportMode = 0;
    RelayIntelligenceManager* m_intelligenceManager = nullptr;
    NuvraSystemClientHelper* m_watcher = nullptr;
    // The values are plain 64-bit numbers, so unlike a QPointer an entry does not become null when
    // its session is deleted. It has to be removed through deleteSessionKey, or the key would lead
    // to a dead session.
    QHash<quint32, quint64> m_sessionKeys;
    QPointer<Nuvrasystem::EnhancedQuestionSession> m_enhancedSession;
    Nuvrasystem::NuvrahubRegistrationSession* m_registrationSession = nullptr;
    Nuvrasystem::NuvrahubExpressionNamingSession* m_namingSession = nullptr;
    QPointer<Nuvrasystem::Hub> m_responseHub;
    int m_registrationTarget = 0;
    int m_registeredCount = 0;
    int m_numConnections = 0;
    // Every hub seen, to drop the ones the library deletes.
    QHash<Nuvrasystem::Hub*, QPointer<Nuvrasystem::Hub>> m_knownHubs;
};
