// The relay's side towards the hubs as the listener sees it. The seventeen
// event operations from penAndTouchCount on are signals of the
// implementation; the eighteen send... signals are the interface's own.
#pragma once

#include "RelayTypes.h"

#include <QList>
#include <QObject>
#include <QString>

// Requests go in through the operations up to keepAlive(), and everything that comes back leaves
// as a signal, since no operation returns a value. The QObject base also supplies the virtual
// destructor through which the listener deletes its client.
class INuvraRelayClient : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    virtual void getPenAndTouchCount() = 0;
    virtual void getErasesCount() = 0;
    virtual void getHubCount() = 0;
    virtual void getRegisteredDeviceList() = 0;
    virtual void setPenPrivate(bool isPrivate, int penId) = 0;
    virtual void setTouchPrivate(bool isPrivate) = 0;
    virtual void setScreenSize(int width, int height) = 0;
    virtual void setWindowPosition(int x, int y, int width, int height) = 0;
    // The fields of data that a question type does not use are passed as 0 or false by the
    // listener.
    virtual void startQuestion(NuvraRelayQuestionType type, QuestionData data) = 0;
    virtual void stopQuestion() = 0;
    virtual void getAllCapabilities() = 0;
    virtual void getBoardCapabilities() = 0;
    virtual void getQuestionCapabilities() = 0;
    virtual void setCapabilityReportMode(int mode) = 0;
    virtual void getCapabilities() = 0;
    virtual void setRelayIntelligence(bool enabled) = 0;
    virtual void setRelayFocus(bool focus) = 0;
    virtual void keepAlive() = 0;
    // An implementation must redeclare these operations under signals with exactly these parameter
    // types. The listener connects to them by name, so a mismatch still compiles and fails only
    // when the connection is made.
    virtual void penAndTouchCount(int pens, int touches) = 0;
    virtual void erasesCount(int erases) = 0;
    virtual void hubConnected() = 0;
    virtual void boardDisconnected(int pens, int touches) = 0;
    virtual void hubCount(int hubs) = 0;
    virtual void pen(PenData data) = 0;
    virtual void touch(QList<TouchData> touchData) = 0;
    virtual void eraser(QList<EraserData> eraserData) = 0;
    virtual void questionSession(bool inProgress) = 0;
    // The order here is response and then name, both strings, so swapping them would go unnoticed
    // by the compiler.
    virtual void questionResponse(quint32 uid, int id, QString response, QString name) = 0;
    virtual void questionDevices(QList<QuestionDevice> devices) = 0;
    virtual void allCapabilities(int pens, int touches, QuestionCapabilities questionCaps) = 0;
    virtual void boardCapabilities(int pens, int touches) = 0;
    virtual void questionCapabilities(QuestionCapabilities questionCaps) = 0;
    // This event asks instead of telling: the listener reacts by calling getCapabilities() and
    // publishes nothing itself.
    virtual void queryCapabilities() = 0;
    virtual void error(NuvraRelayErrorType type) = 0;
    virtual void information(NuvraRelayInformationType type) = 0;

signals:
    // These signals are generated by moc for this class, so an implementation emits them and does
    // not declare them again. Wherever both appear, the session key comes before the uid; the two
    // share a type, so only the order tells them apart.
    void sendGetSessionParameters(quint32 sessionKey, quint32 uid, int locale);
    void sendGetQuestion(quint32 sessionKey, quint32 uid, int question);
    void sendMultichoiceAnswer(quint32 sessionKey, quint32 uid, int question, QString answer);
    void sendYesNoAnswer(quint32 sessionKey, quint32 uid, int question, int answer);
    void sendTrueFalseAnswer(quint32 sessionKey, quint32 uid, int question, int answer);
    void sendLikertAnswer(quint32 sessionKey, quint32 uid, int question, int answer);
    void sendNumericAnswer(quint32 sessionKey, quint32 uid, int question, QString answer);
    void sendTextAnswer(quint32 sessionKey, quint32 uid, int question, QString answer, bool valid);
    void sendSortInOrderAnswer(quint32 sessionKey, quint32 uid, int question, QString answer);
    void sendDeviceShutDown(quint32 sessionKey, quint32 uid);
    void sendHubState(quint32 state);
    void sendEnhancedSessionID(quint32 sessionKey);
    void sendResetHubSessionResult(quint32 result);
    void sendRegistrationComplete(quint32 registered);
    void sendNamingSessionStatus(quint32 status);
    void updateExpressionName(quint32 uid, QString name);
    void sendExpressionDeviceRegistered(QString name, quint32 uid, quint32 subType, quint32 registered);
    void sendRemoveNuvraDevice(quint32 uid, unsigned char type, bool removed);
};

// Makes the client the listener drives.
class INuvraRelayClientFactory {
public:
    // Lets a factory be deleted through this interface.
    virtual ~INuvraRelayClientFactory() = default;
    // A new client that the caller owns.
    virtual INuvraRelayClient* getClient() = 0;
};
