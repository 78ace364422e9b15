// The central classroom server client against a python3 server and socat
// announcements, in a network namespace of its own. Built twice: for the
// manager and against libnuvrasystem (NUVRA_TEST_SYSTEM_LIBRARY).
#include "zentorserver_helper.h"

#include "SettingsTestSupport.h"
#include "DiscoveryPeers.h"

#include <QJsonArray>
#include <QtGlobal>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

using namespace discoverytest;

namespace {

// One scripted reply of the python server. With close set, the server hangs up after sending it.
QJsonObject item(const char* key, const QJsonValue& value, bool close = false)
{
    QJsonObject o{{QLatin1String(key), value}};
    if (close)
        o.insert(QStringLiteral("close"), true);
    return o;
}
QJsonObject text(const char* t, bool close = false) { return item("text", QString::fromUtf8(t), close); }
// The bytes go out exactly as given, so the hex has to contain the four length bytes too. This is
// how the tests produce lengths that do not fit their data.
QJsonObject raw(const char* hex) { return item("raw", QString::fromLatin1(hex)); }
// The server takes the command and answers nothing, which leaves the client to its read time-out.
QJsonObject silent() { return item("silent", true); }

class ZentorHelperTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A zentorserver.ini from an earlier test would otherwise decide which server this one
        // uses.
        settingstest::removeAllFiles();
        // The fake's record keeps growing over the whole run, so its present length marks where
        // this test's own lines begin.
        logStart = fakeLogRecord().size();
    }
    // zentorserver.ini; an empty address leaves the key out.
    static void configure(const QString& address, int tcpPort = 8080, int udpPort = 8080)
    {
        // Both ports are written even without an address, so a test can set them while the server
        // itself is found by announcement or by name.
        QString text = QStringLiteral("[Server]\n");
        if (!address.isEmpty())
            text += QStringLiteral("address=%1\n").arg(address);
        text += QStringLiteral("use_tcp_port=%1\nuse_udp_port=%2\n").arg(tcpPort).arg(udpPort);
        settingstest::writeFile(settingstest::systemDir() + "/zentorserver.ini", text.toUtf8().constData());
    }
    // What this test logged, as the fake recorded it.
    std::string log() const { return fakeLogRecord().substr(logStart); }
    // Joins the texts in the form the fake records them. Searching the log for the joined text
    // checks the order as well, and that nothing else was logged in between.
    static std::string lines(std::initializer_list<const char*> texts)
    {
        std::string out;
        for (const char* t : texts)
            out += logged(t);
        return out;
    }
    // A client connected to a server that plays the given replies.
    std::unique_ptr<zentorserver_helper> connectedTo(CentralServerPeer& server, const QJsonObject& replies)
    {
        // Replies are keyed by the first three characters of a command, and each array is played
        // in order, one entry per command. The server has to run before configure(), because its
        // port goes into the ini file; the configured address then makes the client connect
        // without waiting for an announcement.
        EXPECT_TRUE(server.start({{"replies", replies}}));
        configure(QStringLiteral("127.0.0.1"), server.port());
        auto client = std::make_unique<zentorserver_helper>();
        EXPECT_TRUE(client->connectToController(QString(), 0));
        return client;
    }

    size_t logStart = 0;
};

TEST_F(ZentorHelperTest, OpensItsOwnLogAtLevelTwo)
{
    // Constructing the client is enough to open the log; no connection is attempted in this test.
    zentorserver_helper client;
    // The whole record since SetUp is compared, not searched, so one additional log line would
    // fail the test as well.
    EXPECT_EQ(fakeLogRecord().substr(logStart), "create 0 0 0 2\nlevel 42 2\n");
}

