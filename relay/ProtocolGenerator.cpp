/*
 * Builds the relay's outgoing packets as strings and leaves sending to the caller. Most methods
 * start from head, which writes the type word and the time, or from sessionHead, which adds the
 * session key and the uid, and then append their own fields. Names, answers and responses pass
 * through escaped first, so a comma in a packet only ever separates fields. The clock behind now()
 * is the one piece of state the methods share.
 */
#include "ProtocolGenerator.h"

#include <QDateTime>

namespace {

std::function<qint64()>& packetClock()
{
    // A static inside the function is built at its first use, so the clock is ready even if a
    // packet is made while other globals are still being set up.
    static std::function<qint64()> c;
    return c;
}

qint64 now()
{
    // An empty function tests false, which selects the system's time; no separate switch is
    // needed.
    return packetClock() ? packetClock()() : QDateTime::currentMSecsSinceEpoch();
}

QString flag(bool b)
{
    // Flags travel as the digits 1 and 0, not as words, in single fields and inside colon groups
    // alike.
    return b ? QStringLiteral("1") : QStringLiteral("0");
}

// Type word and time stamp, the start of every packet but two.
QString head(const char* type)
{
    // With the clock at 1000, hubCount(2) becomes "hubCount,1000,2": this gives the part up to
    // 1000 and leaves the next comma to the caller.
    return QLatin1String(type) + ',' + QString::number(now());
}

QString sessionHead(const char* type, quint32 sessionKey, quint32 uid)
{
    // The session key comes before the uid: key 7 and uid 42 at time 1000 give
    // "enhancedSessionGetQuestion,1000,7,42", to which the caller adds the question.
    return head(type) + ',' + QString::number(sessionKey) + ',' + QString::number(uid);
}

}  // namespace

void ProtocolGenerator::setClock(std::function<qint64()> c)
{
    packetClock() = std::move(c);
}

QString ProtocolGenerator::escaped(QString text)
{
    // The text is taken by value because replace changes it in place; the caller's string stays as
    // it was. "Smith, Ann" stays one field, and ProtocolInterpreter::unescaped puts the comma
    // back.
    return text.replace(QChar(','), QChar(0x1F));
}

QString ProtocolGenerator::keepAlive()
{
    // The number joins the word without a comma, so the packet is the single field "keepAlive5",
    // with no time stamp.
    return QStringLiteral("keepAlive%1").arg(5);
}

QString ProtocolGenerator::penAndTouchCount(int pens, int touches)
{
    // Touches are written before pens, against the order of the parameters: 2 pens and 10 touches
    // at time 1000 give "board,1000,10,2".
    return head("board") + ',' + QString::number(touches) + ',' + QString::number(pens);
}

QString ProtocolGenerator::erasesCount(int erases)
{
    return head("eraseCount") + ',' + QString::number(erases);
}

QString ProtocolGenerator::hubConnected()
{
    // The three fields after the time are constant; the packet reports the event and carries no
    // hub data.
    return head("hubConnection") + QStringLiteral(",1,1,1");
}

QString ProtocolGenerator::boardDisconnected(int pens, int touches)
{
    // Same field order as penAndTouchCount, under another type word, so both can be read alike.
    return head("boardDisconnect") + ',' + QString::number(touches) + ',' + QString::number(pens);
}

QString ProtocolGenerator::hubCount(int hubs)
{
    return head("hubCount") + ',' + QString::number(hubs);
}

QString ProtocolGenerator::pen(const PenData& p)
{
    // The pen number comes before the time stamp.
    return QStringLiteral("pen,") + QString::number(p.id) + ',' + QString::number(now()) + ',' + QString::number(p.x)
           + ',' + QString::number(p.y) + ',' + flag(p.tip) + ',' + flag(p.barrel);
}

QString ProtocolGenerator::touch(const QList<TouchData>& contacts)
{
    // Each contact is one comma field whose parts are split by colons, so the number of contacts
    // follows from the number of fields. One contact gives "touch,1000,1:300:200:1"; an empty list
    // gives just "touch,1000".
    QString text = head("touch");
    for (const TouchData& t : contacts)
        text += ',' + QString::number(t.id) + ':' + QString::number(t.x) + ':' + QString::number(t.y) + ':'
                + flag(t.touching);
    return text;
}

QString ProtocolGenerator::eraser(const QList<EraserData>& contacts)
{
    // Laid out as in touch, but with six parts to a contact: value3 and value4 stand between the
    // position and the flag, so the flag is the sixth part here and the fourth there.
    QString text = head("eraser");
    for (const EraserData& e : contacts)
        text += ',' + QString::number(e.id) + ':' + QString::number(e.x) + ':' + QString::number(e.y) + ':'
                + QString::number(e.value3) + ':' + QString::number(e.value4) + ':' + flag(e.touching);
    return text;
}

