// The cloud hub through the library's own cloud login: set-up, learners as
// devices, registration and naming, image cards and remote control, against
// the loopback service and event bus (polls: CloudPollTest; the retries of a
// lost channel: CloudRetryTest).
#include "CloudHubFixture.h"

#include "HubDisplayInfo.h"
#include "InformationResponse.h"
#include "OKResponse.h"
#include "QuilletEnhancedQuestionSession.h"

#include <QSignalSpy>

#include <set>

using namespace CloudTest;
using Nuvrasystem::Device;
using Nuvrasystem::Hub;
using Nuvrasystem::VirtualQuilletHub;
using QuilletTest::pumpUntil;

TEST_F(CloudHubTest, LoginRefusedDropsTheHubAcceptedListsItAndLogoutRemovesIt)
{
    // This replaces the service's login reply until the next reply() for the same call, so the
    // accepted login further down needs its own.
    reply("/login/submit", "{\"errorMsgKeys\":[\"error.login.invalid\"]}", 401);
    EXPECT_FALSE(system->quilletLogin(base(), "teacher", "wrong"));
    QMap<int, Nuvrasystem::HubDisplayInfo> listed;
    system->getNuvraHubInfoMap(listed);
    EXPECT_FALSE(listed.contains(Nuvrasystem::NuvraSystem::kQuilletHubHandle));

    reply("/login/submit", "{\"infoMsgs\":[\"login.success\"],\"data\":{}}");
    // The capture opens before the login that carries the password, so the log checks at the end
    // cover the login and the session start.
    QuilletTest::LogCapture log;
    ASSERT_TRUE(system->quilletLogin(base(), "teacher", "S3cretPassw0rd"));
    hub = system->getQuilletHub();
    ASSERT_NE(hub, nullptr);
    system->getNuvraHubInfoMap(listed);
    ASSERT_TRUE(listed.contains(Nuvrasystem::NuvraSystem::kQuilletHubHandle));
    EXPECT_TRUE(listed.value(Nuvrasystem::NuvraSystem::kQuilletHubHandle).isQuillet);
    EXPECT_TRUE(hub->isQuilletHub());
    EXPECT_TRUE(hub->isVirtual());
    EXPECT_EQ(hub->hubType(), Hub::Type_TwoPointFourGHz);
    EXPECT_TRUE(hub->isConnected());
    EXPECT_TRUE(hub->initialized());
    EXPECT_EQ(hub->serialNumber(), 123454321u);
    EXPECT_EQ(hub->serial(), 123454321u);
    EXPECT_EQ(hub->productId(), 20);
    EXPECT_EQ(hub->name(), QStringLiteral("Quillet Virtual Hub"));
    // The descriptor puts the name before "@" and four address fields after it; all four are empty
    // here, which leaves the three colons.
    EXPECT_EQ(hub->asGetHubDetails(), QStringLiteral("Quillet Virtual Hub@:::"));
    ASSERT_NE(hub->quilletPresenterClient(), nullptr);
    EXPECT_EQ(hub->quilletPresenterClient()->version, QStringLiteral("2.2.19"));

    // No channel yet: every question reports the closed channel.
    EXPECT_EQ(hub->state(), 3);
    // Read straight after state(), before the next call can record an error of its own.
    EXPECT_EQ(hub->lastError(), Hub::Error_CommsFailure);
    EXPECT_FALSE(hub->startYesNoSession(1, false, Nuvrasystem::TimeUnit_Seconds, 0, nullptr, nullptr));
    EXPECT_EQ(hub->lastError(), Hub::Error_CommsFailure);
    EXPECT_FALSE(hub->sendQuilletImageCard(QByteArray(10, 'x'), false));
    EXPECT_EQ(hub->enhancedQuestionSession(), nullptr);
    EXPECT_EQ(hub->lastError(), Hub::Error_CommsFailure);

    ASSERT_TRUE(system->quilletStartSession());
    ASSERT_TRUE(channelRegistered());
    EXPECT_EQ(hub->state(), 0);
    EXPECT_TRUE(hub->isCollabConnected());
    // The slice begins at the first session call, so the login requests before it do not matter,
    // but these five must come in exactly this order with nothing after them.
    EXPECT_EQ(paths().mid(paths().indexOf("/session/create")),
              (QStringList{"/session/create", "/session/getcollabserverurl", "/config/findTenantFeatureDetails",
                           "/session/start", "/classroom/session/join"}));
    // Neither the password nor a token reaches the log.
    EXPECT_FALSE(log.text().contains("S3cretPassw0rd"));
    EXPECT_FALSE(log.text().contains("Us3rT0kenABC"));

    system->quilletLogout();
    // Logout takes the hub away, so the fixture's pointer must not be used from here on.
    hub = nullptr;
    // Emptied first, so that an entry left from the earlier query cannot pass for a hub that is
    // still listed.
    listed.clear();
    system->getNuvraHubInfoMap(listed);
    EXPECT_FALSE(listed.contains(Nuvrasystem::NuvraSystem::kQuilletHubHandle));
    const QStringList after = paths();
    // The logout also ends the live session on the service, not just the hub's entry in the list.
    EXPECT_TRUE(after.contains("/session/stop"));
}

