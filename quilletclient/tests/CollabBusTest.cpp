// The live session channel and the assessment mode on an npm sockjs event bus
// (bus_router.js), with learners and a remote controller scripted in Node on
// npm sockjs-client and npm lzma (learner.js).
#include "AssessmentOptions.h"
#include "CollaborationMessageHandler.h"
#include "PresenterAssessment.h"
#include "PresenterClient.h"
#include "PresenterCollab.h"
#include "QuestionMultiChoice.h"
#include "QuestionNumeric.h"
#include "QuilletTestSupport.h"
#include "SockJSConnector.h"
#include "TlsSettings.h"

#include <QJsonDocument>
#include <QSignalSpy>

#include <memory>

#include <gtest/gtest.h>

using QuilletTest::Peer;
using QuilletTest::pumpUntil;
using Quillet::Learner;
using Quillet::OrdinalType;
using Quillet::PollType;
using Quillet::RemoteControlMessage;

namespace {

// Besides naming the peers, these tokens are searched for in the captured log, so each must be a
// distinctive string that could not turn up there by chance. kSession is also the root of the bus
// addresses, which continue with .presenter, .learner or .user and a token.
const QString kSession = QStringLiteral("SessT0kenBus");
const QString kPresenter = QStringLiteral("PresT0kenBus");
const QString kLearner = QStringLiteral("LearnT0kenA");
const QString kOther = QStringLiteral("LearnT0kenB");
const QString kController = QStringLiteral("CtrlT0kenC");

// Text that is not a JSON object gives an empty map rather than an error, so a malformed line has
// no type and the searches below pass over it.
QVariantMap parsedLine(const QByteArray& line)
{
    return QJsonDocument::fromJson(line).toVariant().toMap();
}

QByteArray command(const QVariantMap& map)
{
    // The compact form holds no line breaks of its own, so the newline appended here ends exactly
    // one command for the script reading line by line.
    return QJsonDocument::fromVariant(map).toJson(QJsonDocument::Compact) + '\n';
}

// One scripted device on the bus.
class Device {
public:
    // The script takes the bus URL, the session and its own token by position; options such as
    // --controller or --transport must come after them, which is why extra is appended last.
    bool start(int port, const QString& token, const QStringList& extra = {})
    {
        return peer.startNode("learner.js",
                              QStringList{QStringLiteral("http://127.0.0.1:%1/eventbus").arg(port), kSession, token}
                                  + extra,
                              "ready");
    }
    // The next message of that type not taken before.
    QVariantMap take(const QString& type, int timeoutMs = 15000)
    {
        // Stays empty if the wait runs out. The caller then compares against missing values and
        // its own expectation fails, so a timeout needs no separate check.
        QVariantMap found;
        // The whole list is read again at each check because messages arrive while the events are
        // pumped; taken is an index into that growing list.
        pumpUntil([&] {
            const QList<QByteArray> lines = peer.linesStarting("msg ");
            for (int i = taken; i < lines.size(); ++i) {
                const QVariantMap message = parsedLine(lines[i]);
                if (message.value("type").toString() == type) {
                    // Taking a message also gives up the ones before it: with note, burst, burst
                    // received, take("burst") sets taken to 2 and the note can no longer be taken.
                    // Tests must therefore take messages in the order they expect them. When
                    // nothing matches, taken stays put and a later take for another type still
                    // sees those messages.
                    taken = i + 1;
                    found = message;
                    return true;
                }
            }
            return false;
        }, timeoutMs);
        return found;
    }
    // Looks at the complete history and ignores taken, so it suits counts and proofs of absence
    // even after messages have been taken.
    QStringList typesReceived()
    {
        QStringList types;
        for (const QByteArray& line : peer.linesStarting("msg "))
            types.append(parsedLine(line).value("type").toString());
        return types;
    }
    // The form selects how the script encodes the data on the bus.
    // LearnersAndTheControllerArriveAsSignals goes through the different forms to exercise the
    // decoding on the presenter's side.
    void publish(const QString& address, const QString& type, const QVariantMap& data, const QString& form = "base64")
    {
        peer.write(command({{"cmd", "publish"}, {"address", address}, {"type", type}, {"data", data}, {"form", form}}));
    }
    // For commands other than publish, such as unregister.
    void send(const QVariantMap& map) { peer.write(command(map)); }

    Peer peer;
    // Index of the first "msg " line that take() has not yet passed.
    int taken = 0;
};

// googletest builds a new fixture for each test, so each one gets its own router and starts with
// registersBefore at 0. Within a test, several channels may be opened one after another on the
// same router.
class CollabBusTest : public ::testing::Test {
protected:
    // A failed assertion in SetUp keeps the test body from running, so no test waits on a router
    // that did not start.
    void SetUp() override { ASSERT_TRUE(router.startNode("bus_router.js", {})); }

    // Returns once the router has seen the channel's three registrations. Without that wait a
    // learner could publish to an address nobody listens on yet, and the message would be lost.
    std::unique_ptr<PresenterCollab> openChannel(const QStringList& protocols = {})
    {
        std::unique_ptr<PresenterCollab> channel(new PresenterCollab(
            nullptr, QStringLiteral("http://127.0.0.1:%1").arg(router.port()), "ABC123", kSession, kPresenter));
        channel->open(protocols);
        // The router's list keeps the registrations of earlier channels, so the target grows with
        // each call: 3 for the first channel, 6 for the second. EXPECT is used because ASSERT
        // cannot return from a function that has a return value.
        EXPECT_TRUE(pumpUntil([&] { return presenterRegisters().size() >= registersBefore + 3; }, 20000));
        registersBefore += 3;
        return channel;
    }
    // The registrations of presenters: no client named, on the presenter's addresses.
    QList<QVariantMap> presenterRegisters()
    {
        // Learners register on the same bus, so the address alone decides nothing for the session
        // root; the missing client field tells the presenter apart. As an example,
        // SessT0kenBus.presenter.PresT0kenBus passes the address test, while
        // SessT0kenBus.user.LearnT0kenA does not.
        QList<QVariantMap> out;
        for (const QVariantMap& envelope : envelopes("register")) {
            const QString address = envelope.value("address").toString();
            if (!envelope.contains("client")
                && (address == kSession || address.startsWith(kSession + QStringLiteral(".presenter"))))
                out.append(envelope);
        }
        return out;
    }
    QList<QVariantMap> envelopes(const QString& type)
    {
        // Built anew from the router's "env " lines on each call, so a caller can compare the size
        // before and after an action.
        QList<QVariantMap> out;
        for (const QByteArray& line : router.linesStarting("env ")) {
            const QVariantMap envelope = parsedLine(line);
            if (envelope.value("type").toString() == type)
                out.append(envelope);
        }
        return out;
    }

