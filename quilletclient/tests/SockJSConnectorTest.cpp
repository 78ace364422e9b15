/*
 * Drives SockJSConnector and its XHR classes against real local processes: a Node SockJS server,
 * an openssl TLS server and a tinyproxy. A typical test starts the server, attaches a Session of
 * signal spies to a Connector, opens it, and pumps the event loop until the expected signal has
 * been counted. The server echoes messages and answers a few special texts, such as "cookies?",
 * with what it has seen, so tests can check the traffic from its side. TLS settings and the proxy
 * variable belong to the whole process and are put back by the tests that change them.
 */
#include "QuilletTestSupport.h"
#include "SockJSConnector.h"
#include "SockJSXHRPolling.h"
#include "TlsSettings.h"

#include <QSignalSpy>
#include <QNetworkCookie>
#include <QNetworkCookieJar>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QFile>

#include <gtest/gtest.h>

using QuilletTest::Peer;
using QuilletTest::pumpFor;
using QuilletTest::pumpUntil;
using P = SockJSConnector::PROTOCOL_TYPE;

namespace {

// Exposes the inactivity bookkeeping.
class Connector : public SockJSConnector {
public:
    Connector() : SockJSConnector(nullptr) {}
    // Moving the last send into the past lets a test reach an hour of idleness without waiting for
    // it.
    void ageLastSend(int seconds) { lastSendTime = QDateTime::currentDateTimeUtc().addSecs(-seconds); }
    // Runs the timer's handler directly, so the outcome does not depend on when the timer fires.
    void checkInactivity() { onTimeout(); }
};

// A loopback port with nothing listening on it.
int closedPort()
{
    // The system picks a free port, and the server's destructor releases it on return. Tests use
    // the number both as an address that refuses connections and as a port for a program they
    // start next.
    QTcpServer server;
    server.listen(QHostAddress::LocalHost);
    return server.serverPort();
}

// Must be built before open() is called, because open() can emit closed before it returns and a
// spy records only what comes after it is attached.
struct Session {
    explicit Session(Connector* c)
        : connected(c, &SockJSConnector::connected), messages(c, &SockJSConnector::sockJSMessage),
          closed(c, &SockJSConnector::closed)
    {
    }
    QSignalSpy connected, messages, closed;

    bool waitMessage(const QString& text, int timeoutMs = 15000)
    {
        // All messages since the session was built are searched, so an echo that came before this
        // call is found too.
        return pumpUntil([&] {
            for (const QList<QVariant>& args : messages)
                if (args.at(0).toString() == text)
                    return true;
            return false;
        }, timeoutMs);
    }
    QString messageStarting(const QString& prefix)
    {
        // Looks at what has arrived without waiting, so callers poll it through pumpUntil. An
        // empty result means no match yet.
        for (const QList<QVariant>& args : messages)
            if (args.at(0).toString().startsWith(prefix))
                return args.at(0).toString();
        return QString();
    }
};

class SockJSConnectorTest : public ::testing::Test {
protected:
    QUrl url(const Peer& peer, const QString& path = QStringLiteral("/")) const
    {
        return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(peer.port()).arg(path));
    }
};

// Holds two-byte, three-byte and four-byte UTF-8 characters and quotes that are already escaped,
// which a transport has to escape once more when it wraps the text in a JSON frame.
const QString kMessage = QString::fromUtf8("{\"type\":\"echo\",\"text\":\"Grüße ✓ 😀 \\\"q\\\"\"}");

} // namespace

