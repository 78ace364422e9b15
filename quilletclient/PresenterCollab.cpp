/*
 * Runs the presenter's side of a live session over a SockJS socket: it registers the session's
 * addresses, publishes polls, cards and remote-control state, and relays what comes in. A text
 * payload goes through publishMessage, which compresses it and fills a frame template, while a
 * question travels as a serialized JSON body. Incoming frames pass from the connector to the
 * message handler, whose signals are forwarded to this object. Call open first and wait for
 * onConnected, because text messages published earlier are dropped. Poll and card calls share
 * pollId and the pending card image, so set the image before the call that uses it.
 */
#include "PresenterCollab.h"

#include "Card.h"
#include "CollaborationMessageHandler.h"
#include "JsonSerializer.h"
#include "Lzma.h"
#include "MessageTemplates.h"
#include "QuestionMathFormula.h"
#include "QuestionMultiChoice.h"
#include "QuestionNumeric.h"
#include "QuestionScale.h"
#include "QuestionSort.h"
#include "QuestionText.h"
#include "QuestionYesNo.h"
#include "QuilletCollabMessage.h"
#include "Redact.h"
#include "SockJSConnector.h"

#include <QDebug>
#include <QUuid>

using Quillet::MessageTemplates;
using Quillet::OrdinalType;
using Quillet::PollType;

namespace {

const char kNotConnected[] = "[PresenterCollab] SockJS socket not connected!";
// Fixed start time of the legacy poll form.
const QString kLegacyStartTime = QStringLiteral("1395358151638");

} // namespace

// Only wires the objects together; nothing connects until open is called, and the ping timer gets
// its interval here but is first started in onConnected.
PresenterCollab::PresenterCollab(QObject* parent, QString serverUrl_, QString sessionCode_, QString sessionToken_,
                                 QString userToken_)
    : QObject(parent),
      sessionToken(std::move(sessionToken_)),
      serverUrl(std::move(serverUrl_)),
      sessionCode(std::move(sessionCode_)),
      userToken(std::move(userToken_))
{
    connector = new SockJSConnector(this);
    connect(connector, &SockJSConnector::connected, this, &PresenterCollab::onConnected);
    connect(connector, &SockJSConnector::closed, this, &PresenterCollab::onClosed);
    messageHandler = new CollaborationMessageHandler(this);
    connect(connector, &SockJSConnector::sockJSMessage, messageHandler, &CollaborationMessageHandler::onHandleMessage);
    connect(messageHandler, &CollaborationMessageHandler::learnerPollResponse, this,
            &PresenterCollab::learnerPollResponse);
    connect(messageHandler, &CollaborationMessageHandler::learnerJoin, this, &PresenterCollab::learnerJoin);
    connect(messageHandler, &CollaborationMessageHandler::learnerUnregister, this,
            &PresenterCollab::learnerUnregister);
    connect(messageHandler, &CollaborationMessageHandler::controllerRegister, this,
            &PresenterCollab::controllerRegister);
    connect(messageHandler, &CollaborationMessageHandler::remoteControl, this, &PresenterCollab::remoteControl);
    connect(messageHandler, &CollaborationMessageHandler::unhandledMessage, this,
            &PresenterCollab::unhandledMessage);
    pingTimer.setInterval(PING_INTERVAL_MS);
    connect(&pingTimer, &QTimer::timeout, this, &PresenterCollab::onPingTimer);
}

void PresenterCollab::open()
{
    qDebug().noquote() << "Connecting to collaboration server (default):" << ('"' + serverUrl + '"');
    connector->open(QUrl(serverUrl), SockJSConnector::GetDefaultProtocols());
}

void PresenterCollab::open(QStringList protocols)
{
    qDebug().noquote() << "Connecting to collaboration server:" << ('"' + serverUrl + '"')
                       << ("[" + protocols.join(QStringLiteral(", ")) + "]");
    connector->open(QUrl(serverUrl), SockJSConnector::GetProtocolsFromStrings(protocols));
}

// The disconnect message has to go out before the connector closes, since publishMessage drops its
// data once bConnected is false. On a socket that is already down, this just stops the timer.
void PresenterCollab::close()
{
    publishMessage(sessionToken, QStringLiteral("disconnect"), QStringLiteral("\"\""));
    pingTimer.stop();
    if (connector->bConnected)
        connector->close();
}