    Peer router;
    // Registrations already accounted for by earlier openChannel calls, in steps of three.
    int registersBefore = 0;
};

} // namespace

// Runs the same exchange over each transport against one router. The channel and the learner are
// created inside the loop, so nothing taken or counted by a device carries over to the next
// transport.
TEST_F(CollabBusTest, ChannelRegistersPingsAndPublishesOnEveryTransport)
{
    for (const char* transport : {"websocket", "xhr-streaming", "xhr-polling"}) {
        SCOPED_TRACE(transport);
        auto channel = openChannel({QLatin1String(transport)});
        // Cuts out the registrations of the channel just opened: on the second pass
        // registersBefore is 6, so the list is read from index 3.
        const QList<QVariantMap> registers = presenterRegisters().mid(registersBefore - 3);
        // Must be fatal, since the lines below index three elements.
        ASSERT_EQ(registers.size(), 3);
        EXPECT_EQ(registers[0].value("address").toString(), kSession);
        EXPECT_EQ(registers[1].value("address").toString(), kSession + ".presenter");
        EXPECT_EQ(registers[2].value("address").toString(), kSession + ".presenter." + kPresenter);
        EXPECT_TRUE(channel->pingRunning());
        EXPECT_EQ(channel->sockJSConnector()->hasWebsocket(), QLatin1String(transport) == QLatin1String("websocket"));

        // A ping is no activity for the idle check.
        const int pings = envelopes("ping").size();
        // Read before the ping, so that the comparison afterwards shows sendPing leaving the time
        // of the last send untouched.
        const QDateTime lastSend = channel->sockJSConnector()->lastSend();
        channel->sendPing();
        ASSERT_TRUE(pumpUntil([&] { return envelopes("ping").size() == pings + 1; }));
        EXPECT_EQ(channel->sockJSConnector()->lastSend(), lastSend);

        Device learner;
        ASSERT_TRUE(learner.start(router.port(), kLearner));
        // An address beginning with a dot is completed with the session, as the received address
        // shows; the full address passed further down is used as it is. The text holds non-ASCII
        // letters and escaped quotes to show that the JSON data survives the trip unchanged.
        channel->publishMessage(".learner", "note", QString::fromUtf8("{\"text\":\"Grüße \\\"x\\\"\"}"));
        QVariantMap message = learner.take("note");
        EXPECT_EQ(message.value("address").toString(), kSession + ".learner");
        EXPECT_EQ(message.value("from").toString(), kPresenter);
        EXPECT_EQ(message.value("data").toMap().value("text").toString(), QString::fromUtf8("Grüße \"x\""));
        channel->publishMessage(kSession + ".user." + kLearner, "direct", "{}");
        EXPECT_EQ(learner.take("direct").value("address").toString(), kSession + ".user." + kLearner);

        // What is published just before the close still goes out.
        QSignalSpy closed(channel.get(), &PresenterCollab::connectionClosed);
        for (int i = 0; i < 10; ++i)
            channel->publishMessage(".learner", "burst", QStringLiteral("{\"n\":%1}").arg(i));
        // Called with the ten messages possibly still queued, and without pumping events in
        // between, so the close itself has to let them out first.
        channel->close();
        for (int i = 0; i < 10; ++i)
            EXPECT_EQ(learner.take("burst").value("data").toMap().value("n").toInt(), i);
        // take() searches only after the last burst message, so finding the disconnect here also
        // proves that it was sent after all ten.
        EXPECT_EQ(learner.take("disconnect").value("data").toString(), QString(""));
        ASSERT_TRUE(pumpUntil([&] { return closed.count() == 1; }));
        // The signal carries false when the close was asked for through close().
        EXPECT_FALSE(closed.at(0).at(0).toBool());
        EXPECT_FALSE(channel->pingRunning());
    }
}