TEST_F(SockJSConnectorTest, EveryTransportCarriesTheEventBus)
{
    Peer server;
    ASSERT_TRUE(server.startNode("sockjs_peer.js", {}));
    for (P protocol : SockJSConnector::GetDefaultProtocols()) {
        SCOPED_TRACE(SockJSConnector::PROTOCOL_TYPE_STR().value(protocol).toStdString());
        Connector connector;
        Session session(&connector);
        // Offering one transport at a time keeps a working one from hiding another that is broken.
        connector.open(url(server), {protocol});
        ASSERT_TRUE(pumpUntil([&] { return session.connected.count() == 1; }, 15000));
        // The connected signal does not tell which transport was used, so this makes sure the
        // websocket case did not end up on polling.
        EXPECT_EQ(connector.hasWebsocket(), protocol == SockJSConnector::PROTOCOL_WEBSOCKET);
        connector.sendMessage(kMessage, false);
        connector.sendMessage(QStringLiteral("second"), false);
        ASSERT_TRUE(session.waitMessage(kMessage));
        ASSERT_TRUE(session.waitMessage(QStringLiteral("second")));
        // The first message received is the first one sent, so the order held and nothing came
        // before it.
        EXPECT_EQ(session.messages.at(0).at(0).toString(), kMessage);
        // The server ends the session: the owner hears closed(false).
        connector.sendMessage(QStringLiteral("close"), false);
        ASSERT_TRUE(pumpUntil([&] { return session.closed.count() == 1; }, 15000));
        EXPECT_FALSE(session.closed.at(0).at(0).toBool());
        // Still one connect: the session ended by the server was not opened again behind the
        // owner's back.
        EXPECT_EQ(session.connected.count(), 1);
        EXPECT_FALSE(connector.bConnected);
    }
}

TEST_F(SockJSConnectorTest, RefusedWebsocketFallsBackToPolling)
{
    Peer server;
    ASSERT_TRUE(server.startNode("sockjs_peer.js", {"--no-websocket"}));
    Connector connector;
    Session session(&connector);
    connector.open(url(server, "/"), SockJSConnector::GetDefaultProtocols());
    ASSERT_TRUE(pumpUntil([&] { return session.connected.count() == 1; }, 20000));
    EXPECT_TRUE(connector.hasXhr());
    EXPECT_FALSE(connector.hasWebsocket());
    // The refused attempt stays internal: the owner sees one connect and no close.
    EXPECT_EQ(session.closed.count(), 0);
    connector.sendMessage(kMessage, false);
    EXPECT_TRUE(session.waitMessage(kMessage));
}

TEST_F(SockJSConnectorTest, XhrKeepsEveryCookieAndSendsThemBack)
{
    Peer server;
    ASSERT_TRUE(server.startNode("sockjs_peer.js", {"--cookies"}));
    {
        const P protocol = SockJSConnector::PROTOCOL_XHR_POLLING;
        Connector connector;
        Session session(&connector);
        connector.open(url(server), {protocol});
        ASSERT_TRUE(pumpUntil([&] { return session.connected.count() == 1; }, 15000));
        // A full round trip comes first, so that responses carrying cookies have been handled
        // before the server is asked what was sent back to it.
        connector.sendMessage(QStringLiteral("ping-1"), false);
        ASSERT_TRUE(session.waitMessage(QStringLiteral("ping-1")));
        connector.sendMessage(QStringLiteral("cookies?"), false);
        ASSERT_TRUE(pumpUntil([&] { return !session.messageStarting("cookie:").isEmpty(); }, 15000));
        const QString cookies = session.messageStarting("cookie:");
        EXPECT_TRUE(cookies.contains(QStringLiteral("a=1")) && cookies.contains(QStringLiteral("b=2")))
            << cookies.toStdString();
        connector.close();
        ASSERT_TRUE(pumpUntil([&] { return session.closed.count() == 1; }));
    }
}

