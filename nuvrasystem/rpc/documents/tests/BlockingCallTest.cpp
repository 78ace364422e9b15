// The five hub operations that the virtual hub makes blocking, each through
// AdapterSync, against a server that answers, one that refuses and one that
// stays silent.
#include "HubFixture.h"

#include "AdapterSync.h"

#include <functional>

using Nuvra::Rallio_hub;

namespace {

// One row of the table that every test below runs through. The call takes a plain QObject as
// receiver, so an AdapterSync can stand between the operation and the real receiver.
struct Blocking {
    const char* name;
    const char* result;  // JSON of the answer's "result"
    std::function<QNetworkReply*(Rallio_hub&, QObject*)> call;
};

// The slot names "success" and "failure" are those of the AdapterSync passed in, not of the
// HubReceiver. The results cover a list, a boolean, texts and null, so the value's type is tested
// as well.
const QList<Blocking> kBlocking = {
    {"getDeviceList", R"([{"ID":812,"Name":"Desk 4"},{"ID":813,"Name":"Desk 5"}])",
     [](Rallio_hub& h, QObject* s) { return h.doGetDeviceList(s, "success", "failure"); }},
    {"startRegistrationSession", R"(true)",
     [](Rallio_hub& h, QObject* s) { return h.doStartRegistrationSession("4711", false, s, "success", "failure"); }},
    {"removeDevice", R"("Success")",
     [](Rallio_hub& h, QObject* s) { return h.doRemoveDevice(812, s, "success", "failure"); }},
    {"resetHub", R"(null)", [](Rallio_hub& h, QObject* s) { return h.doResetHub(s, "success", "failure"); }},
    {"checkOutPin", R"("4711")", [](Rallio_hub& h, QObject* s) { return h.doCheckOutPin(s, "success", "failure"); }},
};

// Runs the call blocking, as the virtual hub does, and returns what reached the caller.
QList<HubCall> runBlocking(Rallio_hub& hub, const Blocking& op, QNetworkReply** sent)
{
    // Receiver and sync live only in this function, so the answer has to arrive before it returns.
    // "done" and "failed" are the receiver's slots that sync passes the outcome to.
    HubReceiver receiver;
    Nuvra::AdapterSync sync(&receiver, "done", "failed");
    *sent = op.call(hub, &sync);
    // The calls are read straight after this, without another wait, so a slot called later would
    // be missing from the result.
    sync.wait();
    return receiver.calls;
}

}  // namespace

class BlockingCallTest : public HubFixture {};

TEST_F(BlockingCallTest, AnswerReachesTheSuccessSlotBeforeWaitReturns)
{
    Rallio_hub hub;
    hub.setID(12);
    for (const Blocking& op : kBlocking) {
        SCOPED_TRACE(op.name);
        // The row's JSON is pasted into the answer as it is; for resetHub that gives {"result":
        // null}.
        server.reply(QByteArray("{\"result\": ") + op.result + "}");
        QNetworkReply* sent = nullptr;
        const QList<HubCall> calls = runBlocking(hub, op, &sent);
        const QJsonObject document = RpcServer::document(server.nextRequest());
        EXPECT_EQ(document.value("method").toString(), QStringLiteral("entities/rallio_hub/") + op.name);
        // The id set on the hub above must accompany every operation, also after earlier requests
        // have emptied the parameters.
        EXPECT_EQ(document.value("parameters").toObject().value("id"), QJsonValue(12));
        ASSERT_EQ(calls.size(), 1);
        // "value" is the form in which the content of "result" arrives alone, unlike the beacon's
        // whole document.
        EXPECT_EQ(calls.at(0).form, QStringLiteral("value"));
        EXPECT_EQ(calls.at(0).reply, sent);
        // Both sides are wrapped in an array because Qt 5 parses only an object or array at the
        // top level; true, null or "4711" alone would be rejected.
        const QJsonDocument expected = QJsonDocument::fromJson(QByteArray("[") + op.result + "]");
        EXPECT_EQ(QJsonArray({QJsonValue::fromVariant(calls.at(0).value)}), expected.array());
    }
}

TEST_F(BlockingCallTest, ServerErrorReachesTheFailureSlot)
{
    Rallio_hub hub;
    for (const Blocking& op : kBlocking) {
        SCOPED_TRACE(op.name);
        reply(R"({"error":{"code":17,"message":"hub unknown"}})");
        QNetworkReply* sent = nullptr;
        const QList<HubCall> calls = runBlocking(hub, op, &sent);
        ASSERT_EQ(calls.size(), 1);
        EXPECT_EQ(calls.at(0).form, QStringLiteral("failure"));
        EXPECT_EQ(calls.at(0).reply, sent);
        // The failure slot receives the error document whole, with code and message unchanged.
        EXPECT_EQ(json(calls.at(0).value.toMap()), json(R"({"error":{"code":17,"message":"hub unknown"}})"));
    }
}

TEST_F(BlockingCallTest, SilentServerEndsTheWaitThroughTheFailureSlot)
{
    // Without a short limit each round would block in wait() for as long as the server stays
    // silent.
    Nuvra::Adapter::get()->setTransferTimeout(300);
    Rallio_hub hub;
    for (const Blocking& op : kBlocking) {
        SCOPED_TRACE(op.name);
        server.script({{"delay", 30}});
        QNetworkReply* sent = nullptr;
        const QList<HubCall> calls = runBlocking(hub, op, &sent);
        // Exactly one call: the timeout must end the wait and must not be reported twice.
        ASSERT_EQ(calls.size(), 1);
        EXPECT_EQ(calls.at(0).form, QStringLiteral("failure"));
        const QVariantMap error = calls.at(0).value.toMap().value("error").toMap();
        EXPECT_EQ(error.value("type"), QVariant("network"));
        // Qt's code for an aborted request, which tells the timeout apart from, say, a refused
        // connection.
        EXPECT_EQ(error.value("code"), QVariant(int(QNetworkReply::OperationCanceledError)));
    }
}
