/*
 * Runs the WebSocket client and the XHR polling transport against real peers on the local host and
 * judges them by the signals they emit. The WebSocket tests share a fixture that starts a node
 * script for each test, and the URL path selects how that peer behaves. The XHR tests answer by
 * hand through a QTcpServer or use a python peer. Signals and sockets need a running event loop,
 * so the tests wait by pumping until a condition holds or a time limit passes.
 */
#include "QuilletTestSupport.h"
#include "SockJSXHRPolling.h"
#include "TlsSettings.h"
#include "libwebsocketQt.h"

#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>

#include <gtest/gtest.h>

using QuilletTest::Peer;
using QuilletTest::pumpFor;
using QuilletTest::pumpUntil;

namespace {

// The spies are declared after the socket because members are built in that order: the socket must
// exist when they connect to it. They are attached before open() is called, so no early signal is
// missed.
struct Socket {
    Socket()
        : opened(&ws, &libwebsocketQt::connectionOpened), closed(&ws, &libwebsocketQt::connectionClosed),
          received(&ws, &libwebsocketQt::textMessageReceived)
    {
    }
    libwebsocketQt ws{nullptr};
    QSignalSpy opened, closed, received;

    // Accepts more messages than asked for; a test that needs an exact number has to check the
    // count itself.
    bool waitReceived(int count) { return pumpUntil([&] { return received.count() >= count; }, 15000); }
    QString text(int i) const { return received.at(i).at(0).toString(); }
};

class WebsocketTest : public ::testing::Test {
protected:
    // A fatal failure here makes gtest skip the test body, so no test runs without its peer.
    void SetUp() override { ASSERT_TRUE(server.startNode("ws_peer.js", {})); }
    // Port 0 selects the fixture's own peer. A true result only means that the attempt has begun:
    // a refused handshake also returns true and is reported later by connectionClosed.
    bool open(Socket& s, const QString& path, bool ssl = false, int port = 0)
    {
        return s.ws.open(QStringLiteral("127.0.0.1"), port ? port : server.port(), ssl, QString(), path);
    }
    Peer server;
};

} // namespace

TEST_F(WebsocketTest, TextTravelsAsUtf8BothWays)
{
    Socket s;
    // Text sent before the connection is open is refused, not kept for later; the first echo below
    // is therefore the later text.
    EXPECT_FALSE(s.ws.sendTextMessage(QStringLiteral("too early")));
    ASSERT_TRUE(open(s, "/echo"));
    ASSERT_TRUE(pumpUntil([&] { return s.opened.count() == 1; }));
    const QString text = QString::fromUtf8("[\"Grüße ✓ 😀\"]");
    EXPECT_TRUE(s.ws.sendTextMessage(text));
    EXPECT_TRUE(s.ws.sendTextMessage(QStringLiteral("second")));
    ASSERT_TRUE(s.waitReceived(2));
    EXPECT_EQ(s.text(0), text);
    EXPECT_EQ(s.text(1), QStringLiteral("second"));
    s.ws.close();
    ASSERT_TRUE(pumpUntil([&] { return s.closed.count() == 1; }));
    EXPECT_FALSE(s.ws.isConnected());
    EXPECT_FALSE(s.ws.sendTextMessage(QStringLiteral("after the end")));
}

TEST_F(WebsocketTest, FragmentsAreJoinedIntoOneMessage)
{
    Socket s;
    ASSERT_TRUE(open(s, "/fragment"));
    ASSERT_TRUE(s.waitReceived(1));
    // Leaves time for surplus messages. Without it, a count of 1 could merely mean that the other
    // fragments had not arrived yet.
    pumpFor(200);
    ASSERT_EQ(s.received.count(), 1);
    EXPECT_EQ(s.text(0), QString::fromUtf8("hello wörld ✓"));
}

TEST_F(WebsocketTest, ATextIsPassedOnUpToANulByte)
{
    Socket s;
    ASSERT_TRUE(open(s, "/nul"));
    ASSERT_TRUE(s.waitReceived(1));
    EXPECT_EQ(s.text(0), QStringLiteral("ab"));
}