TEST_F(ZentorHelperTest, ConfiguredServerIsUsedWithoutAnAnnouncementAndAttemptsAreTenSecondsApart)
{
    CentralServerPeer server;
    ASSERT_TRUE(server.start({{"replies", QJsonObject{{":Q1", QJsonArray{text("10.02.003", true)}}}}}));
    configure(QStringLiteral("127.0.0.1"), server.port());
    // Another server announces itself meanwhile; it is not even listened for.
    Announcer other;
    // It sends to the UDP port that configure() sets by default, so a client that did listen would
    // hear it.
    ASSERT_TRUE(other.start(QStringLiteral("Zentor addr<10.213.0.1> port<9000>"), "10.213.0.255", 8080));

    zentorserver_helper client;
    ASSERT_TRUE(client.connectToController(QString(), 0));
    EXPECT_TRUE(client.isConnected());
    // A second call on a live connection succeeds at once and logs that it is already connected.
    // The connection count at the end confirms that it opened nothing new.
    EXPECT_TRUE(client.connectToController(QString(), 0));
    const std::string expected = lines({"Zentor: using the server set in zentorserver.ini: 127.0.0.1\n",
                                        "Zentor: [127.0.0.1] addresses follow:\n", "127.0.0.1", "\n",
                                        "Zentor: connected 127.0.0.1\n", "Zentor: Already connected.\n"});
    EXPECT_NE(log().find(expected), std::string::npos) << log();
    // The lines about waiting for an announcement contain this word, so its absence shows that the
    // step was skipped.
    EXPECT_EQ(log().find("broadcaster"), std::string::npos);

    // The server hangs up after its reply: the next attempt is too early.
    EXPECT_EQ(client.getVersion().toStdString(), "10.2.3");
    // The client notices the hang-up only while events are processed, so the loop has to be pumped
    // before the next attempt.
    ASSERT_TRUE(pumpUntil([&] { return !client.isConnected(); }));
    // The refusal comes from the ten-second spacing, not from the network: the log says so, and
    // the server counts no second connection.
    EXPECT_FALSE(client.connectToController(QString(), 0));
    EXPECT_NE(log().find(logged("Zentor: too early.\n")), std::string::npos);
    EXPECT_EQ(server.connections(), 1);
}

TEST_F(ZentorHelperTest, AnnouncedAddressesAreTriedInOrderOnTheAnnouncedPort)
{
    CentralServerPeer server;
    ASSERT_TRUE(server.start({{"host", "10.213.0.2"}, {"port", 9300}}));
    // The ini names TCP port 8123, where nothing listens. Reaching the server on 9300 shows that
    // the announced port takes precedence.
    configure(QString(), 8123);
    Announcer announcer;
    ASSERT_TRUE(announcer.start(QStringLiteral("Zentor addr<10.213.0.1;10.213.0.2;::1> port<9300>"), "10.213.0.255",
                                8080));
    zentorserver_helper client;
    ASSERT_TRUE(client.connectToController(QString(), 0));
    const std::string expected =
        lines({"Zentor: using the announced server, port 9300:\n", "10.213.0.1", "10.213.0.2", "::1", "\n",
               "Zentor: not connected 10.213.0.1\n", "Zentor: connected 10.213.0.2\n"});
    EXPECT_NE(log().find(expected), std::string::npos) << log();
    EXPECT_EQ(log().find("::1\n"), std::string::npos);   // IPv6 is never tried
}

TEST_F(ZentorHelperTest, AnnouncementFromAnAddressItDoesNotNameIsIgnored)
{
    // Makes the default host name resolve inside the test's namespace. The client falls back to
    // this name when neither the ini file nor an announcement gives it a server.
    addHost("10.213.0.2 zentorserver");
    CentralServerPeer server;
    ASSERT_TRUE(server.start({{"host", "10.213.0.2"}, {"port", 8080}}));
    configure(QString());
    Announcer impostor;
    ASSERT_TRUE(impostor.start(QStringLiteral("Zentor addr<10.213.0.9> port<9300>"), "10.213.0.255", 8080));
    zentorserver_helper client;
    ASSERT_TRUE(client.connectToController(QString(), 0));
    EXPECT_NE(log().find(logged("Zentor: announcement from 10.213.0.1 ignored, it is not one of the announced "
                                "addresses\n")),
              std::string::npos)
        << log();
    // An ignored announcement is treated like silence: the client reports that nothing was
    // received, then looks up the default name and uses the configured port.
    EXPECT_NE(log().find(lines({"Zentor: broadcaster did not receive anything\n",
                                "Zentor: [zentorserver] addresses follow:\n", "10.213.0.2", "\n",
                                "Zentor: connected 10.213.0.2\n"})),
              std::string::npos)
        << log();
}

