#include "CollaborationMessageHandler.h"

#include "Lzma.h"
#include "Redact.h"

#include <QDebug>
#include <QJsonDocument>
#include <QJsonParseError>

using Quillet::redacted;

namespace {

// A token or address in a diagnostic line, as a JSON member the filter masks.
QString masked(const char* name, const QString& value)
{
    return redacted(QStringLiteral("\"%1\":\"%2\"").arg(QLatin1String(name), value));
}

bool parse(const QByteArray& bytes, QVariant* value)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError)
        return false;
    *value = document.toVariant();
    return true;
}

bool isText(const QVariant& value)
{
    switch (value.userType()) {
    case QMetaType::QString:
    case QMetaType::Double:
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong:
        return true;
    default:
        return false;
    }
}

QString clientField(const QVariantMap& body, const char* name)
{
    return body.value(QStringLiteral("client")).toMap().value(QLatin1String(name)).toString();
}

} // namespace

CollaborationMessageHandler::CollaborationMessageHandler(QObject* parent) : QObject(parent)
{
    actionTable.insert(QStringLiteral("register"), &CollaborationMessageHandler::actionRegister);
    actionTable.insert(QStringLiteral("unregister"), &CollaborationMessageHandler::actionUnregister);
    typeTable.insert(QStringLiteral("join"), &CollaborationMessageHandler::dataJoin);
    typeTable.insert(QStringLiteral("pollResponse"), &CollaborationMessageHandler::dataPollResponse);
    typeTable.insert(QStringLiteral("questionResponse"), &CollaborationMessageHandler::dataQuestionResponse);
    typeTable.insert(QStringLiteral("questionGet"), &CollaborationMessageHandler::dataGetQuestion);
    for (const char* remote : {"stopSession", "requestLessonInfo", "requestLesson", "presenterActive", "pause",
                               "resume", "lockAll", "unlockAll", "nextCard", "previousCard", "pushCurrentCard",
                               "addImageCard"})
        typeTable.insert(QLatin1String(remote), &CollaborationMessageHandler::dataRemote);
}

void CollaborationMessageHandler::onHandleMessage(QString message)
{
    qDebug().noquote() << "[MessageHandler]" << ('"' + redacted(message) + '"');
    QVariant root;
    if (!parse(message.toUtf8(), &root))
        return;
    const QVariantMap body = root.toMap().value(QStringLiteral("body")).toMap();

    const auto action = body.constFind(QStringLiteral("action"));
    if (action != body.constEnd() && action.value().canConvert<QString>()) {
        const QString name = action.value().toString();
        qDebug().noquote() << "[MessageHandler.ACTION]" << ('"' + name + '"');
        const auto handler = actionTable.constFind(name);
        if (handler != actionTable.constEnd())
            (this->*handler.value())(body);
        return;
    }
    if (!body.contains(QStringLiteral("type")))
        return;
    const QString type = body.value(QStringLiteral("type")).toString();
    qDebug().noquote() << "[MessageHandler.TYPE]" << ('"' + type + '"');
    const QVariant data = getDataValue(body);
    const auto handler = typeTable.constFind(type);
    if (handler != typeTable.constEnd())
        (this->*handler.value())(body, data);
    else
        emit unhandledMessage(body, data);
}

QVariant CollaborationMessageHandler::getDataValue(QVariantMap body)
{
    const QVariant data = body.value(QStringLiteral("data"));
    QString text;
    if (isText(data)) {
        const QString raw = data.toString();
        if (!Lzma::decompress64(raw, &text) && !Lzma::decompress(raw, &text)) {
            qDebug() << "[MessageHandler.Decompressed] FAILED to decompress, forwarding raw string!";
            return raw;
        }
        qDebug().noquote() << "[MessageHandler.Decompressed from String]" << ('"' + redacted(text) + '"');
        QVariant value;
        if (parse(text.toUtf8(), &value) && value.userType() == QMetaType::QVariantMap)
            return value;
        return QVariant();
    }
    if (data.userType() != QMetaType::QVariantList)
        return QVariant();
    const QVariantList list = data.toList();
    if (list.isEmpty())
        return QVariant();
    if (list.first().userType() == QMetaType::QString) {
        bool any = false;
        for (const QVariant& part : list) {
            const QString piece = part.toString();
            QString decoded;
            if (!piece.isEmpty() && Lzma::decompress64(piece, &decoded)) {
                text += decoded;
                any = true;
            }
        }
        if (!any)
            return QVariant();
    } else if (!Lzma::decompress(list, &text)) {
        qDebug() << "[MessageHandler.Decompressed] FAILED to decompress List!";
        return QVariant();
    }
    qDebug().noquote() << "[MessageHandler.Decompressed from List]" << ('"' + redacted(text) + '"');
    QVariant value;
    if (parse(text.toUtf8(), &value))
        return value;
    return text.toUtf8();
}