// Registers three nested addresses, so that messages to the session, to its presenters or to this
// one presenter arrive here. For session token "abc" and user token "u1" they are "abc",
// "abc.presenter" and "abc.presenter.u1". Registration runs on every connected signal, so a
// reopened socket is registered again.
void PresenterCollab::onConnected()
{
    for (const QString& address : {sessionToken, sessionToken + QStringLiteral(".presenter"),
                                   sessionToken + QStringLiteral(".presenter.") + userToken})
        connector->sendMessage(MessageTemplates::fill(MessageTemplates::REGISTER, {address}), false);
    pingTimer.start(PING_INTERVAL_MS);
}

void PresenterCollab::onClosed(bool bClosedForInactivity)
{
    // Also covers a close that did not start in close(); without it the timer would go on pinging
    // a closed socket.
    pingTimer.stop();
    emit connectionClosed(bClosedForInactivity);
}

void PresenterCollab::onPingTimer()
{
    sendPing();
}

void PresenterCollab::sendPing()
{
    connector->sendMessage(MessageTemplates::PING, true);
}

// Expands the short form with a leading dot: with session token "abc", ".learner" becomes
// "abc.learner". Anything else, including an empty address, is returned unchanged.
QString PresenterCollab::fullAddress(const QString& address) const
{
    return address.startsWith(QLatin1Char('.')) ? sessionToken + address : address;
}

// The caller gets no sign of failure: with no connection or failed compression the message is
// logged and dropped, not queued. Data must already be JSON text, which is why an empty value is
// passed as a pair of quotes. Only the data is compressed; address, sender and type go into the
// frame as they are.
void PresenterCollab::publishMessage(QString address, QString type, QString data)
{
    if (!connector->bConnected) {
        qDebug() << kNotConnected;
        return;
    }
    QString encoded;
    if (!Quillet::Lzma::compress64(data, &encoded)) {
        qDebug() << "[PresenterCollab] Data could not be compressed; message not sent";
        return;
    }
    connector->sendMessage(
        MessageTemplates::fill(MessageTemplates::PUBLISH_WITH_DATA, {fullAddress(address), userToken, type, encoded}),
        false);
}

void PresenterCollab::publishMessage64(QString address, QString type, QString data)
{
    publishMessage(std::move(address), std::move(type), std::move(data));
}

void PresenterCollab::publishMessage(QString type, QString data)
{
    publishMessage(sessionToken, std::move(type), std::move(data));
}

void PresenterCollab::publishMessage(QString address, Quillet::QuilletCollabMessage* message)
{
    // The sender and the compiled data must be in place before serializing, because the JSON is
    // taken from the message as it stands at that moment.
    message->setfrom(userToken);
    message->compileData();
    const QString json = Quillet::JsonSerializer::serializeToJson(message);
    const QString frame = MessageTemplates::fill(MessageTemplates::PUBLISH_WITH_BODY, {fullAddress(address), json});
    // The frame is logged only in its redacted form, as it carries session and user tokens.
    qDebug().noquote() << "TRANSMIT: " + Quillet::redacted(frame);
    connector->sendMessage(frame, false);
}

void PresenterCollab::removeLearner(QString deviceId)
{
    publishMessage(sessionToken + QStringLiteral(".user.") + deviceId, QStringLiteral("disconnect"),
                   QStringLiteral("\"\""));
    // Emitted even when the disconnect message was dropped for lack of a connection, so local
    // listeners remove the learner either way.
    emit learnerUnregister(deviceId);
}

void PresenterCollab::sendQuestion(QString address, Quillet::QuestionBase* question)
{
    // The activity type is looked up by the question's own type name; a name missing from the
    // table gives an invalid QVariant as id instead of a wrong number. The local map keeps the
    // found iterator and constEnd on the same container.
    const QString name = question->getType();
    const auto ids = PollType::POLL_TYPE_ID();
    const auto id = ids.constFind(name);
    question->setactivityType(QVariantMap{{QStringLiteral("id"), id != ids.constEnd() ? QVariant(id.value()) : QVariant()},
                                          {QStringLiteral("name"), name}});
    Quillet::QuilletCollabMessage message;
    message.settype(QStringLiteral("questionStart"));
    message.setdataobject(question);
    publishMessage(address, &message);
}

void PresenterCollab::sendQuestion(Quillet::QuestionBase* question)
{
    sendQuestion(sessionToken, question);
}