TEST_F(SockJSConnectorTest, StreamingDeliversFramesAsTheyComeAndReopensEndedResponses)
{
    Peer server;
    ASSERT_TRUE(server.startNode("sockjs_peer.js", {"--cookies", "--response-limit", "4200"}));
    Connector connector;
    Session session(&connector);
    connector.open(url(server), {SockJSConnector::PROTOCOL_XHR_STREAMING});
    // The open frame arrives while the streaming response stays open.
    ASSERT_TRUE(pumpUntil([&] { return session.connected.count() == 1; }, 15000));
    // Each message has 1501 characters. Two make 3002 and a third 4503, which passes the limit of
    // 4200, so six of them cannot fit into one response.
    const QString big(1500, QLatin1Char('z'));
    for (int i = 0; i < 6; ++i) {
        const QString message = big + QString::number(i);
        connector.sendMessage(message, false);
        // Waiting for each echo before the next send shows that frames are delivered while the
        // response is still open; a client that waited for its end would stall here.
        ASSERT_TRUE(session.waitMessage(message)) << i;
    }
    connector.sendMessage(QStringLiteral("receives?"), false);
    ASSERT_TRUE(pumpUntil([&] { return !session.messageStarting("receives:").isEmpty(); }, 15000));
    // The nine characters of "receives:" are cut off, leaving a comma-separated list of the
    // receiving requests. Two xhr_streaming entries prove that a second response was opened.
    const QStringList receives = session.messageStarting("receives:").mid(9).split(',');
    EXPECT_GE(receives.count(QStringLiteral("xhr_streaming")), 2) << receives.join(',').toStdString();
    // The reopened streaming request carried the cookies of the first response.
    connector.sendMessage(QStringLiteral("cookies?"), false);
    ASSERT_TRUE(pumpUntil([&] { return !session.messageStarting("cookie:").isEmpty(); }, 15000));
    EXPECT_TRUE(session.messageStarting("cookie:").contains(QStringLiteral("a=1")));
    EXPECT_TRUE(session.messageStarting("cookie:").contains(QStringLiteral("b=2")));
    // The end of a single response is part of normal streaming and must not be reported as the end
    // of the session.
    EXPECT_EQ(session.closed.count(), 0);
}

TEST_F(SockJSConnectorTest, OwnerIsToldWhenNoTransportStarts)
{
    Connector connector;
    Session session(&connector);
    connector.open(QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(closedPort())),
                   {SockJSConnector::PROTOCOL_XHR_POLLING, SockJSConnector::PROTOCOL_XHR_STREAMING});
    // Checked without pumping: when none of the XHR transports can start, closed is emitted before
    // open() returns.
    ASSERT_EQ(session.closed.count(), 1);
    EXPECT_FALSE(session.closed.at(0).at(0).toBool());
    EXPECT_FALSE(connector.hasXhr());

    // A refused websocket whose fallback cannot start either.
    Connector ws;
    Session wsSession(&ws);
    ws.open(QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(closedPort())), {SockJSConnector::PROTOCOL_WEBSOCKET});
    // A websocket refusal arrives through the event loop, so this case has to be waited for. The
    // owner still gets a single closed, although the fallback was tried as well.
    ASSERT_TRUE(pumpUntil([&] { return wsSession.closed.count() == 1; }, 15000));
    EXPECT_FALSE(wsSession.closed.at(0).at(0).toBool());
    EXPECT_EQ(wsSession.connected.count(), 0);
}

TEST_F(SockJSConnectorTest, SessionUrls)
{
    struct Case {
        const char* url;
        int port;
        bool ssl;
        const char* prefix;
    };
    const Case cases[] = {
        {"http://127.0.0.1:8080", 8080, false, "/eventbus/119/"},
        {"https://127.0.0.1/", 443, true, "/eventbus/119/"},
        {"wss://127.0.0.1:9443/a/b/", 9443, true, "/a/b/eventbus/119/"},
        {"ws://127.0.0.1", 80, false, "/eventbus/119/"},
        {"https://127.0.0.1/collab/?q=1#f", 443, true, "/collab/eventbus/119/"},
    };
    for (const Case& c : cases) {
        Connector connector;
        Session session(&connector);
        // With an empty list nothing is started, but the address is still worked out and can be
        // read afterwards. It also explains the one closed signal expected below.
        connector.open(QUrl(QString::fromLatin1(c.url)), {});
        EXPECT_EQ(connector.currentPort(), c.port) << c.url;
        EXPECT_EQ(connector.usesSsl(), c.ssl) << c.url;
        EXPECT_EQ(connector.sessionPath(), QString::fromLatin1(c.prefix) + connector.currentSessionId()) << c.url;
        EXPECT_EQ(connector.currentSessionId().size(), 8);
        EXPECT_EQ(session.closed.count(), 1);
    }
}