// One channel and one learner serve all cases, so each poll must be taken before the next is
// started. The first table covers the types sent as questionStart, the loop after it the two sent
// as poll.
TEST_F(CollabBusTest, EveryPollTypeReachesTheLearners)
{
    auto channel = openChannel();
    Device learner;
    ASSERT_TRUE(learner.start(router.port(), kLearner));
    // One row gives the arguments of startPoll and what the learner must receive. Lists are
    // written as comma-joined strings.
    struct Case {
        PollType::POLL_TYPE poll;
        OrdinalType::ORDINAL_TYPE ordinal;
        int options, correct;
        const char* type;            // the question's JSON type; the legacy poll's "type"
        const char* ids;             // option ids
        const char* texts;           // option texts
        const char* ordinalName;     // the metadata's ordinalType afterwards
    };
    // The ordinal decides the option ids: four ALPHA_UPPER options become A to D, three NUMBER
    // options become 0 to 2. Option texts that are empty still show in the joined string, so ",,,"
    // stands for four of them and "" for no options at all. A nullptr in the last column leaves
    // the ordinal name unchecked.
    const Case cases[] = {
        {PollType::TRUE_FALSE, OrdinalType::TRUE_FALSE, 3, 1, "true-false", "A,B,?", "TRUE,FALSE,DONTKNOW", "alpha-upper"},
        {PollType::YES_NO_OTHER, OrdinalType::YES_NO_MAYBE, 3, 1, "yes-no-other", "A,B,?", "YES,NO,DONTKNOW", "alpha-upper"},
        {PollType::MULTIPLE, OrdinalType::ALPHA_UPPER, 4, 1, "multiple", "A,B,C,D", ",,,", "alpha-upper"},
        {PollType::MULTIPLE, OrdinalType::ALPHA_LOWER, 2, 2, "multiple", "a,b", ",", "alpha-lower"},
        {PollType::SCALE, OrdinalType::NUMBER, 3, 0, "scale", "0,1,2", ",,", "number"},
        {PollType::SORT, OrdinalType::AGREEMENT, 2, 0, "sort", "0,1", ",", "number"},
        {PollType::TEXT, OrdinalType::GENERIC, 0, 0, "text", "", "", nullptr},
        {PollType::NUMBER, OrdinalType::NUMBER, 2, 0, "number", "", "", nullptr},
        {PollType::MATH_FORMULA, OrdinalType::GENERIC, 0, 0, "math formula", "", "", nullptr},
    };
    // The expected activity id comes from the library's own table, so this checks that the message
    // uses the entry for its type, not what the entry holds.
    const auto ids = PollType::POLL_TYPE_ID();
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.type) + " " + OrdinalType::ORDINAL_TYPE_STR().value(c.ordinal).toStdString());
        channel->cardImageUrl = QStringLiteral("/files/R1");
        channel->startPoll(c.poll, c.ordinal, c.options, c.correct);
        const QVariantMap message = learner.take("questionStart");
        EXPECT_EQ(message.value("version").toString(), QStringLiteral("3.0.0"));
        EXPECT_EQ(message.value("sourceSystem").toString(), QStringLiteral("Scrivo"));
        // Compares the complete list of field names the script reports, so a field added to or
        // dropped from the envelope fails here.
        EXPECT_EQ(message.value("keys").toStringList().join(','), QStringLiteral("data,from,sourceSystem,type,version"));
        EXPECT_EQ(message.value("address").toString(), kSession);
        const QVariantMap question = message.value("data").toMap();
        EXPECT_EQ(question.value("type").toString(), QString::fromLatin1(c.type));
        EXPECT_EQ(question.value("activityType").toMap(),
                  (QVariantMap{{"id", ids.value(c.type)}, {"name", QString::fromLatin1(c.type)}}));
        QStringList optionIds, optionTexts;
        for (const QVariant& option : question.value("activityOptions").toList()) {
            optionIds.append(option.toMap().value("id").toString());
            optionTexts.append(option.toMap().value("optionText").toString());
            // The id has just been appended, so the size is the option's position counted from
            // one: the first option must carry 1.
            EXPECT_EQ(option.toMap().value("displaySeqNumber").toInt(), optionIds.size());
        }
        EXPECT_EQ(optionIds.join(','), QString::fromLatin1(c.ids));
        EXPECT_EQ(optionTexts.join(','), QString::fromLatin1(c.texts));
        if (c.ordinalName) {
            EXPECT_EQ(question.value("metadata").toMap().value("ordinalType").toString(), QString::fromLatin1(c.ordinalName));
        }
        if (c.poll == PollType::MULTIPLE) {
            // Only the multiple rows carry a count worth checking; the lower-case one allows 2
            // correct options.
            EXPECT_EQ(question.value("numberOfCorrectOptions").toInt(), c.correct);
        }
        if (c.poll == PollType::NUMBER) {
            // For a number question the options argument is sent as the number of decimals, which
            // is why that row passes 2 and expects no options.
            EXPECT_EQ(question.value("noOfDecimals").toInt(), 2);
        }
        // The pending image becomes the question's card, and stays.
        const QVariantMap card = question.value("card").toMap();
        // An image URL is wrapped as a CSS url('...') value, whereas the image bytes in the next
        // loop arrive as a bare data URL.
        EXPECT_EQ(card.value("styles").toMap().value("backgroundImage").toString(), QStringLiteral("url('/files/R1')"));
        EXPECT_EQ(card.value("id").toString(), question.value("id").toString());
        EXPECT_EQ(channel->cardImageUrl, QStringLiteral("/files/R1"));
        EXPECT_EQ(channel->currentPollId().size(), 36);
    }

    // Word-seed and creative go out in the legacy form; the image is then cleared.
    for (PollType::POLL_TYPE poll : {PollType::WORD_SEED, PollType::CREATIVE}) {
        // The length is given explicitly so that exactly these four bytes are stored; in base64
        // they are iVBORw==. cardImageUrl is still set from the loop above, and the data URL
        // expected below shows that the image bytes take precedence over it.
        channel->cardImage = QByteArray("\x89PNG", 4);
        channel->startPoll(poll, OrdinalType::ALPHA_UPPER, 3, 0);
        const QVariantMap data = learner.take("poll").value("data").toMap();
        EXPECT_EQ(data.value("type").toString(), PollType::POLL_TYPE_STR().value(poll));
        EXPECT_EQ(data.value("id").toString(), channel->currentPollId());
        EXPECT_EQ(data.value("sessionCode").toString(), QStringLiteral("ABC123"));
        // Options are plain indexes from zero here, so three options give 0, 1, 2 whatever the
        // ordinal.
        EXPECT_EQ(data.value("metadata").toMap(),
                  (QVariantMap{{"ordinalType", "alpha-upper"}, {"options", QVariantList{0, 1, 2}}}));
        // A fixed value is expected rather than the current time, so this check does not depend on
        // when the test runs.
        EXPECT_EQ(data.value("startTime").toLongLong(), 1395358151638LL);
        EXPECT_EQ(data.value("card").toMap().value("styles").toMap().value("backgroundImage").toString(),
                  QStringLiteral("data:image/png;base64,iVBORw=="));
        EXPECT_TRUE(channel->cardImage.isEmpty());
    }
    // Without an image the question goes out without a card.
    channel->startPoll(PollType::TEXT, OrdinalType::GENERIC, 0, 0);
    // The URL set in the first loop survived its questions, so a question without a card also
    // shows that the legacy polls cleared the URL along with the image bytes.
    EXPECT_EQ(learner.take("questionStart").value("data").toMap().value("card").toMap(), QVariantMap());

    // Kept in a local because stopPoll resets currentPollId, while pause, resume and stop must all
    // name the same poll.
    const QString pollId = channel->currentPollId();
    channel->pausePoll();
    EXPECT_EQ(learner.take("pause").value("data").toString(), pollId);
    channel->resumePoll();
    EXPECT_EQ(learner.take("resume").value("data").toString(), pollId);
    channel->stopPoll();
    EXPECT_EQ(learner.take("pollStop").value("data").toString(), pollId);
    EXPECT_TRUE(channel->currentPollId().isNull());
    // A stop with no poll running still publishes pollStop, just without a poll id.
    channel->stopPoll();
    EXPECT_EQ(learner.take("pollStop").value("data").toString(), QString(""));
}

