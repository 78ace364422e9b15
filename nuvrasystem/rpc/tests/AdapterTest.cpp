/*
 * Drives the Adapter singleton against a local RPC server and checks both ends of an exchange: the
 * HTTP request the server recorded and the slot call that reached the receiver. A test usually
 * scripts an answer, calls request() with the names of a success and a failure slot, takes the
 * recorded request with nextRequest() and runs the event loop in waitForCalls(). The receiver
 * keeps its calls in a list, so the count given to waitForCalls() is a running total within a
 * test. Cookies live in the adapter and pass from one request to the next until
 * Adapter::destroy().
 */
#include "Adapter.h"
#include "AdapterSync.h"
#include "JSON.h"
#include "RpcFixture.h"

#include <QDir>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QTcpServer>
#include <QTemporaryDir>

using Nuvra::Adapter;

namespace {

// The path is repeated literally in the first test, which checks what the server saw, so the two
// have to change together.
QString endpoint(const RpcServer& server)
{
    return server.url() + QStringLiteral("/rpc/1.0/json");
}

// Builds the whole failure document of a transport error for an exact map comparison, so an
// additional or missing key fails the test. The description is a parameter because its wording
// comes from the network library and cannot be fixed here.
QVariantMap networkError(int code, const QString& description)
{
    return {{"error", QVariantMap{{"type", "network"},
                                  {"code", code},
                                  {"message", "connection error"},
                                  {"description", description}}}};
}

}  // namespace

using AdapterTest = RpcFixture;

TEST_F(AdapterTest, PostsTheDocumentBytesAsJson)
{
    Receiver receiver;
    // One character per byte: these are the UTF-8 bytes of "Zoë".
    Adapter::get()->request(endpoint(server), QString::fromLatin1("{\"n\":\"Zo\xc3\xab\"}"), &receiver, "done",
                            "failed");
    const QJsonObject request = server.nextRequest();
    EXPECT_EQ(request.value("method").toString(), QStringLiteral("POST"));
    EXPECT_EQ(request.value("path").toString(), QStringLiteral("/rpc/1.0/json"));
    EXPECT_EQ(request.value("headers").toObject().value("content-type").toString(), QStringLiteral("application/json"));
    // The text holds the two characters U+00C3 and U+00AB, and exactly the bytes C3 AB must
    // arrive. Encoding the string as UTF-8 would send four bytes, C3 83 C2 AB, and garble the
    // name.
    EXPECT_EQ(RpcServer::body(request), QByteArray("{\"n\":\"Zo\xc3\xab\"}"));
    // Lets the exchange finish while the local receiver still exists.
    ASSERT_TRUE(waitForCalls(receiver));
}

TEST_F(AdapterTest, SortsRepliesIntoSuccessAndFailure)
{
    // The form names the slot overload that ran: "map" for the success slot with a document,
    // "failure" for the failure slot.
    struct Case {
        const char* what;
        QByteArray body;
        int status;
        const char* form;
        QVariantMap json;  // what the slot receives
    };
    // The explicit length keeps the bytes behind the NUL, where the plain char pointer constructor
    // would stop. It is the size of the literal: 12 characters, the NUL, 11 characters and the
    // closing terminator make 25.
    const QByteArray withNul("{\"result\":1}\0{\"error\":1}", 25);
    // What decides is whether "error" is present and not null, not whether it is truthy: false, 0,
    // "" and {} are failures, while null or a missing key is a success. A body that gives no JSON
    // object still counts as a success and arrives as an empty map. For the NUL case the error
    // behind the NUL must have no effect.
    const Case cases[] = {
        {"error null", "{\"result\":1,\"error\":null}", 200, "map", {{"result", 1}, {"error", QVariant()}}},
        {"error false", "{\"error\":false}", 200, "failure", {{"error", false}}},
        {"error 0", "{\"error\":0}", 200, "failure", {{"error", 0}}},
        {"error empty text", "{\"error\":\"\"}", 200, "failure", {{"error", ""}}},
        {"error empty object", "{\"error\":{}}", 200, "failure", {{"error", QVariantMap()}}},
        {"error document", "{\"error\":{\"code\":3},\"result\":1}", 200, "failure",
         {{"error", QVariantMap{{"code", 3}}}, {"result", 1}}},
        {"neither error nor result", "{\"id\":4}", 200, "map", {{"id", 4}}},
        {"empty body", "", 200, "map", {}},
        {"no JSON", "<html>", 200, "map", {}},
        {"array", "[1,2]", 200, "map", {}},
        {"NUL byte", withNul, 200, "map", {{"result", 1}}},
        {"UTF-8 text", "{\"result\":\"Zo\xc3\xab \xe2\x9c\x93\"}", 200, "map",
         {{"result", QString::fromUtf8("Zo\xc3\xab \xe2\x9c\x93")}}},
    };
    for (const Case& c : cases) {
        // A new receiver per case makes calls.at(0) the call of this case.
        Receiver receiver;
        server.reply(c.body, c.status);
        QNetworkReply* reply = Adapter::get()->request(endpoint(server), "{}", &receiver, "done", "failed");
        ASSERT_TRUE(waitForCalls(receiver)) << c.what;
        EXPECT_EQ(receiver.forms(), QStringList{c.form}) << c.what;
        EXPECT_EQ(receiver.calls.at(0).reply, reply) << c.what;
        EXPECT_EQ(receiver.calls.at(0).value.toMap(), c.json) << c.what;
        server.nextRequest();
    }
}