TEST_F(SockJSConnectorTest, InactivityClosesOnlyAConnectedIdleSession)
{
    Peer server;
    ASSERT_TRUE(server.startNode("sockjs_peer.js", {}));
    Connector connector;
    Session session(&connector);
    connector.open(url(server), {SockJSConnector::PROTOCOL_WEBSOCKET});
    ASSERT_TRUE(pumpUntil([&] { return session.connected.count() == 1; }, 15000));

    // Pings do not count as activity.
    connector.ageLastSend(5000);
    // Read back after ageing, so an unchanged value shows that the ping, sent with true as second
    // argument, left the time alone.
    const QDateTime aged = connector.lastSend();
    connector.sendMessage(QStringLiteral("{\"type\":\"ping\"}"), true);
    EXPECT_EQ(connector.lastSend(), aged);

    // 3600 seconds mark the limit: exactly that much idleness is tolerated, and one second more
    // closes the session.
    connector.ageLastSend(3600);
    connector.checkInactivity();
    // Gives a wrongly requested close time to arrive before the count is checked.
    pumpFor(200);
    EXPECT_EQ(session.closed.count(), 0);
    EXPECT_TRUE(connector.bConnected);

    connector.ageLastSend(3601);
    connector.checkInactivity();
    ASSERT_TRUE(pumpUntil([&] { return session.closed.count() == 1; }));
    // True marks a close for inactivity; the closes by server, owner or failed start in these
    // tests report false.
    EXPECT_TRUE(session.closed.at(0).at(0).toBool());
    EXPECT_FALSE(connector.inactivityCheckRunning());

    // Not connected: nothing happens and the check keeps running.
    Connector idle;
    Session idleSession(&idle);
    idle.open(QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(closedPort())), {});
    idle.ageLastSend(3601);
    idle.checkInactivity();
    EXPECT_TRUE(idle.inactivityCheckRunning());
    EXPECT_EQ(idleSession.closed.count(), 1);   // only the report that nothing started
    idle.sendMessage(QStringLiteral("dropped"), false);
    // A message that could not be delivered still renews the time: it was 3601 seconds old and is
    // now at most 5.
    EXPECT_LE(idle.lastSend().secsTo(QDateTime::currentDateTimeUtc()), 5);
}

TEST_F(SockJSConnectorTest, CloseEndsTheSessionWithoutFallback)
{
    Peer server;
    ASSERT_TRUE(server.startNode("sockjs_peer.js", {}));
    // The transports shut down in different ways, so each one has to show the same result to the
    // owner.
    for (P protocol : SockJSConnector::GetDefaultProtocols()) {
        Connector connector;
        Session session(&connector);
        connector.open(url(server), {protocol});
        ASSERT_TRUE(pumpUntil([&] { return session.connected.count() == 1; }, 15000));
        connector.close();
        ASSERT_TRUE(pumpUntil([&] { return session.closed.count() == 1; }));
        EXPECT_FALSE(session.closed.at(0).at(0).toBool());
        // A fallback or a second closed signal would come late, so the loop runs on for a moment
        // before the final state is checked.
        pumpFor(300);
        EXPECT_FALSE(connector.hasXhr());
        EXPECT_FALSE(connector.hasWebsocket());
        EXPECT_EQ(session.closed.count(), 1);
    }
}