// The text may stand anywhere in the datagram, but the word before addr has to match and the port
// has to fit 16 bits, so 99999 is refused. An empty address list cannot contain the sender and is
// logged as ignored.
TEST_F(ZentorHelperTest, AnnouncementsAsCheckBroadcastReadsThem)
{
    struct Case {
        const char* datagram;   // null: silence
        bool found;
        int addresses;
        const char* logLine;
    };
    QString many;
    for (int i = 1; i <= 20; ++i)
        many += QStringLiteral("10.213.0.%1;").arg(i);
    // The table below keeps a bare pointer into this array, so the array has to live as long as
    // the table does.
    const QByteArray manyText = ("Zentor addr<" + many + "> port<9000>").toLatin1();
    const Case cases[] = {
        {"Zentor addr<10.213.0.1;10.213.0.2> port<9000>", true, 2, nullptr},
        {"xx Zentor addr<10.213.0.1> port<9000> trailing", true, 1, nullptr},
        {manyText.constData(), true, 16, nullptr},
        {"Zentor addr<> port<9000>", false, 0, "ignored"},
        {"Zentor addr<10.213.0.1> port<99999>", false, 0, "Zentor: Zentor Data found, but incorrect:"},
        {"NuvraRallio host<h> addr<10.213.0.1> port<9000>", false, 0, "Zentor: Zentor Data found, but incorrect:"},
        {nullptr, false, 0, "Zentor: broadcaster did not receive anything\n"},
    };
    configure(QString());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.datagram ? c.datagram : "silence");
        Announcer announcer;
        if (c.datagram) {
            ASSERT_TRUE(announcer.start(QString::fromLatin1(c.datagram), "10.213.0.255", 8080));
        }
        // The search for the log line starts here, so that a line from an earlier case cannot
        // satisfy this one. Several cases expect the same text.
        const size_t before = log().size();
        zentorserver_helper client;
        QList<QHostAddress> addresses;
        // Starts at a value that no accepted announcement has, so the 9000 checked below must come
        // from the datagram.
        int port = 0;
        EXPECT_EQ(client.checkBroadcast(addresses, port), c.found);
        if (c.found) {
            EXPECT_EQ(addresses.size(), c.addresses);
            EXPECT_EQ(port, 9000);
            EXPECT_EQ(addresses.first(), QHostAddress("10.213.0.1"));
        }
        if (c.logLine) {
            EXPECT_NE(log().find(c.logLine, before), std::string::npos) << log().substr(before);
        }
    }
}