// Follows image cards from a large inline image down to none at all, then the messages addressed
// to the remote controller. The learner stays connected throughout to show what it does not
// receive.
TEST_F(CollabBusTest, ImageCardsHeavyAndRemoteControlMessages)
{
    auto channel = openChannel();
    Device learner, controller;
    ASSERT_TRUE(learner.start(router.port(), kLearner));
    ASSERT_TRUE(controller.start(router.port(), kController, {"--controller"}));

    // Large enough to make the message heavy: 400000 bytes become 533336 characters in base64,
    // since each started group of three bytes takes four characters.
    QByteArray image(400000, '\0');
    // Varied bytes make a lost or misplaced stretch of the image visible in the comparison: the
    // first three are 0, 221 and 187. The arithmetic is unsigned because 399999 * 7919 is about
    // 3.17 billion, which fits 32 unsigned bits but would overflow a signed int.
    for (int i = 0; i < image.size(); ++i)
        image[i] = char((unsigned(i) * 7919u) >> 3);
    channel->cardImage = image;
    // With true, an inline image is announced by a heavy message ahead of the card. take() moves
    // only forward, so taking heavy first and showCard second also checks that order.
    channel->showImageCard(true);
    EXPECT_EQ(learner.take("heavy").value("data").toString(), QStringLiteral("%0"));
    QVariantMap card = learner.take("showCard", 30000).value("data").toMap();
    EXPECT_EQ(card.value("segment").toMap().value("id").toString(), QStringLiteral("any"));
    EXPECT_EQ(card.value("components").toList().value(0).toMap().value("blob").toMap().value("url").toString(),
              QStringLiteral("data:image/png;base64,") + QString::fromLatin1(image.toBase64()));
    EXPECT_TRUE(channel->cardImage.isEmpty());
    // The image has to be set again because showing the card used it up, as the line above checks.
    channel->cardImage = image;
    // With false, the same large image goes out without the announcement, so the count of heavy
    // messages further down stays at 1.
    channel->showImageCard(false);
    channel->cardImageUrl = QStringLiteral("/files/R1");
    channel->showImageCard(true);   // short reference: no "heavy"
    // Discards the card of the second large image, so that the next take returns the one with the
    // URL.
    learner.take("showCard", 30000);
    card = learner.take("showCard").value("data").toMap();
    EXPECT_EQ(card.value("components").toList().value(0).toMap().value("blob").toMap().value("url").toString(),
              QStringLiteral("/files/R1"));
    EXPECT_EQ(learner.typesReceived().count("heavy"), 1);
    // The URL was used up by the previous card too, unlike in startPoll, where it stays. A card is
    // still published in this case.
    channel->showImageCard(false);   // nothing pending: an empty URL
    card = learner.take("showCard").value("data").toMap();
    EXPECT_EQ(card.value("components").toList().value(0).toMap().value("blob").toMap().value("url").toString(), "");

    channel->sendCurrentLessonToRemote(QString::fromUtf8("L-\"1\""), QString::fromUtf8("Brüche"));
    EXPECT_EQ(controller.take("currentLesson").value("data").toMap(),
              (QVariantMap{{"lessonId", "L-\"1\""}, {"name", QString::fromUtf8("Brüche")}}));
    channel->sendPresenterIsActiveToRemote();
    EXPECT_EQ(controller.take("presenterIsActive").value("data").toString(), QStringLiteral("%0"));
    // The numbers travel as strings, and the card list is generated from the total: 3 gives the
    // names 1, 2 and 3.
    channel->sendCurrentCardToRemote(2, 3);
    EXPECT_EQ(controller.take("currentCard").value("data").toMap(),
              (QVariantMap{{"currentCard", "2"},
                           {"cards", QVariantList{QVariantMap{{"name", "1"}}, QVariantMap{{"name", "2"}},
                                                  QVariantMap{{"name", "3"}}}},
                           {"totalCards", "3"}}));
    // A total of zero must give an empty list, not a card named 0 or 1.
    channel->sendCurrentCardToRemote(1, 0);
    EXPECT_EQ(controller.take("currentCard").value("data").toMap().value("cards").toList(), QVariantList());
    // A message that must not come cannot be waited for, so events are pumped a little longer
    // before the counts are taken.
    QuilletTest::pumpFor(300);
    EXPECT_EQ(controller.typesReceived().count("currentCard"), 2);
    EXPECT_FALSE(learner.typesReceived().contains("currentCard"));

    QSignalSpy unregister(channel.get(), &PresenterCollab::learnerUnregister);
    // Does two things: it sends a disconnect to that learner's own address, and it tells the host
    // through learnerUnregister, without waiting for the learner to unregister itself.
    channel->removeLearner(kLearner);
    EXPECT_EQ(learner.take("disconnect").value("address").toString(), kSession + ".user." + kLearner);
    ASSERT_EQ(unregister.count(), 1);
    EXPECT_EQ(unregister.at(0).at(0).toString(), kLearner);
}