QString ProtocolGenerator::enhancedSessionGetSessionParameters(quint32 sessionKey, quint32 uid, int locale)
{
    return sessionHead("enhancedSessionGetSessionParameters", sessionKey, uid) + ',' + QString::number(locale);
}

QString ProtocolGenerator::enhancedSessionGetQuestion(quint32 sessionKey, quint32 uid, int question)
{
    return sessionHead("enhancedSessionGetQuestion", sessionKey, uid) + ',' + QString::number(question);
}

QString ProtocolGenerator::enhancedSessionMultichoiceAnswer(quint32 sessionKey, quint32 uid, int question,
                                                            const QString& answer)
{
    // An answer such as "A,C" would otherwise arrive as two fields; escaped keeps it as the one
    // field after the question.
    return sessionHead("enhancedSessionMultichoiceAnswer", sessionKey, uid) + ',' + QString::number(question) + ','
           + escaped(answer);
}

QString ProtocolGenerator::enhancedSessionYesNoAnswer(quint32 sessionKey, quint32 uid, int question, int answer)
{
    // The answer's number is written as given, with no range check; the same goes for the
    // true/false and Likert packets.
    return sessionHead("enhancedSessionYesNoAnswer", sessionKey, uid) + ',' + QString::number(question) + ','
           + QString::number(answer);
}

QString ProtocolGenerator::enhancedSessionTrueFalseAnswer(quint32 sessionKey, quint32 uid, int question, int answer)
{
    return sessionHead("enhancedSessionTrueFalseAnswer", sessionKey, uid) + ',' + QString::number(question) + ','
           + QString::number(answer);
}

QString ProtocolGenerator::enhancedSessionLikertAnswer(quint32 sessionKey, quint32 uid, int question, int answer)
{
    return sessionHead("enhancedSessionLikertAnswer", sessionKey, uid) + ',' + QString::number(question) + ','
           + QString::number(answer);
}

QString ProtocolGenerator::enhancedSessionNumericAnswer(quint32 sessionKey, quint32 uid, int question,
                                                        const QString& answer)
{
    // A numeric answer travels as text, so its digits arrive exactly as entered and a decimal
    // comma, as in "3,5", survives through escaping.
    return sessionHead("enhancedSessionNumericAnswer", sessionKey, uid) + ',' + QString::number(question) + ','
           + escaped(answer);
}

QString ProtocolGenerator::enhancedSessionTextAnswer(quint32 sessionKey, quint32 uid, int question,
                                                     const QString& answer, bool valid)
{
    // The flag follows the text, so a comma left in the answer would push the flag out of its
    // place.
    return sessionHead("enhancedSessionTextAnswer", sessionKey, uid) + ',' + QString::number(question) + ','
           + escaped(answer) + ',' + flag(valid);
}

QString ProtocolGenerator::enhancedSessionSortInOrderAnswer(quint32 sessionKey, quint32 uid, int question,
                                                            const QString& answer)
{
    return sessionHead("enhancedSessionSortInOrderAnswer", sessionKey, uid) + ',' + QString::number(question) + ','
           + escaped(answer);
}

QString ProtocolGenerator::enhancedSessionDeviceShutDown(quint32 sessionKey, quint32 uid)
{
    // Nothing follows the uid: the session head is the whole packet.
    return sessionHead("enhancedSessionDeviceShutDown", sessionKey, uid);
}

QString ProtocolGenerator::hubState(quint32 state)
{
    return head("hubState") + ',' + QString::number(state);
}

QString ProtocolGenerator::enhancedSessionID(quint32 sessionKey)
{
    return head("enhancedSessionID") + ',' + QString::number(sessionKey);
}

QString ProtocolGenerator::resetHubSessionResult(quint32 result)
{
    return head("resetHubSessionResult") + ',' + QString::number(result);
}

QString ProtocolGenerator::registrationComplete(quint32 registered)
{
    return head("registrationComplete") + ',' + QString::number(registered);
}

QString ProtocolGenerator::namingSessionStatus(quint32 status)
{
    return head("namingSessionStatus") + ',' + QString::number(status);
}

QString ProtocolGenerator::expressionName(quint32 uid, const QString& name)
{
    return head("expressionName") + ',' + QString::number(uid) + ',' + escaped(name);
}