TEST_F(ZentorHelperTest, CommandsAndTheirReplies)
{
    CentralServerPeer server;
    // Each array holds a good reply followed by a poor one for the same command. The raw entry
    // holds two replies in one write: a length of zero, then a length of 10 (0a000000,
    // little-endian) with its text.
    const QJsonObject replies{
        {":RP", QJsonArray{text("123"), text("1234")}},
        {":CT", QJsonArray{text("Room@h:1.2.3.4:3000:3001"), text("Room@::3000:3001")}},
        {":SC", QJsonArray{text("sessions 7 open"), text("")}},
        // An empty reply and then the version.
        {":Q1", QJsonArray{raw("00000000" "0a000000" "5631302e30322e303033"), text("none"), text("none")}},
        {":SQ", QJsonArray{text("1"), text("0")}},
        {":HL", QJsonArray{text("A@h:1.2.3.4:1:2\nB\xc3\xa9@h::3:4\n")}},
        {":SB", QJsonArray{text("ignored")}},
    };
    auto client = connectedTo(server, replies);
    QString s;
    // A PIN is accepted with three characters. The four-character reply to the next request makes
    // it fail and clears the string, so the old PIN cannot be taken for a new one.
    EXPECT_TRUE(client->requestPIN(s, QStringLiteral("Room@h:1.2.3.4:3000:3001")));
    EXPECT_EQ(s, "123");
    // This overload builds the descriptor from its parts. The missing address leaves an empty
    // field, and the server receives Room@h::3000:3001.
    EXPECT_FALSE(client->requestPIN(s, QStringLiteral("Room"), QStringLiteral("h"), QString(), 3000, 3001));
    EXPECT_TRUE(s.isEmpty());
    EXPECT_TRUE(client->connectToSession(QStringLiteral("S1"), s));
    EXPECT_EQ(s, "Room@h:1.2.3.4:3000:3001");
    // The second reply has neither a host nor an address, so it is no usable session, and the text
    // from the first call is cleared.
    EXPECT_FALSE(client->connectToSession(QStringLiteral("S2"), s));
    EXPECT_TRUE(s.isEmpty());
    // The number is picked out of the surrounding words of the reply; a reply without a number
    // counts as 0.
    EXPECT_EQ(client->getRegistrationSessionCount(), 7);
    EXPECT_EQ(client->getRegistrationSessionCount(), 0);
    EXPECT_EQ(client->getVersion(), "10.2.3");   // an empty first reply: a second one is read
    EXPECT_EQ(client->getVersion(), "Unknown");
    EXPECT_TRUE(client->isHubInRegistrationMode(QStringLiteral("Hub1")));
    EXPECT_FALSE(client->isHubInRegistrationMode(QStringLiteral("Hub1")));
    QStringList hubs;
    client->getHubList(hubs);
    // The reply is split at its newlines, and the one at the end yields a last, empty entry that
    // callers have to expect.
    EXPECT_EQ(hubs, QStringList({"A@h:1.2.3.4:1:2", QString::fromUtf8("B\xc3\xa9@h::3:4"), ""}));
    client->registerHub(QStringLiteral("Hub1"));
    client->clearSession(QStringLiteral("Room"), QStringLiteral("h"), QStringLiteral("1.2.3.4"), 3000, 3001);
    client->stopBroadcast();
    // This is the last command sent. Once the server has reported it, the list compared below is
    // complete.
    ASSERT_TRUE(server.waitForLine(QStringLiteral("command ") + QByteArray(":SB").toHex()));

    // The commands in call order. The arguments of clearSession do not appear: the server gets a
    // bare :CS.
    const QList<QByteArray> expected{":RPRoom@h:1.2.3.4:3000:3001", ":RPRoom@h::3000:3001", ":CTS1", ":CTS2",
                                     ":SC", ":SC", ":Q1", ":Q1", ":SQHub1", ":SQHub1", ":HL", ":V8Hub1", ":CS",
                                     ":SB"};
    EXPECT_EQ(server.commands(), expected);
    EXPECT_EQ(server.connections(), 1);
}

TEST_F(ZentorHelperTest, WithoutAConnectionNothingIsSent)
{
    CentralServerPeer server;
    ASSERT_TRUE(server.start({}));
    configure(QStringLiteral("127.0.0.1"), server.port());
    zentorserver_helper client;
    // The list is filled beforehand to show that getHubList empties it even when there is no
    // server to ask.
    QStringList hubs{"stale"};
    client.getHubList(hubs);
    client.registerHub(QStringLiteral("Hub1"));
    client.stopBroadcast();
    EXPECT_TRUE(hubs.isEmpty());
    EXPECT_FALSE(client.isConnected());
    // A negative check has to wait for a while: half a second passes without a connection, so none
    // of the three calls opened one by itself.
    EXPECT_FALSE(server.waitForLine(QStringLiteral("connection"), 500));
}