// The opposite direction from the tests above: devices publish to the session address and the
// channel turns the messages into signals. The spies are created before any device starts, so no
// early signal is missed.
TEST_F(CollabBusTest, LearnersAndTheControllerArriveAsSignals)
{
    QuilletTest::LogCapture log;
    auto channel = openChannel();
    PresenterAssessment assessment(nullptr, channel.get());
    // SIGNAL() matches by the text of the signature, so the type names must be spelled as the
    // class declares them, without a namespace.
    QSignalSpy joins(channel.get(), SIGNAL(learnerJoin(Learner)));
    QSignalSpy answers(channel.get(), SIGNAL(learnerPollResponse(QString, QString, int, QString)));
    QSignalSpy unregisters(channel.get(), SIGNAL(learnerUnregister(QString)));
    QSignalSpy controllers(channel.get(), SIGNAL(controllerRegister(bool)));
    QSignalSpy remotes(channel.get(), SIGNAL(remoteControl(RemoteControlMessage)));
    QSignalSpy unhandled(channel.get(), SIGNAL(unhandledMessage(QVariantMap, QVariant)));
    QSignalSpy requests(&assessment, SIGNAL(learnerGetQuestion(QString, int)));
    // A spy on a misspelled signal is merely invalid and stays at zero; checking here gives a
    // clear failure instead of a timeout later.
    ASSERT_TRUE(joins.isValid() && answers.isValid() && remotes.isValid() && requests.isValid());

    Device websocket, polling, controller;
    ASSERT_TRUE(websocket.start(router.port(), kLearner));
    ASSERT_TRUE(polling.start(router.port(), kOther, {"--transport", "xhr-polling"}));
    const QString zoe = QString::fromUtf8("Zoë Ångström 😀"), ben = QString::fromUtf8("Bén \"the\" 日本");
    websocket.publish(kSession, "join", {{"userName", zoe}, {"deviceType", "tablet"}});
    polling.publish(kSession, "join", {{"userName", ben}, {"deviceType", "phone"}}, "bytes");
    ASSERT_TRUE(pumpUntil([&] { return joins.count() == 2; }));
    // The two devices use different transports, so their joins may arrive in either order. Keying
    // by token makes the checks below independent of it.
    QMap<QString, Learner> joined;
    for (const QList<QVariant>& args : joins) {
        const Learner learner = args.at(0).value<Learner>();
        joined.insert(learner.userToken, learner);
    }
    EXPECT_EQ(joined.value(kLearner).userName, zoe);
    EXPECT_EQ(joined.value(kLearner).deviceType, QStringLiteral("tablet"));
    EXPECT_EQ(joined.value(kOther).userName, ben);

    // Poll answers in every data form.
    struct Answer {
        const char* form;
        QVariantMap blob;
        const char* expected;
    };
    const Answer forms[] = {
        {"base64", {{"pick", QVariantList{"A", "C"}}}, "A,C"},
        {"string", {{"input", QString::fromUtf8("ünï")}}, "ünï"},
        {"bytestring", {{"pick", QVariantList{"B"}}}, "B"},
        {"bytes", {{"input", "42"}}, "42"},
        {"parts", {{"pick", QVariantList{"D", "A"}}}, "D,A"},
    };
    // Each round waits for its own answer before the next is published, so answers.last() belongs
    // to the form named in the trace. A pick list is joined with commas, while an input text is
    // passed on as it is.
    for (const Answer& a : forms) {
        SCOPED_TRACE(a.form);
        const int before = answers.count();
        polling.publish(kSession, "pollResponse", {{"pollId", "P1"}, {"responseTime", 2999}, {"blob", a.blob}}, a.form);
        ASSERT_TRUE(pumpUntil([&] { return answers.count() == before + 1; }));
        // The response time arrives in milliseconds and is reported in whole seconds, cut off
        // rather than rounded: 2999 becomes 2.
        EXPECT_EQ(answers.last(), (QList<QVariant>{kOther, "P1", 2, QString::fromUtf8(a.expected)}));
    }
    websocket.publish(kSession, "questionResponse",
                      {{"questionId", "Q1"}, {"responseTime", 1500}, {"answer", ""},
                       {"optionAnswers", QVariantList{QVariantMap{{"activityOptionId", "B"}},
                                                      QVariantMap{{"activityOptionId", "D"}}}}});
    // Five poll answers from the loop plus this one.
    ASSERT_TRUE(pumpUntil([&] { return answers.count() == 6; }));
    // The chosen options of a question are joined without a separator, so B and D give "BD",
    // unlike the "A,C" of a poll. The 1500 ms become 1 second.
    EXPECT_EQ(answers.last(), (QList<QVariant>{kLearner, "Q1", 1, "BD"}));
    websocket.publish(kSession, "questionGet", {{"questionNumber", 4}});
    // The question request is observed on the assessment, which shares this channel, and not on
    // the channel itself.
    ASSERT_TRUE(pumpUntil([&] { return requests.count() == 1; }));
    EXPECT_EQ(requests.at(0), (QList<QVariant>{kLearner, 4}));
    // Raw text and unknown types reach the host as unhandled messages.
    websocket.publish(kSession, "somethingNew", {{"k", "v"}}, "raw");
    ASSERT_TRUE(pumpUntil([&] { return unhandled.count() == 1; }));
    // Raw data is handed over as the unparsed text, so a host handling unknown types has to do its
    // own parsing.
    EXPECT_EQ(unhandled.at(0).at(1).toString(), QStringLiteral("{\"k\":\"v\"}"));

    // A learner posing as the controller is not obeyed, before or after it registers.
    websocket.publish(kSession, "nextCard", {{"n", 1}});
    ASSERT_TRUE(controller.start(router.port(), kController, {"--controller"}));
    // The controller's registration must have reached the channel before its commands are
    // published, because commands from a device that is not the registered controller are ignored.
    ASSERT_TRUE(pumpUntil([&] { return controllers.count() == 1; }));
    EXPECT_TRUE(controllers.at(0).at(0).toBool());
    websocket.publish(kSession, "lockAll", {});
    controller.publish(kSession, "nextCard", {{"n", 7}});
    controller.publish(kSession, "stopSession", {}, "string");
    // The learner's nextCard and lockAll must not be among these two. Had either been obeyed, the
    // sender or the types checked below would not match.
    ASSERT_TRUE(pumpUntil([&] { return remotes.count() == 2; }));
    const RemoteControlMessage next = remotes.at(0).at(0).value<RemoteControlMessage>();
    EXPECT_EQ(next.from, kController);
    EXPECT_EQ(next.type, QStringLiteral("nextCard"));
    EXPECT_EQ(next.data.toMap(), (QVariantMap{{"n", 7}}));
    EXPECT_EQ(remotes.at(1).at(0).value<RemoteControlMessage>().type, QStringLiteral("stopSession"));
    controller.send({{"cmd", "unregister"}});
    ASSERT_TRUE(pumpUntil([&] { return controllers.count() == 2; }));
    EXPECT_FALSE(controllers.at(1).at(0).toBool());
    // The same device has lost its role by unregistering, so this command must be ignored like a
    // learner's; the count stays at 2 below.
    controller.publish(kSession, "nextCard", {{"n", 8}});
    polling.send({{"cmd", "unregister"}});
    ASSERT_TRUE(pumpUntil([&] { return unregisters.count() == 1; }));
    EXPECT_EQ(unregisters.at(0).at(0).toString(), kOther);
    // Gives the ignored command time to arrive, so that the unchanged count means it was dropped
    // and not merely late.
    QuilletTest::pumpFor(300);
    EXPECT_EQ(remotes.count(), 2);

    const QString text = log.text();
    // These positive checks show that the log was really being captured while messages were
    // handled; without them the absence of the tokens below would prove nothing.
    EXPECT_TRUE(text.contains("[MessageHandler]"));
    EXPECT_TRUE(text.contains("REGISTER CONTROLLER"));
    EXPECT_TRUE(text.contains("JOIN"));
    EXPECT_TRUE(text.contains("[MessageHandler.Decompressed from List]"));
    for (const QString& token : {kSession, kPresenter, kLearner, kOther, kController})
        EXPECT_FALSE(text.contains(token)) << token.toStdString();
}

