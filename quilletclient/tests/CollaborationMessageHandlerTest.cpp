/*
 * Feeds a message handler JSON texts and checks which signals come out and with which arguments.
 * typed() compresses a data map into a message body, action() builds a register or unregister
 * body, and Handler wraps either in an envelope for onHandleMessage. Spies counts the signals, so
 * it has to exist before the first message it should see. A handler remembers its registered
 * controller between messages, so the order of calls within a test matters. Two tests stand apart:
 * one checks how an outgoing message packs its data, the other the signal signatures and type
 * names.
 */
#include "CollaborationMessageHandler.h"
#include "JsonSerializer.h"
#include "Lzma.h"
#include "QuestionMultiChoice.h"
#include "QuilletCollabMessage.h"
#include "QuilletTestSupport.h"

#include <QJsonDocument>
#include <QSignalSpy>

#include <gtest/gtest.h>

using Quillet::JsonSerializer;
using Quillet::Learner;
using Quillet::RemoteControlMessage;

namespace {

QString base64Of(const QString& text)
{
    QString out;
    // EXPECT and not ASSERT, because a fatal assertion returns without a value and does not
    // compile in a function that returns a QString.
    EXPECT_TRUE(Lzma::compress64(text, &out));
    return out;
}

QString byteListOf(const QString& text)
{
    QString out;
    EXPECT_TRUE(Lzma::compress(text, &out));
    return out;
}

// Every signal of one handler.
struct Spies {
    explicit Spies(CollaborationMessageHandler* h)
        : poll(h, &CollaborationMessageHandler::learnerPollResponse), join(h, &CollaborationMessageHandler::learnerJoin),
          unregister(h, &CollaborationMessageHandler::learnerUnregister),
          controller(h, &CollaborationMessageHandler::controllerRegister),
          remote(h, &CollaborationMessageHandler::remoteControl),
          unhandled(h, &CollaborationMessageHandler::unhandledMessage),
          question(h, &CollaborationMessageHandler::learnerGetQuestion)
    {
    }
    // A sum of 0 proves silence only while it covers all the signals, so a new signal needs a spy
    // and a term here.
    int total() const
    {
        return poll.count() + join.count() + unregister.count() + controller.count() + remote.count()
               + unhandled.count() + question.count();
    }
    QSignalSpy poll, join, unregister, controller, remote, unhandled, question;
};

// Calls onHandleMessage directly, so the spies have their records as soon as handle() returns.
class Handler : public CollaborationMessageHandler {
public:
    Handler() : CollaborationMessageHandler(nullptr) {}
    void handle(const QVariantMap& body)
    {
        handle(QString::fromUtf8(JsonSerializer::toJson(QVariantMap{{"address", "S.presenter"}, {"body", body}})));
    }
    void handle(const QString& text) { onHandleMessage(text); }
};

// The sender stays outside the compressed part, in from. data becomes a list with one base64
// string, the single-part case of what getDataValue accepts.
QVariantMap typed(const QString& type, const QVariantMap& data, const QString& from = QStringLiteral("L1"))
{
    return {{"type", type}, {"from", from}, {"version", "3.0.0"},
            {"data", QVariantList{base64Of(QString::fromUtf8(JsonSerializer::toJson(data)))}}};
}

QVariantMap action(const QString& name, const QString& clientType, const QString& token)
{
    return {{"action", name}, {"client", QVariantMap{{"token", token}, {"type", clientType}}}};
}

} // namespace

TEST(CollaborationMessageHandler, ActionsRegisterAndUnregister)
{
    Handler handler;
    Spies spies(&handler);
    handler.handle(action("register", "user", "L1"));
    // A learner's registration is silent, unlike its unregistering below; learners are announced
    // by the join message.
    EXPECT_EQ(spies.total(), 0);
    handler.handle(action("register", "controller", "C1"));
    ASSERT_EQ(spies.controller.count(), 1);
    EXPECT_TRUE(spies.controller.at(0).at(0).toBool());
    EXPECT_EQ(handler.controllerToken(), QStringLiteral("C1"));
    handler.handle(action("unregister", "user", "L1"));
    ASSERT_EQ(spies.unregister.count(), 1);
    EXPECT_EQ(spies.unregister.at(0).at(0).toString(), QStringLiteral("L1"));
    // Another controller's leave does not end the registered one's.
    handler.handle(action("unregister", "controller", "C2"));
    EXPECT_EQ(spies.controller.count(), 1);
    handler.handle(action("unregister", "controller", "C1"));
    ASSERT_EQ(spies.controller.count(), 2);
    EXPECT_FALSE(spies.controller.at(1).at(0).toBool());
    EXPECT_TRUE(handler.controllerToken().isEmpty());
    handler.handle(action("unknown", "controller", "C1"));
    // Twice controllerRegister and once learnerUnregister make 3. The unknown action added
    // nothing, not even unhandledMessage.
    EXPECT_EQ(spies.total(), 3);

    // An action, also an empty one, wins over the type.
    QVariantMap both = typed("join", {{"userName", "x"}});
    // Without the action this body would emit learnerJoin and raise the total to 4. The register
    // action has no client to act on, so it is silent too.
    both.insert("action", "");
    handler.handle(both);
    both.insert("action", "register");
    handler.handle(both);
    EXPECT_EQ(spies.total(), 3);
}

