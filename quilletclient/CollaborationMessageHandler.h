// Incoming side of the live session's event bus: parses each message,
// unpacks its data and dispatches it by the body's action or type.
#pragma once

#include "PresenterClient.h"
#include "QuilletExport.h"
#include "RemoteControlMessage.h"

#include <QMap>
#include <QObject>
#include <QString>
#include <QVariant>
#include <QVariantMap>

class QUILLET_EXPORT CollaborationMessageHandler : public QObject {
    Q_OBJECT
public:
    // The signal signatures name the types as the host writes them.
    typedef Quillet::Learner Learner;
    typedef Quillet::RemoteControlMessage RemoteControlMessage;

    explicit CollaborationMessageHandler(QObject* parent);

    // The unpacked data value of a body: a map, another parsed value, the raw
    // text when it could not be decompressed, or invalid.
    QVariant getDataValue(QVariantMap body);

    // The remote-control device whose commands are acted on; empty when none
    // has registered.
    QString controllerToken() const { return controller; }

signals:
    void learnerPollResponse(QString deviceId, QString pollId, int responseTime, QString answer);
    void learnerJoin(Learner learner);
    void learnerUnregister(QString deviceId);
    void controllerRegister(bool isRegister);
    void remoteControl(RemoteControlMessage Signal);
    void unhandledMessage(QVariantMap jsonMessage, QVariant data);
    void learnerGetQuestion(QString id, int questionId);

protected slots:
    // Connected by the live session channel to its connector.
    void onHandleMessage(QString message);
    friend class PresenterCollab;

protected:
    void actionRegister(QVariantMap body);
    void actionUnregister(QVariantMap body);
    void dataJoin(QVariantMap body, QVariant data);
    void dataPollResponse(QVariantMap body, QVariant data);
    void dataQuestionResponse(QVariantMap body, QVariant data);
    void dataGetQuestion(QVariantMap body, QVariant data);
    void dataRemote(QVariantMap body, QVariant data);

private:
    typedef void (CollaborationMessageHandler::*ActionHandler)(QVariantMap);
    typedef void (CollaborationMessageHandler::*TypeHandler)(QVariantMap, QVariant);
    QMap<QString, ActionHandler> actionTable;
    QMap<QString, TypeHandler> typeTable;
    QString controller;
};