TEST_F(AdapterTest, NetworkFailuresGiveTheErrorDocument)
{
    Receiver receiver;
    // The body alone would be a success; the HTTP status has to outweigh it.
    server.reply("{\"result\":1}", 500);
    Adapter::get()->request(endpoint(server), "{}", &receiver, "done", "failed");
    ASSERT_TRUE(waitForCalls(receiver));
    EXPECT_EQ(receiver.forms(), QStringList{"failure"});
    // The description is read from the received document and put into the expected one, so the map
    // comparison tests the other keys and the last check makes sure that the text is not empty.
    const QVariantMap error = receiver.calls.at(0).value.toMap().value("error").toMap();
    EXPECT_EQ(receiver.calls.at(0).value.toMap(),
              networkError(QNetworkReply::InternalServerError, error.value("description").toString()));
    EXPECT_FALSE(error.value("description").toString().isEmpty());

    // Listening without a port number makes the system pick a free one. Closing the server again
    // leaves a port where nobody listens, so the connection is refused at once instead of timing
    // out.
    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost));
    const quint16 port = closed.serverPort();
    closed.close();
    Adapter::get()->request(QStringLiteral("http://127.0.0.1:%1/rpc/1.0/json").arg(port), "{}", &receiver, "done",
                            "failed");
    ASSERT_TRUE(waitForCalls(receiver, 2));
    EXPECT_EQ(receiver.calls.at(1).value.toMap().value("error").toMap().value("code"),
              QVariant(int(QNetworkReply::ConnectionRefusedError)));

    // No URL at all: the library refuses it, after request() has returned.
    Adapter::get()->request(QStringLiteral("/rpc/1.0/json"), "{}", &receiver, "done", "failed");
    // Still two calls: the failure must arrive from the event loop, not from inside request(), so
    // a caller can store the returned reply before its slot runs.
    EXPECT_EQ(receiver.calls.size(), 2);
    ASSERT_TRUE(waitForCalls(receiver, 3));
    EXPECT_EQ(receiver.forms().last(), QStringLiteral("failure"));
    EXPECT_EQ(receiver.calls.at(2).value.toMap().value("error").toMap().value("code"),
              QVariant(int(QNetworkReply::ProtocolUnknownError)));
}

TEST_F(AdapterTest, CookiesOutliveTheReplacedManagerButNotTheAdapter)
{
    Receiver receiver;
    server.script({{"set_cookie", QJsonArray{"session=abc; Path=/"}}});
    QNetworkReply* first = Adapter::get()->request(endpoint(server), "{}", &receiver, "done", "failed");
    // Taken before the event loop runs, because the reply and its manager may be gone once the
    // slot has been called. The QPointer turns null when the manager is deleted.
    QPointer<QNetworkAccessManager> firstManager = first->manager();
    ASSERT_TRUE(waitForCalls(receiver));
    // The cookie comes with the answer to this request, so the request itself cannot carry it yet.
    EXPECT_FALSE(server.nextRequest().value("headers").toObject().contains("cookie"));
    // Without this wait the second request could still use the first manager, and the cookie would
    // prove nothing about surviving a replacement.
    ASSERT_TRUE(QTest::qWaitFor([&] { return firstManager.isNull(); }, 10000)) << "idle manager not retired";

    QNetworkReply* second = Adapter::get()->request(endpoint(server), "{}", &receiver, "done", "failed");
    // Comparing with the address of the first manager would be unreliable, since a new object may
    // get the memory of the deleted one.
    EXPECT_NE(second->manager(), nullptr);
    EXPECT_EQ(server.nextRequest().value("headers").toObject().value("cookie").toString(),
              QStringLiteral("session=abc"));
    ASSERT_TRUE(waitForCalls(receiver, 2));

    // The next get() yields an adapter without a connection URL and without the session cookie, so
    // the same server sees a request with no cookie header.
    Adapter::destroy();
    EXPECT_TRUE(Adapter::get()->getConnectionURL().isEmpty());
    Adapter::get()->request(endpoint(server), "{}", &receiver, "done", "failed");
    EXPECT_FALSE(server.nextRequest().value("headers").toObject().contains("cookie"));
    ASSERT_TRUE(waitForCalls(receiver, 3));
}