TEST_F(CloudHubTest, LearnersBecomeDevicesLeaveAndRejoinWithTheirUid)
{
    ASSERT_NE(loginAndStart(), nullptr);
    // Both spies exist before the first join, and their counts run on through the whole test:
    // three registrations by the rejoin, five after the refresh.
    QSignalSpy registered(hub, &Hub::quilletDeviceRegistered);
    QSignalSpy removed(hub, &Hub::quilletDeviceRemoved);
    // "AB" and "BA" have one byte sum: the second takes the next serial.
    Learner* first = addLearner("AB", QString::fromUtf8("Zoë"));
    ASSERT_TRUE(first);
    // Waiting here fixes the order of arrival. "AB" comes first and gets the plain sum 65 + 66 =
    // 131, so "BA" finds it taken and gets 132.
    ASSERT_TRUE(pumpUntil([&] { return registered.count() == 1; }));
    Learner* second = addLearner("BA", "Ben");
    ASSERT_TRUE(second);
    ASSERT_TRUE(pumpUntil([&] { return registered.count() == 2; }));
    const quint32 sum = 'A' + 'B';
    EXPECT_EQ(registered.at(0).at(0).toString(), QString::fromUtf8("Zoë"));
    EXPECT_EQ(registered.at(0).at(1).toUInt(), sum);
    EXPECT_EQ(registered.at(0).at(3).toString(), QStringLiteral("tablet"));
    EXPECT_EQ(registered.at(1).at(1).toUInt(), sum + 1);

    int count = -1;
    struct Case {
        int type;
        int count;
    };
    // Type 9 counts no device, although the list asked for with the same type just below holds
    // both learners.
    for (const Case& c : {Case{5, 2}, Case{4, 0}, Case{3, 0}, Case{9, 0}}) {
        SCOPED_TRACE(c.type);
        EXPECT_TRUE(hub->getDeviceCount(Device::Type(c.type), &count));
        EXPECT_EQ(count, c.count);
    }
    QList<Device*> list;
    EXPECT_TRUE(hub->getDeviceList(Device::Type(9), &list));
    ASSERT_EQ(list.size(), 2);
    EXPECT_EQ(list.at(0)->name(), QString::fromUtf8("Zoë"));
    EXPECT_EQ(list.at(1)->uid(), sum + 1);
    // The serial leads back to the token, which matters for "BA", whose serial 132 is not its byte
    // sum.
    EXPECT_EQ(hub->getTokenForSerial(qint32(sum + 1)), QStringLiteral("BA"));
    // The list is stale after a join: type 5 asks the service, whose empty list keeps the devices.
    const int before = paths().size();
    EXPECT_TRUE(hub->getDeviceList(Device::NuvraexpressionType, &list));
    EXPECT_EQ(list.size(), 2);
    // Exactly one request since the count was taken: the refresh asks for the users and nothing
    // else.
    EXPECT_EQ(paths().mid(before), (QStringList{"/session/getusers"}));
    EXPECT_TRUE(hub->getDeviceList(Device::TwoPointFourGHzNuvravoteType, &list));
    // The list still held two learners from the call before, so the query must empty it, not add
    // to it.
    EXPECT_TRUE(list.isEmpty());

    // Leaving and joining again gives the old uid back.
    second->send({{"cmd", "unregister"}});
    ASSERT_TRUE(pumpUntil([&] { return removed.count() == 1; }));
    EXPECT_EQ(removed.at(0).at(0).toInt(), int(sum + 1));
    EXPECT_EQ(hub->nuvraexpressionCount(), 1);
    // The learner has already left, so there is no device with this uid to remove and the answer
    // is false.
    EXPECT_FALSE(hub->removeNuvraexpression(sum + 1));
    // This is a new process with the old token. The uid belongs to the token, not to the
    // connection, so 132 comes back although the learner was gone.
    Learner* again = addLearner("BA", "Ben");
    ASSERT_TRUE(again);
    ASSERT_TRUE(pumpUntil([&] { return registered.count() == 3; }));
    EXPECT_EQ(registered.at(2).at(1).toUInt(), sum + 1);

    // Removing a learner tells its device and drops it.
    EXPECT_TRUE(hub->removeNuvraexpression(sum));
    EXPECT_FALSE(first->take("disconnect").isEmpty());
    // The last entry is read because the first one, at index 0, is the learner who left by
    // herself.
    EXPECT_EQ(removed.last().at(0).toInt(), int(sum));
    EXPECT_EQ(hub->nuvraexpressionCount(), 1);

    // A refresh with learners rebuilds the list and announces every learner again.
    reply("/session/getusers",
          "{\"data\":{\"users\":[{\"userToken\":\"BA\",\"userName\":\"Ben\",\"deviceType\":\"phone\",\"mode\":\"learner\"},"
          "{\"userToken\":\"CC\",\"userName\":\"Cy\",\"deviceType\":\"tablet\",\"mode\":\"learner\"}]}}");
    ASSERT_TRUE(hub->readExpressionList());
    // Before the refresh the hub held Ben alone; the service's reply names Ben and Cy, and the
    // hub's list now follows it.
    EXPECT_EQ(hub->nuvraexpressionCount(), 2);
    // Ben is announced although he was known already: three earlier registrations plus two make
    // five.
    EXPECT_EQ(registered.count(), 5) << "every learner of the refresh is announced again";
    EXPECT_EQ(registered.last().at(0).toString(), QStringLiteral("Cy"));
}