// Two learners are connected so that messages to the whole session can be told from those to one
// learner. Learner A receives both kinds; learner B serves to observe the ones sent without naming
// a learner.
TEST_F(CollabBusTest, AssessmentMessages)
{
    QuilletTest::LogCapture log;
    auto channel = openChannel();
    Device learner, other;
    ASSERT_TRUE(learner.start(router.port(), kLearner));
    ASSERT_TRUE(other.start(router.port(), kOther));
    PresenterAssessment assessment(nullptr, channel.get());
    const QString token = assessment.token();
    EXPECT_EQ(token.size(), 36);
    EXPECT_FALSE(token.contains('{') || token.contains('}'));

    Quillet::AssessmentOptions options;
    options.settitle(QString::fromUtf8("Übung \"1\""));
    options.setquestionCount(3);
    EXPECT_TRUE(assessment.start(&options));
    QVariantMap start = learner.take("assessmentStart");
    EXPECT_EQ(start.value("address").toString(), kSession);
    EXPECT_EQ(start.value("version").toString(), QStringLiteral("3.0.0"));
    QVariantMap data = start.value("data").toMap();
    // Pins the size of the whole options object, including the fields this test does not set, so
    // an added or missing field is noticed.
    EXPECT_EQ(data.size(), 15);
    EXPECT_EQ(data.value("assessmentToken").toString(), token);
    EXPECT_EQ(data.value("title").toString(), QString::fromUtf8("Übung \"1\""));
    EXPECT_EQ(data.value("questionCount").toInt(), 3);
    EXPECT_EQ(data.value("assessmentSectionConfigurations").toMap(), (QVariantMap{{"leveled", false}}));
    other.take("assessmentStart");

    Quillet::AssessmentOptions own;
    // A token set on the options takes precedence over the one the assessment generated. The
    // assessment keeps its own, which is what stop() sends at the end.
    own.setassessmentToken("given");
    assessment.start(kLearner, &own);
    start = learner.take("assessmentStart");
    EXPECT_EQ(start.value("address").toString(), kSession + ".user." + kLearner);
    EXPECT_EQ(start.value("data").toMap().value("assessmentToken").toString(), QStringLiteral("given"));

    Quillet::QuestionMultiChoice question;
    question.addActivityOption("A", QString::fromUtf8("Äpfel"), 1);
    question.addActivityOption("B", "Birnen", 2);
    question.setquestionNumber(2);
    // The prior answer is not sent back under its own name here but as the feedback's option
    // answers, in the form a learner's answer has.
    question.setPriorAnswer("B");
    EXPECT_TRUE(assessment.sendQuestion(kLearner, &question));
    QVariantMap sent = learner.take("questionStart");
    EXPECT_EQ(sent.value("address").toString(), kSession + ".user." + kLearner);
    data = sent.value("data").toMap();
    EXPECT_EQ(data.value("questionSetMode").toString(), QStringLiteral("Assessment"));
    EXPECT_EQ(data.value("questionNumber").toInt(), 2);
    EXPECT_EQ(data.value("metadata").toMap().value("ordinalType").toString(), QStringLiteral("alpha-upper"));
    EXPECT_EQ(data.value("activityOptions").toList().value(0).toMap().value("optionText").toString(),
              QString::fromUtf8("Äpfel"));
    EXPECT_EQ(data.value("feedBack").toMap().value("optionAnswers").toList(),
              (QVariantList{QVariantMap{{"activityOptionId", "B"}}}));
    EXPECT_EQ(data.value("feedBack").toMap().value("numberOfRetriesRemaining").toInt(), 99);
    // sendQuestion changes the caller's object: the mode in the message was set on the question
    // itself and remains there after the call.
    EXPECT_EQ(question.questionSetMode(), QStringLiteral("Assessment"));

    // In these calls the last flag picks the message: true sends questionSetReview, false sends
    // dialogShow. The flag before it then becomes showNavigation or isDismissible.
    assessment.sendMessage(kLearner, QString::fromUtf8("Schön"), true, true);
    data = learner.take("questionSetReview").value("data").toMap();
    EXPECT_EQ(data, (QVariantMap{{"text", QString::fromUtf8("Schön")}, {"showNavigation", true}}));
    // Without a learner as the first argument the message goes to the whole session, so the second
    // learner can observe it.
    assessment.sendMessage("Pop", false, false);
    data = other.take("dialogShow").value("data").toMap();
    EXPECT_EQ(data, (QVariantMap{{"text", "Pop"}, {"isDismissible", false}}));
    assessment.sendMessage("Dialog", true, false);
    EXPECT_EQ(other.take("dialogShow").value("data").toMap().value("isDismissible"), QVariant(true));

    assessment.stop();
    QVariantMap stop = learner.take("assessmentStop");
    EXPECT_EQ(stop.value("address").toString(), kSession);
    // The stop carries the assessment's generated token and nothing else, although one learner was
    // started with "given".
    EXPECT_EQ(stop.value("data").toMap(), (QVariantMap{{"assessmentToken", token}}));

    // A learner's question request comes out of the assessment.
    QSignalSpy requests(&assessment, &PresenterAssessment::learnerGetQuestion);
    learner.publish(kSession, "questionGet", {{"questionNumber", 3}});
    ASSERT_TRUE(pumpUntil([&] { return requests.count() == 1; }));
    EXPECT_EQ(requests.at(0), (QList<QVariant>{kLearner, 3}));

    const QString text = log.text();
    EXPECT_TRUE(text.contains("TRANSMIT: "));
    for (const QString& secret : {kSession, kPresenter, kLearner})
        EXPECT_FALSE(text.contains(secret)) << secret.toStdString();
}

