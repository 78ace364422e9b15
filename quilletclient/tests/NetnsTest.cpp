// Tests that need an address of another machine. They run only inside the
// network namespace of netns-run, where that address (192.0.2.1) sits on the
// loopback device and nothing else is up, so nothing can leave the machine.
#include "QuilletTestSupport.h"
#include "SockJSConnector.h"
#include "SockJSXHRPolling.h"
#include "TlsSettings.h"
#include "libwebsocketQt.h"

#include <QNetworkCookie>
#include <QNetworkInterface>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>

#include <gtest/gtest.h>

using QuilletTest::Peer;
using QuilletTest::pumpFor;
using QuilletTest::pumpUntil;
using Probe = QuilletTest::RestProbe;
using P = SockJSConnector::PROTOCOL_TYPE;

namespace {

// Belongs to a range reserved for documentation, so no real host should answer there.
const QString kRemote = QStringLiteral("192.0.2.1");

// Every interface that is up is the loopback, and it holds kRemote.
bool isolated()
{
    // Stays false if no interface holds the address, so a machine that is merely offline does not
    // count as isolated.
    bool hasRemote = false;
    for (const QNetworkInterface& interface : QNetworkInterface::allInterfaces()) {
        if (!(interface.flags() & QNetworkInterface::IsUp))
            continue;
        // A single active interface other than the loopback decides the answer, even if kRemote
        // was already found.
        if (!(interface.flags() & QNetworkInterface::IsLoopBack))
            return false;
        for (const QNetworkAddressEntry& entry : interface.addressEntries())
            hasRemote = hasRemote || entry.ip() == QHostAddress(kRemote);
    }
    return hasRemote;
}

// Counts the connections made to the remote address.
class Trap : public QTcpServer {
public:
    // Lets the system pick the port; serverPort() tells it once this has returned true.
    bool listenRemote()
    {
        connect(this, &QTcpServer::newConnection, this, [this] {
            // One newConnection signal can stand for several waiting connections, so the queue is
            // drained until it yields null.
            while (QTcpSocket* socket = nextPendingConnection()) {
                ++connections;
                socket->setParent(this);
            }
        });
        return listen(QHostAddress(kRemote));
    }
    int connections = 0;
};

// Fixture that ties each test to the namespace. A failed assertion in SetUp keeps the test body
// from running, so no connection is tried on an ordinary machine.
class NetnsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Never aim at an address of another machine outside the namespace.
        ASSERT_TRUE(isolated()) << "run through quilletclient/tests/netns-run";
    }
    // The authority setting is static and outlives a test, so it is set back to an empty path each
    // time.
    void TearDown() override { Quillet::TlsSettings::setExtraCaFile(QString()); }
};

} // namespace