void PresenterCollab::startPoll(PollType::POLL_TYPE pollType, OrdinalType::ORDINAL_TYPE ordinalType, int optionCount,
                                int correctCount)
{
    // QUuid writes its text in braces, and removing them leaves the 36-character form. The id is
    // set before the branch because the legacy form below embeds it.
    pollId = QUuid::createUuid().toString().remove(QLatin1Char('{')).remove(QLatin1Char('}'));
    if (Quillet::QuestionBase* question = createPollQuestion(pollType, ordinalType, optionCount, correctCount)) {
        const QString image = getCardImageRef(true);
        if (!image.isEmpty()) {
            auto* card = new Quillet::Card(question);
            card->setBackgroundImage(image);
            card->setid(question->getID());
            question->setcard(card);
        }
        sendQuestion(sessionToken, question);
        return;
    }
    // Reached only for poll types that createPollQuestion has no class for. The options are plain
    // indexes, so an optionCount of 3 gives "0,1,2".
    QStringList options;
    for (int i = 0; i < optionCount; ++i)
        options.append(QString::number(i));
    const QString data = MessageTemplates::fill(
        MessageTemplates::LEGACY_POLL,
        {PollType::POLL_TYPE_STR().value(pollType), OrdinalType::ORDINAL_TYPE_STR().value(ordinalType), sessionToken,
         sessionCode, kLegacyStartTime, pollId, options.join(QLatin1Char(',')), getCardImageRef(true)});
    publishMessage64(sessionToken, QStringLiteral("poll"), data);
    // Must follow the fill above, which reads the image reference.
    clearCardImage();
}

// Returns null for a poll type without a question class, which startPoll takes as the signal to
// use the legacy form. The meaning of optionCount depends on the type: for NUMBER it is the number
// of decimals, while for questions with options it is how many to create. correctCount matters
// only for MULTIPLE.
Quillet::QuestionBase* PresenterCollab::createPollQuestion(PollType::POLL_TYPE pollType,
                                                           OrdinalType::ORDINAL_TYPE ordinalType, int optionCount,
                                                           int correctCount)
{
    Quillet::QuestionBase* question = nullptr;
    switch (pollType) {
    case PollType::TRUE_FALSE:
    case PollType::YES_NO_OTHER: {
        auto* yesNo = new Quillet::QuestionYesNo(this);
        yesNo->isTrueFalse = pollType == PollType::TRUE_FALSE;
        question = yesNo;
        break;
    }
    case PollType::MULTIPLE: {
        auto* multiple = new Quillet::QuestionMultiChoice(this);
        multiple->setnumberOfCorrectOptions(correctCount);
        question = multiple;
        break;
    }
    case PollType::SCALE: question = new Quillet::QuestionScale(this); break;
    case PollType::SORT: question = new Quillet::QuestionSort(this); break;
    case PollType::TEXT: question = new Quillet::QuestionText(this); break;
    case PollType::NUMBER: {
        auto* numeric = new Quillet::QuestionNumeric(this);
        numeric->setnoOfDecimals(optionCount);
        question = numeric;
        break;
    }
    case PollType::MATH_FORMULA: question = new Quillet::QuestionMathFormula(this); break;
    default: return nullptr;
    }
    if (auto* withOptions = qobject_cast<Quillet::QuestionBaseWithOptions*>(question)) {
        // Ids follow the ordinal type, and the last argument is the position counted from 1. The
        // third option (i = 2) becomes "?" with DONTKNOW for TRUE_FALSE, "C" for ALPHA_UPPER (65 +
        // 2), "c" for ALPHA_LOWER and "2" otherwise, each at position 3. The YES_NO range test
        // relies on the order of the enum values.
        for (int i = 0; i < optionCount; ++i) {
            QString id, text;
            if (ordinalType == OrdinalType::TRUE_FALSE) {
                id = i == 0 ? QStringLiteral("A") : i == 1 ? QStringLiteral("B") : QStringLiteral("?");
                text = i == 0 ? QStringLiteral("TRUE") : i == 1 ? QStringLiteral("FALSE") : QStringLiteral("DONTKNOW");
            } else if (ordinalType >= OrdinalType::YES_NO && ordinalType <= OrdinalType::YES_NO_OTHER) {
                id = i == 0 ? QStringLiteral("A") : i == 1 ? QStringLiteral("B") : QStringLiteral("?");
                text = i == 0 ? QStringLiteral("YES") : i == 1 ? QStringLiteral("NO") : QStringLiteral("DONTKNOW");
            } else if (ordinalType == OrdinalType::ALPHA_UPPER) {
                id = QString(QChar(65 + i));
            } else if (ordinalType == OrdinalType::ALPHA_LOWER) {
                id = QString(QChar(97 + i));
            } else {
                id = QString::number(i);
            }
            withOptions->addActivityOption(id, text, i + 1);
        }
    }
    // Runs after the loop so that the options are already in place.
    question->inferOrdinalType();
    return question;
}

