// The retries of a lost live-session channel, and a whole lesson that
// survives one, on a clock that libfaketime runs five times as fast as the
// wall while the hub waits (its timers included). The lesson service, the
// router and the learners keep the real clock; the test's waits count fast
// time, so they are long.
#include "CloudHubFixture.h"

#include "EnhancedQuestionSession.h"
#include "FakeClock.h"
#include "HubDisplayInfo.h"
#include "QuilletEnhancedQuestionSession.h"
#include "YesNoQuestion.h"

#include <QBitArray>
#include <QElapsedTimer>
#include <QSignalSpy>

#include <functional>
#include <set>

using namespace CloudTest;
using Nuvrasystem::Device;
using Nuvrasystem::Hub;
using Nuvrasystem::TimeUnit_Seconds;
using Nuvrasystem::VirtualQuilletHub;
using QuilletTest::pumpFor;
using QuilletTest::pumpUntil;

namespace {

constexpr const char* kFast = "+0 x5";
constexpr const char* kRealSpeed = "+0 x1";
// Fast enough that the channel's half-hourly checks find more than 3600 s
// without a send within seconds (with smooth changes of speed libfaketime
// cannot jump the clock).
constexpr const char* kHourInSeconds = "+0 x1000";

class CloudRetryTest : public CloudHubTest {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(FakeClock::available()) << "libfaketime is not installed";
        CloudHubTest::SetUp();
    }
    void TearDown() override
    {
        FakeClock::set(kRealSpeed);
        CloudHubTest::TearDown();
    }

    // The router closes the presenter's connection; true once the hub has
    // seen its channel go.
    bool routerCloses()
    {
        bus.write("close presenters\n");
        return !bus.waitLine("closed ").isEmpty() && pumpUntil([&] { return !hub->isCollabConnected(); }, 60000);
    }

    // The router drops the presenter; the fast clock runs nearly up to the
    // retry, which then makes its calls at the wall's pace, until the new
    // channel is registered. firedAfterMs: when the retry came, from the loss.
    bool droppedAndBack(qint64* firedAfterMs = nullptr)
    {
        if (!FakeClock::set(kFast) || !routerCloses())
            return false;
        QElapsedTimer sinceLoss;
        sinceLoss.start();
        pumpUntil([&] { return sinceLoss.elapsed() >= 9000 || !hub->retryPending(); }, 120000);
        if (!FakeClock::set(kRealSpeed) || !pumpUntil([&] { return !hub->retryPending(); }, 30000))
            return false;
        if (firedAfterMs)
            *firedAfterMs = sinceLoss.elapsed();
        return pumpUntil([&] { return hub->isCollabConnected(); }, 30000) && channelRegistered(2);
    }

    // Runs until the hub reports the session lost (or the fast-clock limit
    // passes); the fast-clock times, from now, of its failed attempts (each
    // counts one more, and may start the timer again at once).
    QList<qint64> retriesUntilDisconnected(QSignalSpy& disconnected)
    {
        QList<qint64> attempts;
        QElapsedTimer clock;
        clock.start();
        int count = hub->retryCount();
        pumpUntil([&] {
            for (; count < hub->retryCount(); ++count)
                attempts.append(clock.elapsed());
            return !disconnected.isEmpty();
        }, 300000);
        return attempts;
    }
};

} // namespace

TEST_F(CloudRetryTest, ChannelClosedByTheRouterIsRetriedTenSecondsLaterAndSurvives)
{
    ASSERT_NE(loginAndStart(), nullptr);
    QSignalSpy disconnected(hub, &Hub::quilletSessionDisconnected);
    const int creates = paths().count("/session/create");
    qint64 firedAfter = 0;
    ASSERT_TRUE(droppedAndBack(&firedAfter));
    EXPECT_GE(firedAfter, 9000) << "the retry must wait 10 s after the loss";
    EXPECT_TRUE(paths().contains("/session/stop"));
    // The retry opened a new live session on the same router.
    EXPECT_EQ(paths().count("/session/create"), creates + 1);
    EXPECT_EQ(hub->retryCount(), 1);
    EXPECT_TRUE(disconnected.isEmpty());
    QSignalSpy registered(hub, &Hub::quilletDeviceRegistered);
    ASSERT_TRUE(addLearner("Late", "Lou"));
    ASSERT_TRUE(pumpUntil([&] { return registered.count() == 1; }));
}