TEST(CollaborationMessageHandler, TypedDispatch)
{
    Handler handler;
    Spies spies(&handler);
    handler.handle(typed("join", {{"userName", QString::fromUtf8("Zoë Ångström")}, {"deviceType", "tablet"}}));
    ASSERT_EQ(spies.join.count(), 1);
    const Learner learner = spies.join.at(0).at(0).value<Learner>();
    EXPECT_EQ(learner.userToken, QStringLiteral("L1"));
    EXPECT_EQ(learner.userName, QString::fromUtf8("Zoë Ångström"));
    EXPECT_EQ(learner.deviceType, QStringLiteral("tablet"));

    struct Poll {
        QVariantMap data;
        int seconds;
        const char* answer;
    };
    // Milliseconds are cut towards zero: 2999 gives 2, and -1500 gives -1, not -2. Picks are
    // joined with commas, an input text passes unchanged, and absent members give 0 and an empty
    // answer.
    const Poll polls[] = {
        {{{"pollId", "P1"}, {"responseTime", 2999}, {"blob", QVariantMap{{"pick", QVariantList{"A", "B"}}}}}, 2, "A,B"},
        {{{"pollId", "P1"}, {"responseTime", -1500}, {"blob", QVariantMap{{"input", QString::fromUtf8("ünï")}}}},
         -1, "ünï"},
        {{{"pollId", "P1"}}, 0, ""},
    };
    for (const Poll& p : polls)
        handler.handle(typed("pollResponse", p.data));
    ASSERT_EQ(spies.poll.count(), 3);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(spies.poll.at(i).at(0).toString(), QStringLiteral("L1"));
        EXPECT_EQ(spies.poll.at(i).at(1).toString(), QStringLiteral("P1"));
        EXPECT_EQ(spies.poll.at(i).at(2).toInt(), polls[i].seconds) << i;
        EXPECT_EQ(spies.poll.at(i).at(3).toString(), QString::fromUtf8(polls[i].answer)) << i;
    }
    // Uses the same signal as the polls, with the question id in place of the poll id. Option ids
    // follow the answer without a separator, as numbers or strings: x, 3 and "5" give x35.
    handler.handle(typed("questionResponse",
                         {{"questionId", "Q7"}, {"responseTime", 4000}, {"answer", "x"},
                          {"optionAnswers", QVariantList{QVariantMap{{"activityOptionId", 3}},
                                                         QVariantMap{{"activityOptionId", "5"}}}}}));
    ASSERT_EQ(spies.poll.count(), 4);
    EXPECT_EQ(spies.poll.at(3), (QList<QVariant>{"L1", "Q7", 4, "x35"}));

    handler.handle(typed("questionGet", {{"questionNumber", 3}}));
    ASSERT_EQ(spies.question.count(), 1);
    EXPECT_EQ(spies.question.at(0), (QList<QVariant>{"L1", 3}));

    handler.handle(typed("somethingElse", {{"k", "v"}}));
    ASSERT_EQ(spies.unhandled.count(), 1);
    EXPECT_EQ(spies.unhandled.at(0).at(0).toMap().value("type").toString(), QStringLiteral("somethingElse"));
    EXPECT_EQ(spies.unhandled.at(0).at(1).toMap(), (QVariantMap{{"k", "v"}}));
}