// open() is deliberately not called, so the channel has no connection for its whole life. Calls on
// it must log and return without blocking or crashing.
TEST(CollabChannel, PublishesWithoutABusAreDropped)
{
    QuilletTest::LogCapture log;
    PresenterCollab channel(nullptr, "http://127.0.0.1:1", "C", kSession, kPresenter);
    QSignalSpy unregister(&channel, &PresenterCollab::learnerUnregister);
    channel.close();
    channel.publishMessage(".learner", "x", "{}");
    channel.removeLearner("L1");
    // The host is told about the removal although the disconnect message could not be sent. No
    // events are pumped in between, so the signal must be emitted directly within removeLearner.
    EXPECT_EQ(unregister.count(), 1);
    EXPECT_FALSE(channel.pingRunning());
    EXPECT_FALSE(channel.sockJSConnector()->bConnected);
    // One line each for close, publishMessage and removeLearner. The image card is shown after
    // this check so that it cannot change the count.
    EXPECT_EQ(log.text().count("[PresenterCollab] SockJS socket not connected!"), 3);
    channel.showImageCard(false);
    EXPECT_TRUE(log.text().contains("[PresenterCollab] No image reference has been set!"));
    // The signatures as the host connects them.
    for (const char* signal : {"connectionClosed(bool)", "learnerPollResponse(QString,QString,int,QString)",
                               "learnerJoin(Learner)", "learnerUnregister(QString)", "controllerRegister(bool)",
                               "remoteControl(RemoteControlMessage)", "unhandledMessage(QVariantMap,QVariant)"})
        EXPECT_GE(PresenterCollab::staticMetaObject.indexOfSignal(signal), 0) << signal;
}