TEST_F(WebsocketTest, EndsAreReportedOnce)
{
    // Closed by the server after the handshake.
    Socket closedByServer;
    ASSERT_TRUE(open(closedByServer, "/close"));
    ASSERT_TRUE(pumpUntil([&] { return closedByServer.closed.count() == 1; }));
    EXPECT_EQ(closedByServer.opened.count(), 1);

    // A refused handshake.
    Socket refused;
    ASSERT_TRUE(open(refused, "/refuse"));
    ASSERT_TRUE(pumpUntil([&] { return refused.closed.count() == 1; }));
    // A connection that fails before it opens still reports its end, so connectionClosed may come
    // without a preceding connectionOpened.
    EXPECT_EQ(refused.opened.count(), 0);

    // Nobody listening.
    QTcpServer probe;
    // The system picks a free port here. Closing the probe again leaves a port number on which
    // nothing listens.
    probe.listen(QHostAddress::LocalHost);
    const int port = probe.serverPort();
    probe.close();
    Socket nobody;
    // The failure may show at once as a false result, and then no signal is awaited, or later as a
    // close.
    if (open(nobody, "/echo", false, port)) {
        ASSERT_TRUE(pumpUntil([&] { return nobody.closed.count() == 1; }));
        EXPECT_EQ(nobody.opened.count(), 0);
    }
    // Gives a second close signal the chance to appear before the counts are compared again.
    pumpFor(100);
    EXPECT_EQ(closedByServer.closed.count(), 1);
    EXPECT_EQ(refused.closed.count(), 1);
}

TEST_F(WebsocketTest, QueueHoldsFiftyOneFramesAtMost)
{
    // The worker is not started here, so nothing drains its queue: calls 1 to 51 are accepted and
    // call 52 is refused.
    libwebsocketQtWorker worker(nullptr, nullptr, nullptr);
    int accepted = 0;
    for (int i = 0; i < 52; ++i)
        accepted += worker.queueTextMessage(QStringLiteral("frame")) ? 1 : 0;
    EXPECT_EQ(accepted, 51);
    worker.forceClose();
    EXPECT_FALSE(worker.queueTextMessage(QStringLiteral("closing")));
}

TEST_F(WebsocketTest, TlsIsVerifiedAgainstTheConfiguredAuthorityOnly)
{
    QuilletTest::TestAuthority authority;
    ASSERT_TRUE(authority.create());
    Peer tls;
    ASSERT_TRUE(tls.startNode("ws_peer.js", {"--cert", authority.certFile(), "--key", authority.keyFile()}));

    // The extra authority is a setting shared by the whole process, so it is cleared first and
    // again at the end to keep it out of other tests.
    Quillet::TlsSettings::setExtraCaFile(QString());
    Socket untrusted;
    ASSERT_TRUE(open(untrusted, "/echo", true, tls.port()));
    ASSERT_TRUE(pumpUntil([&] { return untrusted.closed.count() == 1; }));
    EXPECT_EQ(untrusted.opened.count(), 0);

    // The peer and its certificate stay the same; only this setting turns the refused handshake
    // into an accepted one.
    ASSERT_TRUE(Quillet::TlsSettings::setExtraCaFile(authority.caFile()));
    Socket trusted;
    ASSERT_TRUE(open(trusted, "/echo", true, tls.port()));
    ASSERT_TRUE(pumpUntil([&] { return trusted.opened.count() == 1; }));
    EXPECT_TRUE(trusted.ws.sendTextMessage(QStringLiteral("secure")));
    ASSERT_TRUE(trusted.waitReceived(1));
    EXPECT_EQ(trusted.text(0), QStringLiteral("secure"));
    Quillet::TlsSettings::setExtraCaFile(QString());
}

