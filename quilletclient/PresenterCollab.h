// The presenter's side of a live session: the SockJS event bus with its
// registrations and ping, the presenter's publishes (polls, question and image
// cards, remote-control messages, learner removal) and the learners' events.
#pragma once

#include "OrdinalType.h"
#include "PollType.h"
#include "PresenterClient.h"
#include "QuilletExport.h"
#include "RemoteControlMessage.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QVariant>
#include <QVariantMap>

// These two live in the global namespace; declared inside Quillet, the names would mean different
// types and the pointers below would not match.
class CollaborationMessageHandler;
class SockJSConnector;

namespace Quillet {
// Only pointers to these appear here, so a source file that uses their members has to include
// their headers itself.
class QuestionBase;
class QuilletCollabMessage;
} // namespace Quillet

class QUILLET_EXPORT PresenterCollab : public QObject {
    Q_OBJECT
public:
    // The signal signatures name the types as the host writes them.
    typedef Quillet::Learner Learner;
    typedef Quillet::RemoteControlMessage RemoteControlMessage;

    static const int PING_INTERVAL_MS = 60000;
    // Image references longer than this are announced with "heavy".
    static const int HEAVY_REFERENCE_LENGTH = 524288;

    PresenterCollab(QObject* parent, QString serverUrl, QString sessionCode, QString sessionToken,
                    QString userToken);

    void open();
    void open(QStringList protocols);
    void close();

    void publishMessage(QString address, QString type, QString data);
    void publishMessage64(QString address, QString type, QString data);
    // With two strings the first is the type, not the address: publishMessage(a, b) sends a as the
    // type, while publishMessage(a, b, c) takes a as the address.
    void publishMessage(QString type, QString data);
    void publishMessage(QString address, Quillet::QuilletCollabMessage* message);

    void removeLearner(QString deviceId);
    void startPoll(Quillet::PollType::POLL_TYPE pollType, Quillet::OrdinalType::ORDINAL_TYPE ordinalType,
                   int optionCount, int correctCount);
    void stopPoll();
    void pausePoll();
    void resumePoll();
    void sendQuestion(QString address, Quillet::QuestionBase* question);
    void sendQuestion(Quillet::QuestionBase* question);
    void showImageCard(bool announceHeavy);
    void sendHeavy();
    void sendCurrentLessonToRemote(QString lessonId, QString name);
    void sendPresenterIsActiveToRemote();
    void sendCurrentCardToRemote(int currentCard, int totalCards);
    void clearCardImage();
    void sendPing();

    QString currentPollId() const { return pollId; }
    // Hands out the raw pointer, which is null until a connector has been set, so callers must
    // test it.
    SockJSConnector* sockJSConnector() const { return connector; }
    // Reports only whether the timer is running; it says nothing about whether a ping was sent or
    // answered.
    bool pingRunning() const { return pingTimer.isActive(); }

    // The public fields have no setter or change signal, so writing one takes effect only when it
    // is next read.
    QString sessionToken;
    QByteArray cardImage;
    QString cardImageUrl;
    CollaborationMessageHandler* messageHandler = nullptr;

signals:
    void connectionClosed(bool bClosedForInactivity);
    void learnerPollResponse(QString deviceId, QString pollId, int responseTime, QString answer);
    // Passed by value, so a queued connection copies the learner and needs the type to be known to
    // Qt's meta-type system.
    void learnerJoin(Learner learner);
    void learnerUnregister(QString deviceId);
    void controllerRegister(bool isRegister);
    void remoteControl(RemoteControlMessage signal);
    void unhandledMessage(QVariantMap jsonMessage, QVariant data);

protected slots:
    void onConnected();
    void onClosed(bool bClosedForInactivity);
    void onPingTimer();

protected:
    Quillet::QuestionBase* createPollQuestion(Quillet::PollType::POLL_TYPE pollType,
                                              Quillet::OrdinalType::ORDINAL_TYPE ordinalType, int optionCount,
                                              int correctCount);
    QString getCardImageRef(bool css);
    QString fullAddress(const QString& address) const;

    // Held by value, so destroying this object also stops the timer.
    QTimer pingTimer;
    QString serverUrl;
    QString sessionCode;
    QString userToken;
    QString pollId;
    SockJSConnector* connector = nullptr;
};