// The trap listens on the very port the clients aim at. A connection attempt would therefore
// succeed and be counted, and a count of zero means that nobody tried.
TEST_F(NetnsTest, CleartextToAnotherMachineIsRefusedOnEveryTransport)
{
    Trap trap;
    ASSERT_TRUE(trap.listenRemote());
    const QString remote = kRemote + QLatin1Char(':') + QString::number(trap.serverPort());

    // The made-up scheme "other" must be refused just like the two known clear-text ones.
    for (const char* scheme : {"http", "ws", "other"}) {
        for (P protocol : SockJSConnector::GetDefaultProtocols()) {
            SCOPED_TRACE(scheme + (" " + SockJSConnector::PROTOCOL_TYPE_STR().value(protocol).toStdString()));
            SockJSConnector connector(nullptr);
            QSignalSpy errors(&connector, &SockJSConnector::error);
            QSignalSpy closed(&connector, &SockJSConnector::closed);
            QSignalSpy connected(&connector, &SockJSConnector::connected);
            connector.open(QUrl(QStringLiteral("%1://%2/bus").arg(QLatin1String(scheme), remote)), {protocol});
            // No event loop has run since open(), so both the error and the close must be reported
            // before open() returns.
            ASSERT_EQ(errors.count(), 1);
            EXPECT_EQ(errors.at(0).at(0).toInt(), SockJSConnector::ERROR_INSECURE_CONNECTION);
            ASSERT_EQ(closed.count(), 1);
            EXPECT_FALSE(closed.at(0).at(0).toBool());
            EXPECT_EQ(connected.count(), 0);
            // Neither transport may exist after the refusal, so nothing is left that could connect
            // later.
            EXPECT_FALSE(connector.hasXhr() || connector.hasWebsocket());
            // Sending on a refused connector must not open a connection either; the count at the
            // end of the test covers it.
            connector.sendMessage(QStringLiteral("{\"sessionToken\":\"t\"}"), false);
        }
    }

    // The transports on their own.
    const QString path = QStringLiteral("/eventbus/119/X");
    SockJSXHRPolling xhr(nullptr);
    // Puts the cookie into the jar directly, as if an earlier response had set it.
    xhr.jar()->setCookiesFromUrl({QNetworkCookie("session", "s3cret")}, QUrl(QStringLiteral("http://") + remote + path));
    EXPECT_FALSE(xhr.start(kRemote, int(trap.serverPort()), false, path, false));
    // The jar holds the cookie but hands it out for no clear-text request to another machine.
    EXPECT_EQ(xhr.getCookieCount(), 0);
    EXPECT_FALSE(xhr.buildRequest(path + "/xhr", QString()).contains(QStringLiteral("Cookie")));
    // A SockJS client sends a JSON array of strings, so the message is itself JSON escaped inside
    // a string.
    xhr.sendTextMessage(QStringLiteral("[\"{\\\"sessionToken\\\":\\\"t\\\"}\"]"));

    libwebsocketQt websocket(nullptr);
    QSignalSpy websocketClosed(&websocket, &libwebsocketQt::connectionClosed);
    EXPECT_FALSE(websocket.open(kRemote, int(trap.serverPort()), false, QString(), path + "/websocket"));
    EXPECT_FALSE(websocket.sendTextMessage(QStringLiteral("[\"x\"]")));

    Probe rest(QStringLiteral("http://") + remote + QStringLiteral("/api"));
    rest.call(QStringLiteral("/login"), QStringLiteral("{\"password\":\"x\"}"));
    // Neither flag is set for a refused call; the refusal shows in lastError.
    EXPECT_FALSE(rest.succeeded || rest.failed);
    EXPECT_EQ(rest.lastError, QStringLiteral("InsecureConnection"));

    // The trap counts connections only while the event loop runs, so the loop gets half a second
    // before the zero is checked.
    pumpFor(500);
    EXPECT_EQ(trap.connections, 0);
    // A socket whose open() was refused has no close to report.
    EXPECT_EQ(websocketClosed.count(), 0);
}

// Counterpart of the refusal test: TLS may go to another machine, and clear text may stay on the
// loopback.
TEST_F(NetnsTest, TlsToAnotherMachineAndCleartextToThisOneAreAccepted)
{
    QuilletTest::TestAuthority authority;
    ASSERT_TRUE(authority.create());
    // The peers present certificates made by this authority, so it has to be trusted before the
    // first TLS connection.
    ASSERT_TRUE(Quillet::TlsSettings::setExtraCaFile(authority.caFile()));
    Peer remoteBus;
    ASSERT_TRUE(remoteBus.startNode("sockjs_peer.js", {"--bind", kRemote, "--cert", authority.certFile(), "--key",
                                                        authority.keyFile()}));
    Peer localBus;
    ASSERT_TRUE(localBus.startNode("sockjs_peer.js", {}));

    const QList<P> all = SockJSConnector::GetDefaultProtocols();
    struct Case {
        QString url;
        QList<P> protocols;
    };
    // The http and https addresses are tried with each default transport, ws and wss with the
    // websocket alone.
    const Case cases[] = {
        {QStringLiteral("https://%1:%2/").arg(kRemote).arg(remoteBus.port()), all},
        {QStringLiteral("wss://%1:%2/").arg(kRemote).arg(remoteBus.port()), {SockJSConnector::PROTOCOL_WEBSOCKET}},
        {QStringLiteral("http://127.0.0.1:%1/").arg(localBus.port()), all},
        {QStringLiteral("ws://127.0.0.1:%1/").arg(localBus.port()), {SockJSConnector::PROTOCOL_WEBSOCKET}},
    };
    for (const Case& c : cases) {
        for (P protocol : c.protocols) {
            SCOPED_TRACE(c.url.toStdString() + " " + SockJSConnector::PROTOCOL_TYPE_STR().value(protocol).toStdString());
            SockJSConnector connector(nullptr);
            QSignalSpy errors(&connector, &SockJSConnector::error);
            QSignalSpy connected(&connector, &SockJSConnector::connected);
            QSignalSpy messages(&connector, &SockJSConnector::sockJSMessage);
            QSignalSpy closed(&connector, &SockJSConnector::closed);
            // Offers one protocol at a time, so the connector cannot fall back to another and hide
            // a transport that fails.
            connector.open(QUrl(c.url), {protocol});
            ASSERT_TRUE(pumpUntil([&] { return connected.count() == 1; }, 15000));
            connector.sendMessage(QStringLiteral("{\"sessionToken\":\"t\"}"), false);
            ASSERT_TRUE(pumpUntil([&] { return messages.count() == 1; }, 15000));
            // The peer sends the message back. Equal text proves both directions and shows that
            // the SockJS framing has been taken off again.
            EXPECT_EQ(messages.at(0).at(0).toString(), QStringLiteral("{\"sessionToken\":\"t\"}"));
            EXPECT_EQ(errors.count(), 0);
            connector.close();
            ASSERT_TRUE(pumpUntil([&] { return closed.count() == 1; }));
        }
    }

    // A REST body over TLS to another machine.
    Peer remoteRest;
    ASSERT_TRUE(remoteRest.start(QStringLiteral("python3"), {QuilletTest::peersDir() + "/rest_peer.py", "--bind",
                                                             kRemote, "--cert", authority.certFile(), "--key",
                                                             authority.keyFile()}));
    Probe rest(QStringLiteral("https://%1:%2/json").arg(kRemote).arg(remoteRest.port()));
    rest.call(QStringLiteral("/login"), QStringLiteral("{\"password\":\"x\"}"));
    EXPECT_TRUE(rest.succeeded);
    EXPECT_TRUE(rest.lastError.isNull());
}

