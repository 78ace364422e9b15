/*
 * Checks beacon requests from both ends: what the scripted server received, and which slot of the
 * receiver was called with what. Each test queues an answer where its content matters, sends
 * through a Beacon, compares the request document and then waits for the receiver's calls.
 * Together they pin down that parameters never leak into a following request and that replies
 * arrive as whole documents.
 */
#include "HubFixture.h"

#include "Beacon.h"
#include "Entity.h"

#include <algorithm>
#include <functional>

using Nuvra::Beacon;

class BeaconTest : public HubFixture {};

TEST_F(BeaconTest, IsABareRequestObject)
{
    Beacon beacon;
    // Beacon has no Q_OBJECT of its own, so it reports Entity's meta-object. Declaring properties
    // in it would add keys to the request document, which the check below would catch.
    EXPECT_EQ(beacon.metaObject(), &Nuvra::Entity::staticMetaObject);
    HubReceiver receiver;
    beacon.doGet("h", &receiver, "done", "failed");
    EXPECT_EQ(server.nextRequest().value("key_order").toObject().value("").toArray(),
              QJsonArray({"id", "method", "parameters"}));
}

TEST_F(BeaconTest, PollHandsTheWholeReplyDocumentToTheCaller)
{
    Beacon beacon;
    HubReceiver receiver;
    const char* body = R"({"id":1,"result":[{"SourceHash":"ab12","Signal":"hub","Value":"online"},)"
                       R"({"SourceHash":"ab12","Signal":"pin","Value":"4711"}]})";
    // The answer is set before the request goes out, so the server has it ready when the request
    // arrives.
    reply(body);
    QNetworkReply* sent = beacon.doGet("ab12", &receiver, "done", "failed");
    const QJsonObject document = RpcServer::document(server.nextRequest());
    EXPECT_EQ(document.value("method").toString(), QStringLiteral("entities/beacon/get"));
    EXPECT_EQ(document.value("parameters").toObject(), json(R"({"hash":"ab12"})"));
    ASSERT_TRUE(waitForCalls(receiver));
    ASSERT_EQ(receiver.forms(), QStringList{"map"});
    EXPECT_EQ(receiver.calls.at(0).reply, sent);
    // The complete body is expected, "id" included, and not just the content of "result".
    EXPECT_EQ(json(receiver.calls.at(0).value.toMap()), json(body));
    // Entity::method() empties the parameters once the text is built.
    EXPECT_TRUE(beacon.getParameters().isEmpty());
}

TEST_F(BeaconTest, EmptyHashAndEmptyResult)
{
    Beacon beacon;
    HubReceiver receiver;
    reply(R"({"result":[]})");
    beacon.doGet(QString(), &receiver, "done", "failed");
    // A null QString must go out as an empty text and not as JSON null; the writer treats it as a
    // valid string.
    EXPECT_EQ(RpcServer::document(server.nextRequest()).value("parameters").toObject(), json(R"({"hash":""})"));
    ASSERT_TRUE(waitForCalls(receiver));
    ASSERT_EQ(receiver.forms(), QStringList{"map"});
    EXPECT_EQ(receiver.calls.at(0).value.toMap().value("result").toList(), QVariantList());
}

TEST_F(BeaconTest, OtherOperationsSendWhatTheCallerSetAndNothingElse)
{
    using Op = std::function<QNetworkReply*(Beacon&, QObject*)>;
    const QList<QPair<const char*, Op>> ops = {
        {"put", [](Beacon& b, QObject* r) { return b.doPut(r, "done", "failed"); }},
        {"delete", [](Beacon& b, QObject* r) { return b.doDelete(r, "done", "failed"); }},
        {"discover", [](Beacon& b, QObject* r) { return b.doDiscover(r, "done", "failed"); }},
        {"count", [](Beacon& b, QObject* r) { return b.doCount(r, "done", "failed"); }},
    };
    Beacon beacon;
    HubReceiver receiver;
    for (const auto& op : ops) {
        SCOPED_TRACE(op.first);
        beacon.doGet("ab12", &receiver, "done", "failed");
        // Takes the doGet request off the server, so that the next one read belongs to the
        // operation under test.
        server.nextRequest();
        op.second(beacon, &receiver);  // right after doGet: nothing of it is left
        QJsonObject document = RpcServer::document(server.nextRequest());
        EXPECT_EQ(document.value("method").toString(), QStringLiteral("entities/beacon/") + op.first);
        // The "hash" set by doGet must not show up here.
        EXPECT_EQ(document.value("parameters").toObject(), QJsonObject());
        beacon.setParameter("Signal", "pin");
        op.second(beacon, &receiver);
        document = RpcServer::document(server.nextRequest());
        EXPECT_EQ(document.value("parameters").toObject(), json(R"({"Signal":"pin"})"));
    }
    // Each of the four operations makes three requests: doGet, one without parameters and one with
    // "Signal", 12 calls in all.
    ASSERT_TRUE(waitForCalls(receiver, 3 * ops.size()));
}

TEST_F(BeaconTest, TwoPollsAreTwoRequestsEachAnsweredOnce)
{
    Beacon beacon;
    HubReceiver receiver;
    QNetworkReply* first = beacon.doGet("a", &receiver, "done", "failed");
    // Read before the second call, which overwrites the id stored in the beacon.
    const int firstId = beacon.getRequestId();
    QNetworkReply* second = beacon.doGet("a", &receiver, "done", "failed");
    EXPECT_EQ(beacon.getRequestId(), firstId + 1);
    EXPECT_NE(first, second);
    QList<int> ids{RpcServer::document(server.nextRequest()).value("id").toInt(),
                   RpcServer::document(server.nextRequest()).value("id").toInt()};
    // Two requests under way at once may reach the server in either order, so the ids are compared
    // sorted.
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, QList<int>({firstId, firstId + 1}));
    ASSERT_TRUE(waitForCalls(receiver, 2));
    // The extra wait gives a wrongly repeated slot call time to arrive before the count is
    // checked.
    QTest::qWait(50);
    ASSERT_EQ(receiver.calls.size(), 2);
    EXPECT_NE(receiver.calls.at(0).reply, receiver.calls.at(1).reply);
}

TEST_F(BeaconTest, FailuresReachTheFailureSlot)
{
    Beacon beacon;
    HubReceiver receiver;
    // An answer with "error" must go to the failure slot, again as the whole document.
    reply(R"({"error":{"message":"no such hash"}})");
    beacon.doGet("x", &receiver, "done", "failed");
    ASSERT_TRUE(waitForCalls(receiver));
    EXPECT_EQ(receiver.forms(), QStringList{"failure"});
    EXPECT_EQ(json(receiver.calls.at(0).value.toMap()), json(R"({"error":{"message":"no such hash"}})"));

    // A server that stays silent ends as a transport failure.
    Nuvra::Adapter::get()->setTransferTimeout(300);
    server.script({{"delay", 30}});
    beacon.doGet("x", &receiver, "done", "failed");
    ASSERT_TRUE(waitForCalls(receiver, 2));
    EXPECT_EQ(receiver.calls.at(1).form, QStringLiteral("failure"));
    // A transport failure has no server document, yet it comes in the same shape, with an "error"
    // map whose type is "network".
    EXPECT_EQ(receiver.calls.at(1).value.toMap().value("error").toMap().value("type"), QVariant("network"));
}