TEST(CloudHubSerials, ByteSumCollisionsGetFreeSerialsNeverZero)
{
    Nuvrasystem::NuvraSystem* system = Nuvrasystem::NuvraSystem::instance();
    // Built directly and without a login, since mapping tokens to serials needs no session.
    VirtualQuilletHub hub(system, 1, false, 20, "http://127.0.0.1:9/none", "H", "u", "p", nullptr);
    // 130 tokens of one byte sum.
    QStringList tokens;
    // Each token is two letters followed by their mirror letters, such as "ABZY", so every sum is
    // 2 * (65 + 90) = 310. The first two letters differ from token to token, and 26 tokens for
    // each first letter reach 130 at "E".
    for (int a = 'A'; a <= 'Z' && tokens.size() < 130; ++a)
        for (int b = 'A'; b <= 'Z' && tokens.size() < 130; ++b)
            tokens.append(QString(QChar(a)) + QChar(b) + QChar('A' + 'Z' - a) + QChar('A' + 'Z' - b));
    ASSERT_EQ(tokens.size(), 130);
    const qint32 sum = 2 * ('A' + 'Z');
    std::set<qint32> seen;
    for (int i = 0; i < tokens.size(); ++i) {
        const qint32 serial = hub.getSerialForToken(tokens.at(i));
        // Token i finds 310 to 310 + i - 1 taken and gets the next number, so the last one gets
        // 439.
        EXPECT_EQ(serial, sum + i);
        seen.insert(serial);
    }
    EXPECT_EQ(seen.size(), 130u);
    // Asking again returns the stored serial. A fresh search would pass all the taken numbers and
    // end at 440.
    EXPECT_EQ(hub.getSerialForToken(tokens.at(129)), sum + 129);
    EXPECT_EQ(hub.getSerialForToken(tokens.at(0)), sum);
    // Sums of 0 and below: never the serial 0.
    EXPECT_EQ(hub.getSerialForToken(""), 1);
    // The bytes count as signed: 0xC3 is -61 and 0xBF is -65, giving -126, and a negative sum is
    // used as it is.
    EXPECT_EQ(hub.getSerialForToken(QString::fromUtf8("\xc3\xbf")), qint32(qint8(0xc3)) + qint8(0xbf));
    const QString zero = QString::fromLatin1("\x01") + QString::fromUtf8("\xc3\xbf");   // 1 - 61 - 65 < 0
    EXPECT_NE(hub.getSerialForToken(zero), 0);
    // An unknown serial gives an empty text instead of a new entry.
    EXPECT_EQ(hub.getTokenForSerial(999999), QString(""));
    EXPECT_EQ(hub.name(), QStringLiteral("H"));
}