TEST_F(ZentorHelperTest, BadRepliesAreNoReplies)
{
    struct Case {
        const char* name;
        QJsonObject reply;
        QStringList hubs;
        const char* logLine;
        bool staysConnected;
    };
    // The longest reply that is accepted, 1048576 characters. One byte more is the 1048577 that
    // the table expects to be refused.
    const QString mebibyte(zentorserver_helper::kMaximumReply, QLatin1Char('x'));
    // The lengths are signed and little-endian, so fbffffff is -5 and counts as an empty reply. A
    // missing reply shows as one empty entry, the result of splitting an empty text. The last
    // column separates replies after which the connection can still be used from those that end
    // it: an oversized length or data that stops early.
    const Case cases[] = {
        {"empty", raw("00000000"), {""}, nullptr, true},
        {"negative", raw("fbffffff41"), {""}, nullptr, true},
        {"one mebibyte", QJsonObject{{"text", "x"}, {"repeat", zentorserver_helper::kMaximumReply}}, {mebibyte},
         nullptr, true},
        {"over one mebibyte", raw("01001000"), {""}, "Zentor: reply of 1048577 bytes refused\n", false},
        {"cut short", raw("0a000000616263"), {""}, "Zentor: reply cut short after 3 of 10 bytes\n", false},
        {"length cut short", raw("0500"), {""}, nullptr, false},
        {"silence", silent(), {""}, "Zentor: Read from Zentor server: no data after 3 secs\n", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Some cases end the connection, so each one gets a server and a client of its own.
        CentralServerPeer server;
        auto client = connectedTo(server, {{":HL", QJsonArray{c.reply}}});
        // Taken after connecting, so that just the lines written while reading the reply are
        // searched.
        const size_t before = log().size();
        QStringList hubs;
        client->getHubList(hubs);
        EXPECT_EQ(hubs, c.hubs);
        if (c.logLine) {
            EXPECT_NE(log().find(logged(c.logLine), before), std::string::npos) << log().substr(before);
        }
        EXPECT_EQ(client->isConnected(), c.staysConnected);
    }
}

TEST_F(ZentorHelperTest, ThisBuildsTextsAndTraces)
{
    CentralServerPeer server;
    auto client = connectedTo(server, {{":RP", QJsonArray{item("hex", "e96162")}},
                                       {":CT", QJsonArray{text("R\xc3\xa9@h:1.2.3.4:1:2", true)}}});
    // A message handler is a plain function pointer, so the lambda cannot capture anything and has
    // to reach the list as a static.
    static QStringList traces;
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& m) { traces.append(m); });
    QString pin;
    ASSERT_TRUE(client->requestPIN(pin, QStringLiteral("Room@h:1.2.3.4:3000:3001")));
    QString session;
    ASSERT_TRUE(client->connectToSession(QString::fromUtf8("\xc3\xa9"), session));
    EXPECT_EQ(session, QString::fromUtf8("R\xc3\xa9@h:1.2.3.4:1:2"));
    // The reply to :CT was scripted with a hang-up. Events must run for the client to see it, and
    // the trace checked below is written at that point.
    ASSERT_TRUE(pumpUntil([&] { return !client->isConnected(); }));
    // The default handler comes back before the checks, so later messages no longer go into the
    // list.
    qInstallMessageHandler(nullptr);
#ifdef NUVRA_TEST_SYSTEM_LIBRARY
    // This build reads the PIN as Latin-1, so the byte e9 becomes one accented letter. The literal
    // is split because a and b are hex digits and would otherwise be taken into the escape.
    EXPECT_EQ(pin, QString::fromLatin1("\xe9" "ab"));
    // The session name is sent in Latin-1 too, as a single byte. The session text received above
    // is read as UTF-8 in both builds.
    EXPECT_EQ(server.commands().value(1), QByteArray(":CT\xe9"));
    EXPECT_FALSE(traces.contains("Zentor helper disconnected"));
#else
    // Here the PIN is read as UTF-8. A lone e9 is not valid there and turns into the replacement
    // character, whose UTF-8 bytes are ef bf bd.
    EXPECT_EQ(pin, QString::fromUtf8("\xef\xbf\xbd" "ab"));
    EXPECT_EQ(server.commands().value(1), QByteArray(":CT\xc3\xa9"));
    EXPECT_TRUE(traces.contains("Zentor helper disconnected")) << traces.join("|").toStdString();
#endif
}

TEST_F(ZentorHelperTest, DestroyingTheClientClosesItsConnection)
{
    CentralServerPeer server;
    auto client = connectedTo(server, {});
    // Makes sure that the server has accepted the connection, so that the later "closed" can only
    // be about this one.
    ASSERT_TRUE(server.waitForLine(QStringLiteral("connection")));
    client.reset();
    EXPECT_TRUE(server.waitForLine(QStringLiteral("closed"), 5000));
}

TEST_F(ZentorHelperTest, DisconnectWaitsForTheServerToClose)
{
    CentralServerPeer server;
    auto client = connectedTo(server, {});
    client->disconnectFromController();
    EXPECT_TRUE(server.waitForLine(QStringLiteral("closed"), 5000));
    // The client's own state follows when its events are processed, which may be after the server
    // has already reported the close.
    EXPECT_TRUE(pumpUntil([&] { return !client->isConnected(); }));
}

} // namespace