TEST_F(SockJSConnectorTest, XhrRequestsAndQueueBound)
{
    SockJSXHRPolling xhr(nullptr);
    QTcpServer listener;
    // This listener never answers. It is there so that start() finds a port that accepts the
    // connection.
    ASSERT_TRUE(listener.listen(QHostAddress::LocalHost));
    ASSERT_TRUE(xhr.start(QStringLiteral("127.0.0.1"), listener.serverPort(), false, QStringLiteral("/eventbus/119/X"),
                          false));
    EXPECT_EQ(xhr.basePathText(), QStringLiteral("/eventbus/119/X"));
    EXPECT_EQ(xhr.fullUrlText(), QStringLiteral("http://127.0.0.1:%1/eventbus/119/X").arg(listener.serverPort()));
    // The text is compared whole, so a changed header, order or line ending fails. An empty body
    // still sends Content-Length: 0.
    EXPECT_EQ(xhr.buildRequest("/eventbus/119/X/xhr", QString()),
              QStringLiteral("POST /eventbus/119/X/xhr HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: keep-alive\r\n"
                             "Accept-Encoding: identity\r\nContent-Type: application/json\r\nContent-Length: 0\r\n\r\n"));
    xhr.jar()->setCookiesFromUrl({QNetworkCookie("a", "1"), QNetworkCookie("b", "2")}, QUrl(xhr.fullUrlText()));
    // Each cookie is followed by "; ", the last one included.
    EXPECT_TRUE(xhr.buildRequest("/p", QString()).contains(QStringLiteral("\r\nCookie: a=1; b=2; \r\n")));
    xhr.close();
    // The spy is attached after close() and still has to catch the signal, so the signal must come
    // later, from the event loop.
    QSignalSpy closed(&xhr, &SockJSXHRPolling::connectionClosed);
    ASSERT_TRUE(pumpUntil([&] { return closed.count() == 1; }));
    xhr.doRequestXHR("/late", QString());   // refused after close, with its log line

    // Nothing is ever written while the worker is not running: the queue takes 51.
    QTcpSocket* socket = new QTcpSocket;
    SockJSXHRPollingWorker worker(nullptr, socket, QStringLiteral("127.0.0.1"), 1, false, true);
    int accepted = 0;
    // One more request is offered than fits. The refused one is deleted here, while accepted ones
    // are left to the worker.
    for (int i = 0; i < 52; ++i) {
        XHRRequest* request = new XHRRequest(nullptr, "/p", "x");
        if (worker.queueRequest(request))
            ++accepted;
        else
            delete request;
    }
    EXPECT_EQ(accepted, 51);
    XHRRequest first(nullptr, "/a", "");
    XHRRequest second(nullptr, "/b", "");
    // Ids count up by one for each request built, so no other request may be created between these
    // two.
    EXPECT_EQ(second.requestId(), first.requestId() + 1);
}

TEST_F(SockJSConnectorTest, XhrTlsVerifiesAgainstTheConfiguredAuthority)
{
    QuilletTest::TestAuthority authority;
    ASSERT_TRUE(authority.create());
    const int port = closedPort();
    QProcess tls;
    tls.start(QStringLiteral("openssl"), {"s_server", "-accept", QStringLiteral("127.0.0.1:%1").arg(port), "-cert",
                                          authority.certFile(), "-key", authority.keyFile(), "-www"});
    ASSERT_TRUE(tls.waitForStarted());
    // The server prints ACCEPT once it listens; connecting earlier would fail for the wrong
    // reason.
    ASSERT_TRUE(pumpUntil([&] {
        tls.waitForReadyRead(50);
        return tls.readAllStandardOutput().contains("ACCEPT");
    }, 15000));

    // Clears the setting first, because the refusal below counts only if the test authority is
    // unknown.
    Quillet::TlsSettings::setExtraCaFile(QString());
    SockJSXHRPolling untrusted(nullptr);
    EXPECT_FALSE(untrusted.start(QStringLiteral("127.0.0.1"), port, true, QStringLiteral("/eventbus/119/X"), false));

    ASSERT_TRUE(Quillet::TlsSettings::setExtraCaFile(authority.caFile()));
    SockJSXHRPolling trusted(nullptr);
    EXPECT_TRUE(trusted.start(QStringLiteral("127.0.0.1"), port, true, QStringLiteral("/eventbus/119/X"), false));
    trusted.close();
    QSignalSpy closed(&trusted, &SockJSXHRPolling::connectionClosed);
    EXPECT_TRUE(pumpUntil([&] { return closed.count() == 1; }));
    // The setting is shared by the whole process, so it is cleared for whatever runs next.
    Quillet::TlsSettings::setExtraCaFile(QString());
    tls.kill();
    tls.waitForFinished();
}