TEST(XhrTransport, WorkerGivesUpAfterElevenFailedReconnections)
{
    QTcpServer listener;
    ASSERT_TRUE(listener.listen(QHostAddress::LocalHost));
    SockJSXHRPolling xhr(nullptr);
    QSignalSpy closed(&xhr, &SockJSXHRPolling::connectionClosed);
    ASSERT_TRUE(xhr.start(QStringLiteral("127.0.0.1"), listener.serverPort(), false, QStringLiteral("/x"), false));
    ASSERT_TRUE(pumpUntil([&] { return listener.hasPendingConnections(); }));
    // The server goes away: every reconnection is refused.
    QTcpSocket* accepted = listener.nextPendingConnection();
    ASSERT_NE(accepted, nullptr);
    // The listener closes before the accepted socket is dropped. In the other order a quick
    // reconnection could still be accepted.
    listener.close();
    accepted->abort();
    ASSERT_TRUE(pumpUntil([&] { return closed.count() == 1; }, 30000));
    delete accepted;
}

TEST(XhrTransport, StaleDataIsClearedAndTheConnectionRenewed)
{
    QTcpServer listener;
    ASSERT_TRUE(listener.listen(QHostAddress::LocalHost));
    SockJSXHRPolling xhr(nullptr);
    QSignalSpy received(&xhr, &SockJSXHRPolling::textMessageReceived);
    ASSERT_TRUE(xhr.start(QStringLiteral("127.0.0.1"), listener.serverPort(), false, QStringLiteral("/s"), false));
    ASSERT_TRUE(pumpUntil([&] { return listener.hasPendingConnections(); }));
    QTcpSocket* first = listener.nextPendingConnection();
    // The short blocking wait lets the socket itself read when pumping alone has not yet brought
    // in any bytes.
    ASSERT_TRUE(pumpUntil([&] { return first->bytesAvailable() > 0 || first->waitForReadyRead(10); }));
    EXPECT_TRUE(first->readAll().startsWith("POST /s/xhr HTTP/1.1\r\n"));
    // Half a head, then silence: the buffer is dropped and the poll asked again on a new connection.
    first->write("HTTP/1.1 200 OK\r\nContent-");
    first->flush();
    ASSERT_TRUE(pumpUntil([&] { return listener.hasPendingConnections(); }, 10000));
    QTcpSocket* second = listener.nextPendingConnection();
    ASSERT_TRUE(pumpUntil([&] { return second->bytesAvailable() > 0 || second->waitForReadyRead(10); }));
    EXPECT_TRUE(second->readAll().startsWith("POST /s/xhr HTTP/1.1\r\n"));
    // The declared length 2 covers "o" and its newline; the newline ends the frame and is not part
    // of the received text.
    second->write("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\no\n");
    second->flush();
    ASSERT_TRUE(pumpUntil([&] { return received.count() == 1; }));
    EXPECT_EQ(received.at(0).at(0).toString(), QStringLiteral("o"));
    xhr.close();
    // The spy is attached after close(), so it counts a signal that is delivered later, while the
    // event loop is pumped.
    QSignalSpy closed(&xhr, &SockJSXHRPolling::connectionClosed);
    EXPECT_TRUE(pumpUntil([&] { return closed.count() == 1; }));
    delete first;
    delete second;
}

TEST(XhrTransport, ABodyWithoutLengthOrChunkingRunsUntilTheServerCloses)
{
    // The peer writes the body in four pieces, then closes the connection.
    Peer peer;
    ASSERT_TRUE(peer.start(QStringLiteral("python3"), {QuilletTest::peersDir() + "/rest_peer.py"}));
    SockJSXHRPolling xhr(nullptr);
    QSignalSpy received(&xhr, &SockJSXHRPolling::textMessageReceived);
    ASSERT_TRUE(xhr.start(QStringLiteral("127.0.0.1"), peer.port(), false, QStringLiteral("/bare"), false));
    // The next poll follows the close and is answered the same way.
    ASSERT_TRUE(pumpUntil([&] { return received.count() >= 4; }, 20000));
    const QStringList expected = {"o", "a[\"one\"]", "a[\"two\"]", "o"};
    for (int i = 0; i < expected.size(); ++i)
        EXPECT_EQ(received.at(i).at(0).toString(), expected.at(i)) << i;
    xhr.close();
    QSignalSpy closed(&xhr, &SockJSXHRPolling::connectionClosed);
    EXPECT_TRUE(pumpUntil([&] { return closed.count() == 1; }));
}