TEST_F(AdapterTest, OverlappingRequestsShareOneManagerUntilBothHaveFinished)
{
    Receiver receiver;
    // The delay applies to the request whose text contains "slow", so the one sent second finishes
    // first.
    server.script({{"delay", 0.5}, {"match", "slow"}});
    QNetworkReply* slow = Adapter::get()->request(endpoint(server), "{\"slow\":1}", &receiver, "done", "failed");
    QNetworkReply* fast = Adapter::get()->request(endpoint(server), "{\"fast\":1}", &receiver, "done", "failed");
    QPointer<QNetworkReply> slowAlive(slow);
    QPointer<QNetworkAccessManager> manager(slow->manager());
    EXPECT_EQ(fast->manager(), slow->manager());
    ASSERT_TRUE(waitForCalls(receiver));
    EXPECT_EQ(receiver.calls.at(0).reply, fast);
    // Gives the event loop one more turn, so that a deletion queued when the fast reply ended
    // would have taken place before the two checks below.
    QTest::qWait(0);
    EXPECT_TRUE(slowAlive) << "a pending reply must stay valid";
    EXPECT_TRUE(manager) << "the manager is kept while a request is pending";
    ASSERT_TRUE(waitForCalls(receiver, 2));
    EXPECT_EQ(receiver.calls.at(1).reply, slow);
    // Once the second reply is done, nothing is pending and the manager has to go.
    ASSERT_TRUE(QTest::qWaitFor([&] { return manager.isNull(); }, 10000));
}

TEST_F(AdapterTest, RequestFromASuccessSlotKeepsTheManager)
{
    Receiver receiver;
    QNetworkAccessManager* innerManager = nullptr;
    // Runs inside the slot call. The test on innerManager limits this to one nested request;
    // without it the answer to the nested request would start another one, and so on without end.
    receiver.then = [&](const Call&) {
        if (!innerManager)
            innerManager = Adapter::get()->request(endpoint(server), "{}", &receiver, "done", "failed")->manager();
    };
    QNetworkReply* outer = Adapter::get()->request(endpoint(server), "{}", &receiver, "done", "failed");
    QNetworkAccessManager* outerManager = outer->manager();
    ASSERT_TRUE(waitForCalls(receiver, 2));
    // The outer request has finished when the inner one starts, yet its manager must not be
    // retired, because the slot has given it new work.
    EXPECT_EQ(innerManager, outerManager);
}

TEST_F(AdapterTest, DestroyedReceiverIsNotCalled)
{
    auto* gone = new Receiver();
    QPointer<QNetworkReply> reply = Adapter::get()->request(endpoint(server), "{}", gone, "done", "failed");
    // No event loop has run since request(), so the receiver is certain to be gone before the
    // answer can be delivered.
    delete gone;
    // The reply may be deleted before this condition looks at it, so a null pointer counts as
    // finished too.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !reply || reply->isFinished(); }, 10000));
    QTest::qWait(0);
    Receiver receiver;  // the adapter carries on
    Adapter::get()->request(endpoint(server), "{}", &receiver, "done", "failed");
    ASSERT_TRUE(waitForCalls(receiver));
    EXPECT_EQ(receiver.forms(), QStringList{"map"});
}

TEST_F(AdapterTest, SilentServerEndsTheBlockingCallThroughTheFailureSlot)
{
    Adapter::get()->setTransferTimeout(300);
    server.script({{"delay", 60}});
    Receiver receiver;
    // Sits between the adapter and the receiver: the adapter calls its "success" or "failure"
    // slot, and the outcome is passed on to "done" or "failed".
    Nuvra::AdapterSync sync(&receiver, "done", "failed");
    Adapter::get()->request(endpoint(server), "{}", &sync, "success", "failure");
    // Returns after the outcome was passed on, which is why the checks follow without
    // waitForCalls(). The answer is held back longer than the transfer timeout, so the request is
    // cancelled; otherwise this call would block for the whole delay.
    sync.wait();
    ASSERT_EQ(receiver.forms(), QStringList{"failure"});
    EXPECT_EQ(receiver.calls.at(0).value.toMap().value("error").toMap().value("code"),
              QVariant(int(QNetworkReply::OperationCanceledError)));
}