TEST_F(CloudHubTest, RegistrationNamingAndThePin)
{
    ASSERT_NE(loginAndStart(), nullptr);
    QSignalSpy registered(hub, &Hub::quilletDeviceRegistered);
    QSignalSpy named(hub, &Hub::endUserNamingSessionResponse);
    // The learner joining below does not send this code; a join carries a name and a device type.
    const Nuvrasystem::RegistrationCode code(QStringLiteral("ABC"));

    // Learners register by joining: the start answers false but the state is 10.
    EXPECT_FALSE(hub->startNamingExpressionRegistrationSession(1, 0, 0, code, Nuvrasystem::CharacterType_Any, true,
                                                                8));
    EXPECT_EQ(hub->sessionState(), 10);
    // A learner joining while the naming registration runs is a device like any other.
    ASSERT_TRUE(addLearner("L1", "Ann"));
    ASSERT_TRUE(pumpUntil([&] { return registered.count() == 1; }));
    EXPECT_EQ(hub->nuvraexpressionCount(), 1);
    // The stop succeeds and returns the state to 0, although the start answered false.
    EXPECT_TRUE(hub->stopExpressionRegistrationSession());
    EXPECT_EQ(hub->sessionState(), 0);
    EXPECT_FALSE(hub->nameExpression(1, "x", nullptr));
    EXPECT_EQ(hub->lastError(), Hub::Error_NotSupported);
    EXPECT_FALSE(hub->startExpressionNamingSession());
    // Stopping answers true even though the start just before it was refused.
    EXPECT_TRUE(hub->stopExpressionNamingSession());

    // End-user naming: the checks in order, then names as learners join.
    struct Case {
        int question;
        int length;
        Hub::Error error;
    };
    // Each row breaks one rule and keeps the other value valid. Lengths 0 and 15 lie just outside
    // the range, and the accepted start below uses 14, its upper end.
    for (const Case& c : {Case{0, 8, Hub::Error_BadQuestionId}, Case{1, 0, Hub::Error_NameLengthNotWithinTheRange},
                          Case{1, 15, Hub::Error_NameLengthNotWithinTheRange}}) {
        EXPECT_FALSE(hub->startExpressionEnduserNamingSession(c.question, Nuvrasystem::CharacterType_Any, c.length,
                                                               false, nullptr, nullptr));
        EXPECT_EQ(hub->lastError(), c.error);
    }
    ASSERT_TRUE(hub->startExpressionEnduserNamingSession(3, Nuvrasystem::CharacterType_Any, 14, false, nullptr,
                                                          nullptr));
    EXPECT_EQ(hub->sessionState(), 20);
    // The same arguments were accepted a moment ago, so the running session is the one reason left
    // for the refusal.
    EXPECT_FALSE(hub->startExpressionEnduserNamingSession(3, Nuvrasystem::CharacterType_Any, 14, false, nullptr,
                                                           nullptr));
    EXPECT_EQ(hub->lastError(), Hub::Error_CannotStartSessionBecauseCurrentlyInSession);
    ASSERT_TRUE(addLearner("L2", "Bea"));
    // Ann joined before this session began and gives no naming response, so the first one is
    // Bea's.
    ASSERT_TRUE(pumpUntil([&] { return named.count() == 1; }));
    // The uid is the byte sum of the token "L2": 76 + 50 = 126, next to Ann's 125, so the two do
    // not collide.
    EXPECT_EQ(named.at(0).at(1).toUInt(), quint32('L' + '2'));
    EXPECT_EQ(named.at(0).at(2).toInt(), 3);
    EXPECT_EQ(named.at(0).at(3).toString(), QStringLiteral("Bea"));
    EXPECT_TRUE(hub->stopExpressionEndUserNamingSession());
    EXPECT_EQ(hub->sessionState(), 0);

    EXPECT_EQ(VirtualQuilletHub::getNameLimitChars(2), QStringLiteral("AlphaNumericLower"));
    EXPECT_EQ(VirtualQuilletHub::getNameLimitChars(5), QString(""));
    Nuvrasystem::InformationResponse info;
    EXPECT_TRUE(hub->getRegistrationInfo(&info));

    // The PIN is the session code after its first two characters; three are needed.
    struct Pin {
        const char* sessionCode;
        bool ok;
        const char* code;
    };
    // "ABC123" gives "C12" and its last character is ignored. "ABCD" leaves just "CD", one short,
    // so it is refused; the shorter codes leave nothing.
    for (const Pin& p : {Pin{"ABC123", true, "C12"}, Pin{"ABCDE", true, "CDE"}, Pin{"ABCD", false, ""},
                         Pin{"AB", false, ""}, Pin{"", false, ""}}) {
        SCOPED_TRACE(p.sessionCode);
        // The session code is set straight on the client, so no row needs a new session from the
        // service.
        hub->quilletPresenterClient()->sessionCode = QString::fromLatin1(p.sessionCode);
        Nuvrasystem::RegistrationCode pin;
        EXPECT_EQ(hub->asGetRegistrationPin(pin), p.ok);
        if (p.ok) {
            EXPECT_TRUE(pin.isValid());
            EXPECT_EQ(QString(pin.char1()) + pin.char2() + pin.char3(), QString::fromLatin1(p.code));
        }
    }
}