// The new base names no port, so it can be reached only if the TLS peer listens on 443. That is
// why this test uses fixed ports where the others take what port() tells them.
TEST_F(NetnsTest, RedirectUpgradesToTlsOnTheDefaultPortsAndKeepsTheBasePath)
{
    QuilletTest::TestAuthority authority;
    ASSERT_TRUE(authority.create());
    ASSERT_TRUE(Quillet::TlsSettings::setExtraCaFile(authority.caFile()));
    Peer plain;
    ASSERT_TRUE(plain.start(QStringLiteral("python3"), {QuilletTest::peersDir() + "/rest_peer.py", "--port", "80"}));
    Peer tls;
    ASSERT_TRUE(tls.start(QStringLiteral("python3"), {QuilletTest::peersDir() + "/rest_peer.py", "--port", "443",
                                                      "--cert", authority.certFile(), "--key", authority.keyFile()}));
    // Two spellings of one address. An explicit port 80 must not be carried over into the https
    // base.
    for (const char* base : {"http://127.0.0.1/upgrade", "http://127.0.0.1:80/upgrade"}) {
        SCOPED_TRACE(base);
        Probe client(QString::fromLatin1(base));
        EXPECT_TRUE(client.checkServer(QString(), QString()));
        EXPECT_EQ(client.currentBaseUrl(), QStringLiteral("https://127.0.0.1/upgrade"));
        // Later calls go straight to the new base.
        client.call(QStringLiteral("/x"), QStringLiteral("{\"n\":1}"));
        EXPECT_TRUE(client.succeeded);
        EXPECT_EQ(client.successText, QStringLiteral("{\"data\":{\"upgraded\":\"yes\"}}"));
    }
    QStringList plainPaths, tlsPaths;
    for (const QVariant& request : Probe::seenBy(80))
        plainPaths << request.toMap().value("path").toString();
    for (const QVariant& request : Probe::seenBy(443, QStringLiteral("https")))
        tlsPaths << request.toMap().value("path").toString();
    // One check from each of the two clients; /seen is the question seenBy itself asks. The calls
    // to /x are missing here because they no longer pass through port 80.
    EXPECT_EQ(plainPaths, (QStringList{"/upgrade/nuvrafoundation", "/upgrade/nuvrafoundation", "/seen"}));
    // Each client leaves two entries, the redirected check and then its call. Taking the first
    // four drops seenBy's own request.
    EXPECT_EQ(tlsPaths.mid(0, 4), (QStringList{"/upgrade/nuvrafoundation", "/upgrade/x", "/upgrade/nuvrafoundation",
                                               "/upgrade/x"}));
}