TEST_F(AdapterTest, UploadSendsTheDocumentThenTheFileWithAnEscapedName)
{
    QTemporaryDir dir;
    // The name combines what a quoted header value has trouble with: quotes, a backslash, a line
    // break and a character outside ASCII.
    const QString name = QString::fromUtf8("a \"q\" \\ b\n \xc3\xbc.bin");
    auto* file = new QFile(dir.filePath(name));
    ASSERT_TRUE(file->open(QIODevice::WriteOnly));
    file->write("file bytes");
    // Closed again, so requestUpload() receives a file that is not open.
    file->close();

    Receiver receiver;
    Adapter::get()->requestUpload(endpoint(server), "{\"id\":1}", "File", file, &receiver, "done", "failed");
    const QJsonObject request = server.nextRequest();
    EXPECT_TRUE(request.value("headers").toObject().value("content-type").toString().startsWith("multipart/mixed"));
    // The order counts: the document is the first part, with neither file name nor content type,
    // and the file is the second.
    const QJsonArray parts = request.value("parts").toArray();
    ASSERT_EQ(parts.size(), 2);
    EXPECT_EQ(parts.at(0).toObject(), json("{\"name\":\"rpc_data\",\"filename\":null,\"content_type\":null,"
                                           "\"body_b64\":\"eyJpZCI6MX0=\"}"));
    const QJsonObject filePart = parts.at(1).toObject();
    EXPECT_EQ(filePart.value("name").toString(), QStringLiteral("File"));
    // The peer's own parser undoes the quoting; the line break stays escaped.
    EXPECT_EQ(filePart.value("filename").toString(), QString::fromUtf8("a \"q\" \\ b%0A \xc3\xbc.bin"));
    EXPECT_EQ(filePart.value("content_type").toString(), QStringLiteral("application/octet-stream"));
    EXPECT_EQ(QByteArray::fromBase64(filePart.value("body_b64").toString().toLatin1()), QByteArray("file bytes"));
    // The raw bytes show what the parsed name hides: quotes and backslashes get a backslash, the
    // line break becomes %0A so that it cannot end the header line, and the umlaut goes out as
    // plain UTF-8. The directory of the file is not sent.
    EXPECT_TRUE(RpcServer::body(request).contains(
        "Content-Disposition: form-data; name=\"File\"; filename=\"a \\\"q\\\" \\\\ b%0A \xc3\xbc.bin\"\r\n"));
    ASSERT_TRUE(waitForCalls(receiver));
}

TEST_F(AdapterTest, RequestsThatCannotGoOutFailWithoutReachingTheServer)
{
    QTemporaryDir dir;
    Receiver receiver;
    // Three different causes: a null document, a file that does not exist and no file object at
    // all. The codes below tell the missing file from the two invalid calls.
    Adapter::get()->request(endpoint(server), QString(), &receiver, "done", "failed");
    Adapter::get()->requestUpload(endpoint(server), "{}", "File", new QFile(dir.filePath("missing")), &receiver,
                                  "done", "failed");
    Adapter::get()->requestUpload(endpoint(server), "{}", "File", nullptr, &receiver, "done", "failed");
    EXPECT_TRUE(receiver.calls.isEmpty()) << "no slot before the call has returned";
    ASSERT_TRUE(waitForCalls(receiver, 3));
    EXPECT_EQ(receiver.forms(), (QStringList{"failure", "failure", "failure"}));
    // Indexing by i relies on the failures arriving in the order of the calls.
    auto code = [&](int i) {
        return receiver.calls.at(i).value.toMap().value("error").toMap().value("code").toInt();
    };
    EXPECT_EQ(code(0), int(QNetworkReply::ProtocolInvalidOperationError));
    EXPECT_EQ(code(1), int(QNetworkReply::ContentNotFoundError));
    EXPECT_EQ(code(2), int(QNetworkReply::ProtocolInvalidOperationError));

    // Had one of the three calls reached the server, nextRequest() would return that request first
    // instead of the marker.
    Adapter::get()->request(endpoint(server), "{\"marker\":1}", &receiver, "done", "failed");
    EXPECT_EQ(RpcServer::body(server.nextRequest()), QByteArray("{\"marker\":1}")) << "nothing went out before";
    ASSERT_TRUE(waitForCalls(receiver, 4));
}

TEST_F(AdapterTest, LogSlotWritesOneLine)
{
    server.reply("{\"result\":[1]}");
    testing::internal::CaptureStdout();
    // The adapter is its own receiver here, with the same slot for success and failure. The
    // capture has to start earlier, because the slot prints while the event loop runs.
    QNetworkReply* reply = Adapter::get()->request(endpoint(server), "{}", Adapter::get(), "log", "log");
    QPointer<QNetworkAccessManager> manager(reply->manager());  // retired once the slot has run
    const bool done = QTest::qWaitFor([&] { return manager.isNull(); }, 10000);
    // Ends the capture before the assertion, which leaves the test when it fails; standard output
    // would otherwise stay redirected for the tests that follow.
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(done);
    EXPECT_EQ(out, "Nuvra.log: {\"result\":[1]}\n");
}