TEST(CollaborationMessageHandler, RemoteCommandsOnlyFromTheRegisteredController)
{
    // Sent in this order and checked by index below. A command added here also needs the three
    // counts of 12 raised.
    const char* remotes[] = {"stopSession", "requestLessonInfo", "requestLesson", "presenterActive", "pause",
                             "resume", "lockAll", "unlockAll", "nextCard", "previousCard", "pushCurrentCard",
                             "addImageCard"};
    Handler handler;
    Spies spies(&handler);
    handler.handle(typed("nextCard", {{"n", 1}}, "C1"));   // nobody registered yet
    EXPECT_EQ(spies.total(), 0);
    handler.handle(action("register", "controller", "C1"));
    for (const char* type : remotes) {
        handler.handle(typed(type, {{"n", 1}}, "C1"));
        handler.handle(typed(type, {{"n", 2}}, "L1"));   // a learner posing as the controller
    }
    // 24 messages went out, two for each type, and only those from C1 may arrive. An n of 2 would
    // reveal the learner's copy.
    ASSERT_EQ(spies.remote.count(), 12);
    for (int i = 0; i < 12; ++i) {
        const RemoteControlMessage message = spies.remote.at(i).at(0).value<RemoteControlMessage>();
        EXPECT_EQ(message.from, QStringLiteral("C1"));
        EXPECT_EQ(message.type, QString::fromLatin1(remotes[i]));
        EXPECT_EQ(message.data.toMap(), (QVariantMap{{"n", 1}}));
    }
    // A refused command is dropped, not passed on as unhandled.
    EXPECT_EQ(spies.unhandled.count(), 0);
    handler.handle(action("unregister", "controller", "C1"));
    handler.handle(typed("nextCard", {{"n", 1}}, "C1"));
    EXPECT_EQ(spies.remote.count(), 12);
}

TEST(CollaborationMessageHandler, DataForms)
{
    const QString json = QString::fromUtf8("{\"userName\":\"Zoë\",\"n\":[1,2]}");
    const QVariantMap map{{"userName", QString::fromUtf8("Zoë")}, {"n", QVariantList{1, 2}}};
    QList<QVariant> byteValues;
    // Through unsigned char, so that a byte such as 0xFF becomes 255 and not -1 where char is
    // signed.
    for (char c : QuilletTest::lzmaFrameOf(json))
        byteValues.append(int(static_cast<unsigned char>(c)));
    struct Case {
        const char* what;
        QVariant data;
        QVariant expected;   // invalid: no value
    };
    // The same [1,2] gives a value inside a list but none as a lone string, and text that is no
    // JSON comes out of a list as bytes. Parts are decompressed one by one and joined before
    // parsing: json.left(7) is {"userN and the last part goes on with ame":, so neither is JSON
    // alone, and the empty part between them adds nothing.
    const Case cases[] = {
        {"base64 string", base64Of(json), map},
        {"byte-list string", byteListOf(json), map},
        {"list of one base64 part", QVariantList{base64Of(json)}, map},
        {"list of two parts", QVariantList{base64Of(json.left(7)), QString(), base64Of(json.mid(7))}, map},
        {"list of byte values", byteValues, map},
        {"list holding a JSON array", QVariantList{base64Of("[1,2]")}, QVariantList{1, 2}},
        {"list holding no JSON", QVariantList{base64Of("not json")}, QByteArray("not json")},
        {"string holding a JSON array", base64Of("[1,2]"), QVariant()},
        {"raw JSON text", json, json},
        {"empty list", QVariantList{}, QVariant()},
        {"list of undecodable strings", QVariantList{"@@", "##"}, QVariant()},
        {"too few byte values", QVariantList{93, 0, 64}, QVariant()},
        {"object", QVariantMap{{"a", 1}}, QVariant()},
        {"missing", QVariant(), QVariant()},
    };
    Handler handler;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QVariantMap body{{"type", "x"}};
        // Leaving the key out makes the missing case; an invalid QVariant would be written as JSON
        // null.
        if (c.data.isValid())
            body.insert("data", c.data);
        // Through the bus's JSON, as the handler receives it.
        body = QJsonDocument::fromJson(JsonSerializer::toJson(body)).toVariant().toMap();
        const QVariant value = handler.getDataValue(body);
        if (!c.expected.isValid()) {
            EXPECT_FALSE(value.isValid());
        } else {
            EXPECT_EQ(value, c.expected);
            // QVariant's == may convert, so without this check a QString could pass for the
            // expected QByteArray.
            EXPECT_EQ(value.userType(), c.expected.userType());
        }
    }
    // An empty list still reaches the typed handler, with no value.
    Spies spies(&handler);
    handler.handle(QVariantMap{{"type", "join"}, {"from", "L9"}, {"data", QVariantList{}}});
    ASSERT_EQ(spies.join.count(), 1);
    EXPECT_EQ(spies.join.at(0).at(0).value<Learner>().userToken, QStringLiteral("L9"));
}