TEST_F(CloudHubTest, ClearsKeepOrRemoveLearners)
{
    ASSERT_NE(loginAndStart(), nullptr);
    QSignalSpy registered(hub, &Hub::quilletDeviceRegistered);
    Learner* a = addLearner("T1", "A");
    Learner* b = addLearner("T2", "B");
    ASSERT_TRUE(a && b);
    ASSERT_TRUE(pumpUntil([&] { return registered.count() == 2; }));
    Nuvrasystem::OKResponse ok;
    EXPECT_TRUE(hub->clearHub(&ok));
    EXPECT_TRUE(hub->clearHubOfVotes(&ok));
    // Read after both clears, since neither of them may drop a learner.
    EXPECT_EQ(hub->nuvraexpressionCount(), 2);
    EXPECT_TRUE(hub->clearHubOfExpressions(&ok));
    // Each device must hear of its removal, as with a single removal, and the count is checked
    // after both have.
    EXPECT_FALSE(a->take("disconnect").isEmpty());
    EXPECT_FALSE(b->take("disconnect").isEmpty());
    EXPECT_EQ(hub->nuvraexpressionCount(), 0);
}

TEST_F(CloudHubTest, ImageCardsInlineBelowTheLimitUploadedFromIt)
{
    ASSERT_NE(loginAndStart(), nullptr);
    Learner* learner = addLearner("T1", "A");
    ASSERT_TRUE(learner);
    struct Case {
        int size;
        int uploadStatus;
        bool uploaded;
    };
    // The rows sit on both sides of the limit: 99999 bytes go inline without an upload, 100000 are
    // uploaded, and 100000 with a failing upload fall back to inline.
    for (const Case& c : {Case{99999, 200, false}, Case{100000, 200, true}, Case{100000, 500, false}}) {
        SCOPED_TRACE(c.size);
        reply("/resource/uploadResourceFile", c.uploadStatus == 200 ? "{\"data\":{\"id\":\"R1\",\"path\":\"/files/R1\"}}"
                                                                    : "{}",
              c.uploadStatus);
        // The service's request log grows across the rows, so the difference counts the uploads of
        // this card alone.
        const int before = paths().count("/resource/uploadResourceFile");
        // Sending succeeds in the third row too, where the upload is answered with 500.
        ASSERT_TRUE(hub->sendQuilletImageCard(QByteArray(c.size, 'i'), false));
        // Each take moves past the card it returns, so a row cannot read the card of the row
        // before.
        const QVariantMap card = learner->take("showCard");
        ASSERT_FALSE(card.isEmpty());
        // The whole data is turned back into text, so the search finds the image wherever the card
        // holds it.
        const QString data = QString::fromUtf8(QJsonDocument::fromVariant(card.value("data")).toJson());
        // This counts attempts, so the failed upload in the third row is expected to show up as 1.
        EXPECT_EQ(paths().count("/resource/uploadResourceFile") - before, c.size >= 100000 ? 1 : 0);
        EXPECT_EQ(data.contains("data:image/png;base64,"), !c.uploaded);
        EXPECT_EQ(data.contains("downloadResourceFile?resourceId=R1"), c.uploaded) << data.left(200).toStdString();
    }
}