void CollaborationMessageHandler::actionRegister(QVariantMap body)
{
    if (clientField(body, "type") != QLatin1String("controller"))
        return;
    const QString token = clientField(body, "token");
    qDebug().noquote() << "REGISTER CONTROLLER" << masked("token", token);
    // Remote commands are taken from this controller only, until it leaves.
    controller = token;
    emit controllerRegister(true);
}

void CollaborationMessageHandler::actionUnregister(QVariantMap body)
{
    const QString type = clientField(body, "type");
    const QString token = clientField(body, "token");
    if (type == QLatin1String("user")) {
        qDebug().noquote() << "UNREGISTER" << masked("token", token);
        emit learnerUnregister(token);
    } else if (type == QLatin1String("controller")) {
        if (controller.isEmpty() || token != controller) {
            qDebug() << "[MessageHandler] Unregister of a controller that is not registered dropped";
            return;
        }
        qDebug().noquote() << "UNREGISTER CONTROLLER" << masked("token", token);
        controller.clear();
        emit controllerRegister(false);
    }
}

void CollaborationMessageHandler::dataJoin(QVariantMap body, QVariant data)
{
    const QString from = body.value(QStringLiteral("from")).toString();
    qDebug().noquote() << "JOIN" << masked("from", from);
    const QVariantMap values = data.toMap();
    Learner learner;
    learner.userToken = from;
    learner.userName = values.value(QStringLiteral("userName")).toString();
    learner.deviceType = values.value(QStringLiteral("deviceType")).toString();
    emit learnerJoin(learner);
}

void CollaborationMessageHandler::dataPollResponse(QVariantMap body, QVariant data)
{
    const QString from = body.value(QStringLiteral("from")).toString();
    const QVariantMap values = data.toMap();
    const QVariantMap blob = values.value(QStringLiteral("blob")).toMap();
    const QVariant pick = blob.value(QStringLiteral("pick"));
    QString answer;
    if (pick.userType() == QMetaType::QVariantList || pick.userType() == QMetaType::QStringList) {
        QStringList parts;
        for (const QVariant& element : pick.toList())
            parts.append(QString::fromUtf8(element.toByteArray()));
        answer = parts.join(QLatin1Char(','));
    } else {
        answer = QString::fromUtf8(blob.value(QStringLiteral("input")).toByteArray());
    }
    const int seconds = int(values.value(QStringLiteral("responseTime")).toLongLong() / 1000);
    qDebug().noquote() << "POLL_RESPONSE" << masked("from", from) << ":" << ('"' + answer + '"');
    emit learnerPollResponse(from, values.value(QStringLiteral("pollId")).toString(), seconds, answer);
}

void CollaborationMessageHandler::dataQuestionResponse(QVariantMap body, QVariant data)
{
    const QString from = body.value(QStringLiteral("from")).toString();
    const QVariantMap values = data.toMap();
    QString answer = values.value(QStringLiteral("answer")).toString();
    for (const QVariant& option : values.value(QStringLiteral("optionAnswers")).toList())
        answer += option.toMap().value(QStringLiteral("activityOptionId")).toString();
    const int seconds = int(values.value(QStringLiteral("responseTime")).toLongLong() / 1000);
    qDebug().noquote() << "[DEBUG] RECEIVED RESPONSE FROM DEVICE" << masked("from", from) << "of value:" << answer;
    emit learnerPollResponse(from, values.value(QStringLiteral("questionId")).toString(), seconds, answer);
}

void CollaborationMessageHandler::dataGetQuestion(QVariantMap body, QVariant data)
{
    const QString from = body.value(QStringLiteral("from")).toString();
    const int number = data.toMap().value(QStringLiteral("questionNumber")).toInt();
    qDebug().noquote() << "Learner" << masked("from", from) << "requesting question" << number;
    emit learnerGetQuestion(from, number);
}

void CollaborationMessageHandler::dataRemote(QVariantMap body, QVariant data)
{
    const QString from = body.value(QStringLiteral("from")).toString();
    const QString type = body.value(QStringLiteral("type")).toString();
    if (controller.isEmpty() || from != controller) {
        qDebug().noquote() << "[MessageHandler] Remote command" << ('"' + type + '"')
                           << "from a sender that is not the registered controller dropped";
        return;
    }
    emit remoteControl(RemoteControlMessage(from, type, data));
}