TEST_F(SockJSConnectorTest, BothTransportsGoThroughTheSystemProxy)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const int proxyPort = closedPort();
    QFile conf(dir.filePath("tinyproxy.conf"));
    ASSERT_TRUE(conf.open(QIODevice::WriteOnly));
    conf.write(QStringLiteral("Port %1\nListen 127.0.0.1\nTimeout 60\nLogFile \"%2\"\nLogLevel Connect\n"
                              "MaxClients 20\nAllow 127.0.0.1\n")
                   .arg(proxyPort)
                   .arg(dir.filePath("tinyproxy.log"))
                   .toUtf8());
    conf.close();
    QProcess proxy;
    proxy.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    proxy.start(QStringLiteral("tinyproxy"), {"-d", "-c", conf.fileName()});
    ASSERT_TRUE(proxy.waitForStarted());
    // A started process may not listen yet, so short connection attempts are repeated until one
    // succeeds.
    ASSERT_TRUE(pumpUntil([&] {
        QTcpSocket probe;
        probe.connectToHost(QHostAddress::LocalHost, quint16(proxyPort));
        return probe.waitForConnected(100);
    }));
    // Counts the requests the proxy has logged. A log that cannot be opened counts as 0.
    auto connectsSeen = [&] {
        QFile log(dir.filePath("tinyproxy.log"));
        return log.open(QIODevice::ReadOnly) ? log.readAll().count("Request (file descriptor") : 0;
    };
    const int probes = connectsSeen();

    Peer server;
    ASSERT_TRUE(server.startNode("sockjs_peer.js", {}));
    // Each test runs in a process of its own: the variable is set before any transport thread exists.
    qputenv("http_proxy", QStringLiteral("http://127.0.0.1:%1").arg(proxyPort).toLatin1());
    // The scheme is stripped from the variable's value, leaving host and port.
    EXPECT_EQ(QSystemConfigurationProxyFactory::getProxyString(), QStringLiteral("127.0.0.1:%1").arg(proxyPort));
    const QByteArray before = qgetenv("http_proxy");
    for (P protocol : {SockJSConnector::PROTOCOL_WEBSOCKET, SockJSConnector::PROTOCOL_XHR_POLLING}) {
        SCOPED_TRACE(SockJSConnector::PROTOCOL_TYPE_STR().value(protocol).toStdString());
        // Taken anew for each transport, so requests of the first cannot pass for those of the
        // second.
        const int seen = connectsSeen();
        Connector connector;
        Session session(&connector);
        connector.open(url(server), {protocol});
        ASSERT_TRUE(pumpUntil([&] { return session.connected.count() == 1; }, 15000));
        connector.sendMessage(kMessage, false);
        ASSERT_TRUE(session.waitMessage(kMessage));
        // The server can also be reached directly, so a working echo proves nothing about the
        // route; only a grown log count does.
        EXPECT_GT(connectsSeen(), seen);
        connector.close();
        ASSERT_TRUE(pumpUntil([&] { return session.closed.count() == 1; }));
    }
    // The library never rewrites the environment.
    EXPECT_EQ(qgetenv("http_proxy"), before);
    // Removed before the proxy is killed, so that nothing is sent to a proxy that is gone.
    qunsetenv("http_proxy");
    EXPECT_GT(connectsSeen(), probes);
    proxy.kill();
    proxy.waitForFinished();
}