TEST_F(CloudHubTest, RemoteCommandsControllerAndCollaborationMessages)
{
    ASSERT_NE(loginAndStart(), nullptr);
    QSignalSpy remote(hub, &Hub::remoteControlMessage);
    QSignalSpy controllers(hub, &Hub::controllerRegister);
    QSignalSpy collaboration(hub, &Hub::collaborationMessage);
    // Started by hand because addLearner passes no extra arguments and would by default join it as
    // a learner.
    learners.emplace_back(new Learner);
    Learner* controller = learners.back().get();
    ASSERT_TRUE(controller->start(bus.port(), "Ctrl1", {"--controller"}));
    ASSERT_TRUE(pumpUntil([&] { return controllers.count() == 1; }));
    // The first argument tells arrival from departure: true here, and false after the controller
    // unregisters at the end.
    EXPECT_TRUE(controllers.at(0).at(0).toBool());
    for (const char* type : {"nextCard", "lockAll", "stopSession"})
        controller->publish(type, {{"n", 2}});
    ASSERT_TRUE(pumpUntil([&] { return remote.count() == 3; }));
    // The signal carries the sender's token, the message type and its data, in that order.
    EXPECT_EQ(remote.at(0), (QList<QVariant>{"Ctrl1", "nextCard", QVariantMap{{"n", 2}}}));
    EXPECT_EQ(remote.at(2).at(1).toString(), QStringLiteral("stopSession"));

    hub->sendQuilletCurrentCardToRemote(2, 3);
    const QVariantMap current = controller->take("currentCard");
    // The card numbers travel as text, so 2 arrives as "2".
    EXPECT_EQ(current.value("data").toMap().value("currentCard").toString(), QStringLiteral("2"));
    EXPECT_EQ(current.value("data").toMap().value("totalCards").toString(), QStringLiteral("3"));
    // The message also lists the cards, one entry for each of the total of 3.
    EXPECT_EQ(current.value("data").toMap().value("cards").toList().size(), 3);
    hub->sendQuilletCurrentLessonToRemote("L7", "Fractions");
    EXPECT_EQ(controller->take("currentLesson").value("data").toMap(),
              (QVariantMap{{"lessonId", "L7"}, {"name", "Fractions"}}));
    hub->sendQuilletPresenterIsActiveToRemote();
    EXPECT_FALSE(controller->take("presenterIsActive").isEmpty());
    // The data is given as JSON text but arrives as an object, which the next check compares as a
    // map.
    EXPECT_TRUE(hub->publishQuilletCollaborationMessage(".controller", "custom", "{\"k\":1}"));
    EXPECT_EQ(controller->take("custom").value("data").toMap(), (QVariantMap{{"k", 1}}));

    Learner* learner = addLearner("T1", "A");
    ASSERT_TRUE(learner);
    learner->publish("somethingNew", {{"k", "v"}});
    // A type like this one, sent by an ordinary learner, comes out on the collaboration signal,
    // not as a remote command.
    ASSERT_TRUE(pumpUntil([&] { return collaboration.count() == 1; }));
    controller->send({{"cmd", "unregister"}});
    ASSERT_TRUE(pumpUntil([&] { return controllers.count() == 2; }));
    // The controller's own unregistering raises the same signal again, this time with false.
    EXPECT_FALSE(controllers.at(1).at(0).toBool());
}