// A presenter logs in to the lesson service, starts a session, runs a poll
// and an assessment with scripted learners, then stops and logs out; the
// service and the bus over TLS, trusted through the test authority setting.
TEST(CloudLesson, PresenterRunsAPollAndAnAssessmentWithLearners)
{
    // Installed before the login so that the password and the tokens handed out by the service
    // would be caught if they were logged.
    QuilletTest::LogCapture log;
    QuilletTest::TestAuthority authority;
    ASSERT_TRUE(authority.create());
    // The setting is shared by the whole process and has to be in place before the first TLS
    // connection below; it is reset at the end so that later tests do not inherit the test
    // authority.
    ASSERT_TRUE(Quillet::TlsSettings::setExtraCaFile(authority.caFile()));
    // Node reads this variable when a process starts, so it must be set before any learner script
    // is launched.
    qputenv("NODE_EXTRA_CA_CERTS", authority.caFile().toLocal8Bit());
    Peer service, bus;
    ASSERT_TRUE(service.start("python3", {QuilletTest::peersDir() + "/rest_peer.py", "--cert", authority.certFile(),
                                          "--key", authority.keyFile()}));
    ASSERT_TRUE(bus.startNode("bus_router.js", {"--cert", authority.certFile(), "--key", authority.keyFile()}));
    const QString busUrl = QStringLiteral("https://127.0.0.1:%1").arg(bus.port());
    {
        QuilletTest::RestProbe probe(QStringLiteral("https://127.0.0.1:%1").arg(service.port()));
        // The service cannot know the bus port in advance, so its answer for the bus address is
        // set at run time. The body is JSON held in a string within JSON, hence the doubly escaped
        // quotes around the data.
        probe.call("/config/nuvrafoundation/session/getcollabserverurl",
                   QStringLiteral("{\"status\":200,\"body\":\"{\\\"data\\\":{\\\"url\\\":\\\"%1\\\"}}\"}").arg(busUrl));
        ASSERT_TRUE(probe.succeeded);
    }

    PresenterClient client(nullptr, QStringLiteral("https://127.0.0.1:%1/lesson/").arg(service.port()));
    ASSERT_TRUE(client.doLogin("teacher@example.org", "S3cretPassw0rd"));
    ASSERT_TRUE(client.doStartSession());
    EXPECT_EQ(client.sessionCode, QStringLiteral("ABC123"));
    PresenterCollab* channel = nullptr;
    // The client creates the channel and hands it back through the pointer; the spies must be
    // connected before the learners join.
    ASSERT_TRUE(client.startWebsocket(&channel));
    QSignalSpy joins(channel, SIGNAL(learnerJoin(Learner)));
    QSignalSpy answers(channel, SIGNAL(learnerPollResponse(QString, QString, int, QString)));
    // Waits for at least as many envelopes as a channel has registrations, so that the learners'
    // joins are not published before the presenter is listening.
    ASSERT_TRUE(pumpUntil([&] { return bus.linesStarting("env ").size() >= 3; }, 20000));

    // Must equal the token the service gives the presenter when the session starts, because the
    // learners build their address from it and would otherwise never meet the presenter.
    const QString session = QStringLiteral("Sess10nT0kenXYZ");
    Peer learners[2];
    const char* names[2] = {"Zoë", "Ben"};
    const char* transports[2] = {"websocket", "xhr-polling"};
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(learners[i].startNode("learner.js", {QStringLiteral("%1/eventbus").arg(busUrl), session,
                                                         QStringLiteral("LearnerT0ken%1").arg(i), "--transport",
                                                         transports[i]},
                                          "ready"));
        learners[i].write(command({{"cmd", "publish"}, {"address", session}, {"type", "join"},
                                   {"data", QVariantMap{{"userName", QString::fromUtf8(names[i])}, {"deviceType", "tablet"}}}}));
    }
    ASSERT_TRUE(pumpUntil([&] { return joins.count() == 2; }));

    // A poll, answered by both.
    channel->startPoll(PollType::MULTIPLE, OrdinalType::ALPHA_UPPER, 4, 1);
    const QString pollId = channel->currentPollId();
    for (int i = 0; i < 2; ++i) {
        // A learner answers after it has itself received a message, as a real device would, so the
        // poll has made the trip to both transports before any answer is sent.
        ASSERT_FALSE(learners[i].waitLine("msg {").isEmpty());
        learners[i].write(command({{"cmd", "publish"}, {"address", session}, {"type", "pollResponse"},
                                   {"data", QVariantMap{{"pollId", pollId}, {"responseTime", 1200 * (i + 1)},
                                                        {"blob", QVariantMap{{"pick", QVariantList{"B"}}}}}}}));
    }
    // Both answers are awaited before they are compared, and the order is left open because the
    // transports differ in speed.
    ASSERT_TRUE(pumpUntil([&] { return answers.count() == 2; }));
    for (const QList<QVariant>& args : answers) {
        EXPECT_EQ(args.at(1).toString(), pollId);
        EXPECT_EQ(args.at(3).toString(), QStringLiteral("B"));
    }
    channel->stopPoll();

    // An assessment: a learner asks for a question and answers it.
    PresenterAssessment assessment(nullptr, channel);
    QSignalSpy requests(&assessment, &PresenterAssessment::learnerGetQuestion);
    Quillet::AssessmentOptions options;
    assessment.start(&options);
    learners[0].write(command({{"cmd", "publish"}, {"address", session}, {"type", "questionGet"},
                               {"data", QVariantMap{{"questionNumber", 1}}}}));
    ASSERT_TRUE(pumpUntil([&] { return requests.count() == 1; }));
    Quillet::QuestionNumeric question;
    question.setID("Q1");
    // The request's first argument is the token of the learner who asked, so the question goes to
    // that learner alone.
    assessment.sendQuestion(requests.at(0).at(0).toString(), &question);
    learners[0].write(command({{"cmd", "publish"}, {"address", session}, {"type", "questionResponse"},
                               {"data", QVariantMap{{"questionId", "Q1"}, {"responseTime", 3000}, {"answer", "42"}}}}));
    // Two poll answers came before, so the numeric one is the third.
    ASSERT_TRUE(pumpUntil([&] { return answers.count() == 3; }));
    // The typed answer is passed on as text and not converted to a number; 3000 ms become 3
    // seconds.
    EXPECT_EQ(answers.last(), (QList<QVariant>{"LearnerT0ken0", "Q1", 3, "42"}));
    assessment.stop();

    EXPECT_TRUE(client.doStopSession());
    EXPECT_TRUE(client.doLogout());
    EXPECT_FALSE(client.bLoggedIn);
    // Checked after the logout on the polling learner: the final messages must still reach a
    // device that fetches them by request, although the presenter has already left. The raw lines
    // are searched, and their order does not matter here.
    ASSERT_TRUE(pumpUntil([&] {
        return QString::fromUtf8(learners[1].lines().join('\n')).contains("\"type\":\"assessmentStop\"")
               && QString::fromUtf8(learners[1].lines().join('\n')).contains("\"type\":\"disconnect\"");
    })) << learners[1].lines().join('\n').toStdString();

    Quillet::TlsSettings::setExtraCaFile(QString());
    const QString text = log.text();
    // Covers the login password as well as the session, user and learner tokens, since the log of
    // a complete lesson passes through all of them.
    for (const char* secret : {"S3cretPassw0rd", "Sess10nT0kenXYZ", "Us3rT0kenABC", "LearnerT0ken0", "LearnerT0ken1"})
        EXPECT_FALSE(text.contains(QLatin1String(secret))) << secret;
}