// Image bytes take precedence over the URL and become a data URI whatever css says; css only wraps
// the URL in url('...'). Returns a null string when neither is set.
QString PresenterCollab::getCardImageRef(bool css)
{
    if (!cardImage.isEmpty())
        return QStringLiteral("data:image/png;base64,") + QString::fromLatin1(cardImage.toBase64());
    if (cardImageUrl.isNull()) {
        qDebug() << "[PresenterCollab] No image reference has been set!";
        return QString();
    }
    return css ? QStringLiteral("url('") + cardImageUrl + QStringLiteral("')") : cardImageUrl;
}

void PresenterCollab::stopPoll()
{
    publishMessage(sessionToken, QStringLiteral("pollStop"), MessageTemplates::fill(MessageTemplates::QUOTED_VALUE, {pollId}));
    // Cleared only after the stop message has been built from it. Pause and resume send the same
    // id, so they belong between startPoll and stopPoll.
    pollId = QString();
    clearCardImage();
}

void PresenterCollab::pausePoll()
{
    publishMessage(sessionToken, QStringLiteral("pause"), MessageTemplates::fill(MessageTemplates::QUOTED_VALUE, {pollId}));
}

void PresenterCollab::resumePoll()
{
    publishMessage(sessionToken, QStringLiteral("resume"), MessageTemplates::fill(MessageTemplates::QUOTED_VALUE, {pollId}));
}

void PresenterCollab::showImageCard(bool announceHeavy)
{
    const QString image = getCardImageRef(false);
    // The length compared is that of the reference text, not of the image: 300 image bytes give
    // 400 base64 characters plus the 22-character prefix, so 422. The heavy notice goes first so
    // that it precedes the large message.
    if (announceHeavy && image.size() > HEAVY_REFERENCE_LENGTH)
        sendHeavy();
    publishMessage(sessionToken + QStringLiteral(".learner"), QStringLiteral("showCard"),
                   MessageTemplates::fill(MessageTemplates::IMAGE_CARD, {QStringLiteral("any"), image}));
    // The image is used once; a further call needs it set again, or it sends an empty reference.
    clearCardImage();
}

void PresenterCollab::sendHeavy()
{
    publishMessage(sessionToken + QStringLiteral(".learner"), QStringLiteral("heavy"), MessageTemplates::QUOTED_VALUE);
}

void PresenterCollab::sendCurrentLessonToRemote(QString lessonId, QString name)
{
    publishMessage(sessionToken + QStringLiteral(".controller"), QStringLiteral("currentLesson"),
                   MessageTemplates::fill(MessageTemplates::CURRENT_LESSON, {lessonId, name}));
}

void PresenterCollab::sendPresenterIsActiveToRemote()
{
    publishMessage(sessionToken + QStringLiteral(".controller"), QStringLiteral("presenterIsActive"),
                   MessageTemplates::QUOTED_VALUE);
}

void PresenterCollab::sendCurrentCardToRemote(int currentCard, int totalCards)
{
    // Card names are numbered from 1, so a total of 3 fills the template for 1, 2 and 3; a total
    // of 0 gives an empty list. currentCard is passed on without a range check.
    QStringList cards;
    for (int i = 1; i <= totalCards; ++i)
        cards.append(MessageTemplates::fill(MessageTemplates::CARD_NAME, {QString::number(i)}));
    publishMessage(sessionToken + QStringLiteral(".controller"), QStringLiteral("currentCard"),
                   MessageTemplates::fill(MessageTemplates::CURRENT_CARD,
                                          {QString::number(currentCard), cards.join(QLatin1Char(',')),
                                           QString::number(totalCards)}));
}

void PresenterCollab::clearCardImage()
{
    cardImage = QByteArray();
    // Has to be a null string, not just an empty one: getCardImageRef tests isNull, and an empty
    // URL would come back as "url('')", which startPoll would take for an image.
    cardImageUrl = QString();
}