TEST(CollaborationMessageHandler, MalformedMessagesAreDropped)
{
    Handler handler;
    Spies spies(&handler);
    // Texts fail at different depths: no JSON, no object, then a body that is absent, no map or
    // empty. Text after a complete object spoils the whole message, and the 70000 brackets have to
    // end in a parse error, not in an exhausted stack.
    const QString texts[] = {
        "", "{", "[]", "null", "{\"body\":3}", "{\"body\":{}}", "{\"nobody\":{\"type\":\"join\"}}",
        "{\"body\":{\"type\":\"join\",\"data\":[\"\\u0000\"]}}garbage",
        QString(70000, QLatin1Char('[')),
    };
    for (const QString& text : texts)
        handler.handle(text);
    EXPECT_EQ(spies.total(), 0);
    // Missing members read as empty texts or 0.
    handler.handle(QVariantMap{{"type", "pollResponse"}});
    ASSERT_EQ(spies.poll.count(), 1);
    EXPECT_EQ(spies.poll.at(0), (QList<QVariant>{"", "", 0, ""}));
}

TEST(QuilletCollabMessage, CompileData)
{
    Quillet::QuilletCollabMessage message;
    EXPECT_EQ(message.version(), QStringLiteral("3.0.0"));
    EXPECT_EQ(Quillet::QuilletCollabMessage::PROTOCOL_VERSION, QStringLiteral("3.0.0"));
    EXPECT_EQ(message.sourceSystem(), QStringLiteral("Scrivo"));
    // Neither an object nor a map: left as it was.
    message.setdata(QStringLiteral("text"));
    message.compileData();
    EXPECT_EQ(message.data(), QVariant(QStringLiteral("text")));

    const QVariantMap map{{"text", QString::fromUtf8("Grüße \"x\"")}, {"n", 2}};
    message.setdata(map);
    message.compileData();
    QVariantList list = message.data().toList();
    ASSERT_EQ(list.size(), 1);
    QString text;
    ASSERT_TRUE(Lzma::decompress64(list.first().toString(), &text));
    EXPECT_EQ(QJsonDocument::fromJson(text.toUtf8()).toVariant().toMap(), map);

    // A data object wins over the map.
    Quillet::QuestionMultiChoice question;
    message.setdata(map);
    message.setdataobject(&question);
    message.setfrom("U1");
    message.settype("questionStart");
    message.compileData();
    list = message.data().toList();
    ASSERT_TRUE(Lzma::decompress64(list.value(0).toString(), &text));
    // The map has no type key, so multiple can only come from the question; it is also not the
    // questionStart set on the message.
    EXPECT_EQ(QJsonDocument::fromJson(text.toUtf8()).toVariant().toMap().value("type").toString(),
              QStringLiteral("multiple"));
    const QVariantMap body = QJsonDocument::fromJson(JsonSerializer::serializeToJson(&message).toUtf8()).toVariant().toMap();
    // QVariantMap sorts its keys, so the order is fixed. The data object is not among them: only
    // its packed form travels.
    EXPECT_EQ(QStringList(body.keys()).join(','), QStringLiteral("data,from,sourceSystem,type,version"));
    EXPECT_EQ(body.value("from").toString(), QStringLiteral("U1"));
}

// A queued connection looks its argument types up by the name in the signal's signature, so the
// bare and the namespaced spelling both have to lead to the same id.
TEST(CollaborationMessageHandler, SignalTypesAreRegisteredForQueuedConnections)
{
    EXPECT_EQ(QMetaType::type("Learner"), qMetaTypeId<Learner>());
    EXPECT_EQ(QMetaType::type("Quillet::Learner"), qMetaTypeId<Learner>());
    EXPECT_EQ(QMetaType::type("RemoteControlMessage"), qMetaTypeId<RemoteControlMessage>());
    EXPECT_EQ(QMetaType::type("Quillet::RemoteControlMessage"), qMetaTypeId<RemoteControlMessage>());
    // The signatures as the host writes them.
    const QMetaObject& meta = CollaborationMessageHandler::staticMetaObject;
    // indexOfSignal compares text and gives -1 without a match, so a changed parameter type fails
    // here.
    for (const char* signal : {"learnerJoin(Learner)", "remoteControl(RemoteControlMessage)",
                               "learnerPollResponse(QString,QString,int,QString)", "learnerUnregister(QString)",
                               "controllerRegister(bool)", "unhandledMessage(QVariantMap,QVariant)",
                               "learnerGetQuestion(QString,int)"})
        EXPECT_GE(meta.indexOfSignal(signal), 0) << signal;
}