QString ProtocolGenerator::expressionDeviceRegistered(const QString& name, quint32 uid, quint32 subType,
                                                      quint32 registered)
{
    // The name stands before three numbers here, unlike in expressionName, where it comes last. An
    // unescaped comma would shift all three.
    return head("expressionDeviceRegistered") + ',' + escaped(name) + ',' + QString::number(uid) + ','
           + QString::number(subType) + ',' + QString::number(registered);
}

QString ProtocolGenerator::removeNuvraDevice(quint32 uid, unsigned char type, bool removed)
{
    // The unsigned char is promoted to an integer, so type 3 is written as the digit 3 and not as
    // a character.
    return head("removeNuvraDevice") + ',' + QString::number(uid) + ',' + QString::number(type) + ',' + flag(removed);
}

QString ProtocolGenerator::questionSession(bool inProgress)
{
    return head("questionSession") + ',' + flag(inProgress);
}

QString ProtocolGenerator::questionResponse(const QuestionResponseData& r)
{
    // Both texts are escaped separately, before joining; escaping the joined packet would destroy
    // its separators too.
    return head("questionResponse") + ',' + QString::number(r.id) + ',' + QString::number(r.uid) + ','
           + escaped(r.name) + ',' + escaped(r.response);
}

QString ProtocolGenerator::questionDevices(const QList<QuestionDevice>& devices)
{
    QString text = head("questionDevices");
    // Only commas are escaped, so a name may hold colons. The uid comes first, and the first colon
    // of a field therefore ends it: "42:Room: A" is uid 42 and name "Room: A".
    for (const QuestionDevice& d : devices)
        text += ',' + QString::number(d.uid) + ':' + escaped(d.name);
    return text;
}

QString ProtocolGenerator::capabilityText(const QuestionCapabilities& c)
{
    // Each value brings its own colon, so the list attaches directly to the flag before it: 1 and
    // 6 give ":1:6".
    auto limits = [](std::initializer_list<int> values) {
        QString text;
        for (int v : values)
            text += ':' + QString::number(v);
        return text;
    };
    // A kind that is off is still written with its limits, so the fields keep their places. Likert
    // on with a scale of 2 to 5 gives ",likert:1:2:5". The yes/no and true/false kinds carry a
    // second flag instead of limits; numeric and text have the one flag only.
    return QStringLiteral(",multipleChoice:") + flag(c.multipleChoice)
           + limits({c.multipleChoiceMinOptions, c.multipleChoiceMaxOptions, c.multipleChoiceMinResponses,
                     c.multipleChoiceMaxResponses})
           + QStringLiteral(",sortInOrder:") + flag(c.sortInOrder)
           + limits({c.sortInOrderMinOptions, c.sortInOrderMaxOptions, c.sortInOrderMinResponses,
                     c.sortInOrderMaxResponses})
           + QStringLiteral(",likert:") + flag(c.likert) + limits({c.likertMinScale, c.likertMaxScale})
           + QStringLiteral(",yesNo:") + flag(c.yesNo) + ':' + flag(c.yesNoDontKnow)
           + QStringLiteral(",trueFalse:") + flag(c.trueFalse) + ':' + flag(c.trueFalseDontKnow)
           + QStringLiteral(",numeric:") + flag(c.numeric) + QStringLiteral(",text:") + flag(c.text);
}

QString ProtocolGenerator::allCapabilities(int pens, int touches, const QuestionCapabilities& capabilities)
{
    // No comma is added before the capability text, which begins with its own; another one would
    // make an empty field.
    return head("allCapabilities") + ',' + QString::number(touches) + ',' + QString::number(pens)
           + capabilityText(capabilities);
}

QString ProtocolGenerator::boardCapabilities(int pens, int touches)
{
    return head("boardCapabilities") + ',' + QString::number(touches) + ',' + QString::number(pens);
}

QString ProtocolGenerator::questionCapabilities(const QuestionCapabilities& capabilities)
{
    return head("questionCapabilities") + capabilityText(capabilities);
}

QString ProtocolGenerator::error(NuvraRelayErrorType type)
{
    // Stays in use for a value that no case names, so the packet still has its third field.
    const char* word = "UNDEFINED";
    switch (type) {
    case Error_ScrivoRunning: word = "SCRIVO_RUNNING"; break;
    case Error_UnsupportedQuestion: word = "UNSUPPORTED_QUESTION"; break;
    case Error_ClientUnresponsive: word = "CLIENT_UNRESPONSIVE"; break;
    }
    return head("error") + ',' + QLatin1String(word);
}

QString ProtocolGenerator::information(NuvraRelayInformationType type)
{
    // Types other than the lost focus are sent as UNDEFINED, as in error.
    return head("information") + (type == Information_FocusLost ? QStringLiteral(",FOCUS_LOST")
                                                                  : QStringLiteral(",UNDEFINED"));
}
