// Between the relay server and the hub client: every received text becomes
// one call of the client, every signal of the client one published packet,
// and a keep-alive packet goes out every 5 s.
#pragma once

#include "INuvraRelayClient.h"
#include "RelayTypes.h"

#include <QList>
#include <QObject>
#include <QString>

class NuvraRelayServer;
class NuvraSystemClient;
class QTimer;
struct RelayCommand;

class NuvraRelayListener : public QObject {
    Q_OBJECT
public:
    // Milliseconds, the unit QTimer takes: 5000 is the 5 s of the keep-alive packet.
    static const int KeepAliveMs = 5000;

    // client: made by the factory unless a test gives its own (taken over).
    explicit NuvraRelayListener(NuvraRelayServer* server, QObject* parent = nullptr,
                                INuvraRelayClient* client = nullptr);
    ~NuvraRelayListener() override;

    void getNuvraRelayClient(NuvraRelayClientType type);
    INuvraRelayClient* getClient() { return nullptr; }
    INuvraRelayClient* client() const { return m_client; }

    bool isResponsesReady();
    void resetResponses();
    void combineResponseQuestionCapabilities(const QuestionCapabilities& capabilities);
    // Static and given const references, so it can neither read m_capabilities nor change its
    // arguments; the result comes back by value.
    static QuestionCapabilities combined(const QuestionCapabilities& a, const QuestionCapabilities& b);

signals:
    void relayMessageReceived(QString packet);

public slots:
    void onRelayMessageReceived(QString packet);
    void onSetNumConnections(int numConnections);
    void onKeepAlive();
    void onQueryCapabilities();

    void onPenAndTouchCount(int pens, int touches);
    void onErasesCount(int erases);
    // NuvraSystemClient signals this for a real hub with neither pens nor touch; a board is
    // announced through its pen, touch and eraser counts instead.
    void onHubConnected();
    // Carries the counts of the board that left, not the totals that remain.
    void onBoardDisconnected(int pens, int touches);
    void onHubCount(int hubs);
    void onPen(PenData data);
    void onTouch(QList<TouchData> data);
    void onEraser(QList<EraserData> data);
    void onGetSessionParameters(quint32 key, quint32 uid, int locale);
    void onGetQuestion(quint32 key, quint32 uid, int question);
    void onMultichoiceAnswer(quint32 key, quint32 uid, int question, QString answer);
    // The answer is the library's enum value as a number, while onQuestionResponse gets words such
    // as "Yes" for the same kind of question.
    void onYesNoAnswer(quint32 key, quint32 uid, int question, int answer);
    void onTrueFalseAnswer(quint32 key, quint32 uid, int question, int answer);
    void onLikertAnswer(quint32 key, quint32 uid, int question, int answer);
    void onNumericAnswer(quint32 key, quint32 uid, int question, QString answer);
    void onTextAnswer(quint32 key, quint32 uid, int question, QString answer, bool valid);
    void onSortInOrderAnswer(quint32 key, quint32 uid, int question, QString answer);
    void onDeviceShutDown(quint32 key, quint32 uid);
    void onHubState(quint32 state);
    // Key 0 means that no enhanced session is open, after a stop as well as after a failed start.
    void onEnhancedSessionID(quint32 key);
    // 1 when the hub accepted the reset, 0 when it refused.
    void onResetHubSessionResult(quint32 result);
    // The number of devices registered in the session; 0 also stands for a registration that never
    // opened, as with a two-character code.
    void onRegistrationComplete(quint32 registered);
    void onNamingSessionStatus(quint32 status);
    void onExpressionName(quint32 uid, QString name);
    // registered is a running count that includes this device: the third one arrives with 3.
    void onExpressionDeviceRegistered(QString name, quint32 uid, quint32 subType, quint32 registered);
    void onRemoveNuvraDevice(quint32 uid, unsigned char type, bool removed);
    // True once the hub has started a question, false after a stop or after the last awaited
    // device has answered.
    void onQuestionSession(bool inProgress);
    void onQuestionResponse(quint32 uid, int id, QString response, QString name);
    void onQuestionDevices(QList<QuestionDevice> devices);
    void onAllCapabilities(int pens, int touches, QuestionCapabilities capabilities);
    void onBoardCapabilities(int pens, int touches);
    void onQuestionCapabilities(QuestionCapabilities capabilities);
    void onError(NuvraRelayErrorType type);
    void onInformation(NuvraRelayInformationType type);

private:
    void connectClient();
    void dispatch(const RelayCommand& command);
    void publish(const QString& packet);

    NuvraRelayServer* m_server;
    INuvraRelayClient* m_client = nullptr;
    int m_responses = 0;
    int m_hubCount = 0;
    QList<QuestionDevice> m_devices;
    QuestionCapabilities m_capabilities;
    int m_pens = 0;
    int m_touches = 0;
    QTimer* m_keepAliveTimer = nullptr;
};