TEST_F(CloudRetryTest, ThreeAttemptsTenSecondsApartOrOneThatLeavesAnErrorText)
{
    struct Case {
        const char* what;
        const char* sessionReply;
        int status;
        int attempts;
    };
    const Case cases[] = {
        {"refused with an error text", "{\"errorMsgKeys\":[\"error.session.limit\"]}", 500, 1},
        {"a session without a channel", "{\"data\":{}}", 200, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        reply("/session/create", "{\"data\":{\"sessionCode\":\"ABC123\"}}");
        ASSERT_NE(loginAndStart(), nullptr);
        QSignalSpy disconnected(hub, &Hub::quilletSessionDisconnected);
        reply("/session/create", c.sessionReply, c.status);
        const int creates = paths().count("/session/create");
        ASSERT_TRUE(FakeClock::set(kFast));
        ASSERT_TRUE(routerCloses());
        const QList<qint64> attempts = retriesUntilDisconnected(disconnected);
        ASSERT_TRUE(FakeClock::set(kRealSpeed));
        ASSERT_EQ(disconnected.count(), 1);
        EXPECT_FALSE(disconnected.at(0).at(0).toBool());
        ASSERT_EQ(attempts.size(), c.attempts);
        for (int i = 0; i < attempts.size(); ++i)
            EXPECT_GE(attempts[i] - (i ? attempts[i - 1] : 0), 9000) << "attempt " << i + 1;
        EXPECT_EQ(paths().count("/session/create") - creates, c.attempts);
        EXPECT_FALSE(hub->retryPending());
        EXPECT_FALSE(hub->isCollabConnected());
        system->quilletLogout();
        hub = nullptr;
    }
}

TEST_F(CloudRetryTest, InactivityCloseIsNeverRetried)
{
    ASSERT_NE(loginAndStart(), nullptr);
    QSignalSpy disconnected(hub, &Hub::quilletSessionDisconnected);
    const int creates = paths().count("/session/create");
    // More than an hour passes without a send: one of the channel's checks,
    // every half hour, closes it for inactivity (the second, 3600 s after it
    // opened, or the third). Slower from ten minutes before the second, so
    // that the hub's calls after the close do not time out on the fast clock;
    // a stall of this process at the fast speed must not carry it past the check.
    QElapsedTimer sinceStart;
    sinceStart.start();
    ASSERT_TRUE(FakeClock::set(kHourInSeconds));
    pumpUntil([&] { return !disconnected.isEmpty() || sinceStart.elapsed() >= 3000 * 1000; }, 6000 * 1000);
    ASSERT_TRUE(FakeClock::set("+0 x100"));
    ASSERT_TRUE(pumpUntil([&] { return !disconnected.isEmpty(); }, 3600 * 1000));
    ASSERT_TRUE(FakeClock::set(kFast));
    EXPECT_TRUE(disconnected.at(0).at(0).toBool());
    EXPECT_FALSE(hub->isCollabConnected());
    EXPECT_FALSE(hub->retryPending());
    EXPECT_TRUE(pumpUntil([&] { return paths().contains("/session/stop"); }));
    // Well past every retry the hub would have made.
    pumpFor(45000);
    EXPECT_EQ(disconnected.count(), 1);
    EXPECT_EQ(paths().count("/session/create"), creates);
    EXPECT_FALSE(hub->isCollabConnected());
}

// A lesson as a client program runs it: thirty learners join as devices, all
// of them answer a poll of each classic kind and an enhanced assessment, a
// remote command arrives, the channel drops and comes back with the learners
// still answering, and the teacher logs out.
TEST_F(CloudRetryTest, ALessonOfThirtyLearnersSurvivesADroppedChannel)
{
    const int kLearners = 30;
    ASSERT_NE(loginAndStart(), nullptr);
    QSignalSpy registered(hub, &Hub::quilletDeviceRegistered);
    QuilletTest::Peer swarm;
    ASSERT_TRUE(swarm.startNode("swarm.js", {QStringLiteral("http://127.0.0.1:%1/eventbus").arg(bus.port()), kSession,
                                             QString::number(kLearners)},
                                "ready"));
    ASSERT_TRUE(pumpUntil([&] { return registered.count() == kLearners; }, 60000));
    int count = 0;
    ASSERT_TRUE(hub->getDeviceCount(Device::NuvraexpressionType, &count));
    EXPECT_EQ(count, kLearners);
    std::set<quint32> uids;
    for (const QList<QVariant>& device : registered)
        uids.insert(device.at(1).toUInt());
    ASSERT_EQ(int(uids.size()), kLearners);

    const auto everyone = [&](const QString& type, const QVariantMap& data) {
        swarm.write(QJsonDocument::fromVariant(QVariantMap{{"type", type}, {"data", data}}).toJson(QJsonDocument::Compact)
                    + '\n');
    };
    const auto answer = [&](const QVariantMap& blob) {
        everyone("pollResponse", {{"pollId", "p"}, {"responseTime", 500}, {"blob", blob}});
    };
    // Every learner answered once, as its own device.
    const auto fromEveryone = [&](QSignalSpy& spy, int uidArgument) {
        if (!pumpUntil([&] { return spy.count() >= kLearners; }, 60000))
            return false;
        std::set<quint32> answered;
        for (const QList<QVariant>& call : spy)
            answered.insert(call.at(uidArgument).toUInt());
        return spy.count() == kLearners && answered == uids;
    };

    AnswerSpies spies(hub);
    const QVariantMap firstAndThird{{"pick", QStringList{"0", "2"}}};
    struct Kind {
        const char* name;
        std::function<bool()> start;
        QVariantMap blob;
        QSignalSpy* spy;
        QVariant expected;   // the answer argument; none for a message
    };
    const Kind kinds[] = {
        {"multiple choice", [&] { return hub->startMultichoiceSession(1, 4, 2, Nuvrasystem::DisplayOption_UpperCase, TimeUnit_Seconds, 0, nullptr, nullptr); },
         firstAndThird, &spies.choice, QString("AC")},
        {"yes/no", [&] { return hub->startYesNoSession(2, false, TimeUnit_Seconds, 0, nullptr, nullptr); },
         {{"pick", QStringList{"1"}}}, &spies.yesNo, QVariant::fromValue(Hub::YesNoResponse_No)},
        {"true/false", [&] { return hub->startTrueFalseSession(3, false, TimeUnit_Seconds, 0, nullptr, nullptr); },
         {{"pick", QStringList{"0"}}}, &spies.trueFalse, QVariant::fromValue(Hub::TrueFalseResponse_True)},
        {"scale", [&] { return hub->startLikertSession(4, 5, TimeUnit_Seconds, 0, nullptr, nullptr); },
         {{"pick", QStringList{"4"}}}, &spies.likert, 5},
        {"numeric", [&] { return hub->startNumericSession(5, "", 10, TimeUnit_Seconds, 0, nullptr, nullptr); },
         {{"input", "3.5"}}, &spies.numeric, QString("3.5")},
        {"text", [&] { return hub->startTextSession(6, "Why?", 100, TimeUnit_Seconds, 0, false, nullptr, nullptr); },
         {{"input", "because"}}, &spies.text, QString("because")},
        {"sort in order", [&] { return hub->startSortInOrderSession(7, 3, 3, Nuvrasystem::DisplayOption_Digits, TimeUnit_Seconds, 0, nullptr, nullptr); },
         {{"pick", QStringList{"2", "1", "0"}}}, &spies.sort, QString("210")},
        {"message", [&] { return hub->startMessageSession(8, "Read me", TimeUnit_Seconds, 0, nullptr, nullptr); },
         {{"input", "ok"}}, &spies.message, QVariant()},
    };
    for (const Kind& kind : kinds) {
        SCOPED_TRACE(kind.name);
        ASSERT_TRUE(kind.start());
        answer(kind.blob);
        EXPECT_TRUE(fromEveryone(*kind.spy, 1));
        if (kind.expected.isValid() && !kind.spy->isEmpty()) {
            EXPECT_EQ(kind.spy->at(0).at(3), kind.expected);
        }
        EXPECT_TRUE(hub->stopSession());
    }

    // An enhanced assessment: one yes/no question to every learner, answered "Yes".
    auto* session = static_cast<Nuvrasystem::QuilletEnhancedQuestionSession*>(hub->enhancedQuestionSession());
    ASSERT_NE(session, nullptr);
    QSignalSpy assessed(session, &Nuvrasystem::EnhancedQuestionSession::yesNoAnswer);
    ASSERT_TRUE(session->startSession(false));
    Nuvrasystem::YesNoQuestion ready(1, "Ready?", false, false, false, false, Nuvrasystem::YesNoQuestion::Answer_Yes);
    for (quint32 uid : uids) {
        ASSERT_TRUE(session->sendSessionParameters(uid, 1, 0, true, QBitArray(), 0));
        ASSERT_TRUE(session->sendQuestion(uid, &ready));
    }
    everyone("questionResponse", {{"questionId", "1"}, {"responseTime", 700}, {"answer", "Yes"}});
    EXPECT_TRUE(fromEveryone(assessed, 1));
    ASSERT_FALSE(assessed.isEmpty());
    EXPECT_EQ(assessed.at(0).at(3).value<Nuvrasystem::YesNoQuestion::Answer>(), Nuvrasystem::YesNoQuestion::Answer_Yes);
    EXPECT_TRUE(hub->stopSession());

    // A remote command of the session's controller.
    QSignalSpy remote(hub, &Hub::remoteControlMessage);
    learners.emplace_back(new Learner);
    Learner* controller = learners.back().get();
    ASSERT_TRUE(controller->start(bus.port(), "Ctrl1", {"--controller"}));
    controller->publish("nextCard", {});
    ASSERT_TRUE(pumpUntil([&] { return remote.count() == 1; }));
    EXPECT_EQ(remote.at(0).at(1).toString(), QStringLiteral("nextCard"));

    // The router drops the presenter; 10 s later a new live session has the
    // learners, who are still connected, answering under their old uids.
    QSignalSpy disconnected(hub, &Hub::quilletSessionDisconnected);
    ASSERT_TRUE(droppedAndBack());
    EXPECT_TRUE(disconnected.isEmpty());
    spies.choice.clear();
    ASSERT_TRUE(hub->startMultichoiceSession(9, 4, 2, Nuvrasystem::DisplayOption_Digits, TimeUnit_Seconds, 0, nullptr,
                                             nullptr));
    answer(firstAndThird);
    EXPECT_TRUE(fromEveryone(spies.choice, 1));
    EXPECT_TRUE(hub->stopSession());

    system->quilletLogout();
    hub = nullptr;
    QMap<int, Nuvrasystem::HubDisplayInfo> listed;
    system->getNuvraHubInfoMap(listed);
    EXPECT_FALSE(listed.contains(Nuvrasystem::NuvraSystem::kQuilletHubHandle));
}

// The enhanced session's options, shared and per learner, reach a learner who
// joins again, also after the channel has come back; the session then runs on
// over the new channel.
TEST_F(CloudRetryTest, AssessmentOptionsOutliveARejoinAndTheChannelsReturn)
{
    ASSERT_NE(loginAndStart(), nullptr);
    QSignalSpy registered(hub, &Hub::quilletDeviceRegistered);
    QSignalSpy removed(hub, &Hub::quilletDeviceRemoved);
    Learner* ann = addLearner("Tk", "Ann");
    ASSERT_TRUE(ann);
    ASSERT_TRUE(pumpUntil([&] { return registered.count() == 1; }));
    const quint32 uid = registered.at(0).at(1).toUInt();
    // Leaves and joins again as a new device process with the same token.
    const auto rejoin = [&](Learner* leaving) -> Learner* {
        const int gone = removed.count();
        leaving->send({{"cmd", "unregister"}});
        if (!pumpUntil([&] { return removed.count() == gone + 1; }))
            return nullptr;
        return addLearner("Tk", "Ann");
    };

    auto* session = static_cast<Nuvrasystem::QuilletEnhancedQuestionSession*>(hub->enhancedQuestionSession());
    ASSERT_NE(session, nullptr);
    session->setDefaultSessionParameters(4, 1, true, QBitArray(), 0);
    ASSERT_TRUE(session->startSession(false));
    QVariantMap start = ann->take("assessmentStart").value("data").toMap();
    EXPECT_EQ(start.value("questionCount").toInt(), 4);
    EXPECT_TRUE(start.value("allowSkipQuestion").toBool());
    // The learner's own options replace the shared ones for it.
    ASSERT_TRUE(session->sendSessionParameters(uid, 2, 0, false, QBitArray(), 0));
    start = ann->take("assessmentStart").value("data").toMap();
    EXPECT_EQ(start.value("questionCount").toInt(), 2);
    EXPECT_FALSE(start.value("allowSkipQuestion").toBool());

    Learner* again = rejoin(ann);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->take("assessmentStart").value("data").toMap().value("questionCount").toInt(), 2);

    ASSERT_TRUE(droppedAndBack());
    EXPECT_EQ(hub->enhancedQuestionSession(), session);
    EXPECT_EQ(hub->sessionState(), 19);

    QSignalSpy yesNo(session, &Nuvrasystem::EnhancedQuestionSession::yesNoAnswer);
    Nuvrasystem::YesNoQuestion ready(1, "Ready?", false, false, false, false, Nuvrasystem::YesNoQuestion::Answer_Yes);
    ASSERT_TRUE(session->sendQuestion(uid, &ready));
    EXPECT_EQ(again->take("questionStart").value("data").toMap().value("questionNumber").toInt(), 1);
    again->publish("questionResponse", {{"questionId", "1"}, {"responseTime", 900}, {"answer", "Yes"}});
    ASSERT_TRUE(pumpUntil([&] { return yesNo.count() == 1; }));
    EXPECT_EQ(yesNo.at(0).at(1).toUInt(), uid);

    Learner* third = rejoin(again);
    ASSERT_TRUE(third);
    EXPECT_EQ(third->take("assessmentStart").value("data").toMap().value("questionCount").toInt(), 2);
    ASSERT_TRUE(hub->stopSession());
    EXPECT_FALSE(third->take("assessmentStop").isEmpty());
}
