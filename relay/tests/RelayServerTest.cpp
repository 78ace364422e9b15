// The relay server in this process, npm ws clients over TLS, in a network
// namespace of the test's own where 192.0.2.1 is the relay's address.
#include "NuvraRelayServer.h"
#include "RelayTestSupport.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <iterator>
#include <memory>
#include <vector>

namespace {

// Runs the relay inside the test process and checks it from both ends. What publish() sends comes
// back as report lines from Node client processes, and what a client sends comes back through a
// signal spy. Both directions are asynchronous, so the helpers poll with QTest::qWait, which keeps
// the event loop running, up to a time limit. A client's open report and the server's connection
// count arrive separately, so tests that broadcast to several clients wait for the count first.
const QString kUrl = "wss://127.0.0.1:9082/";

class RelayServer : public testing::Test {
protected:
    void SetUp() override
    {
        // A failure here makes googletest skip the test body. The server is given no folder, so
        // the working directory has to be this one before a server is made.
        ASSERT_TRUE(folder.make());
        QDir::setCurrent(folder.path());
    }

    void open(const QStringList& origins = {})
    {
        server = std::make_unique<NuvraRelayServer>("9082");
        server->setAllowedOrigins(origins);
        // The spies attach before the server opens, so they miss nothing from the first connection
        // on, and message indexes count from here.
        messages = std::make_unique<QSignalSpy>(server.get(), &NuvraRelayServer::apiMessageReceived);
        counts = std::make_unique<QSignalSpy>(server.get(), &NuvraRelayServer::setNumConnections);
        ASSERT_TRUE(server->open());
    }

    // A client that has connected, or null.
    WsClient* connectClient(const QString& protocol = "relay-protocol", const QString& origin = "-")
    {
        clients.push_back(std::make_unique<WsClient>());
        WsClient* c = clients.back().get();
        if (!c->start(kUrl, folder.ca(), protocol, origin))
            return nullptr;
        const QString opened = c->line();
        return opened.startsWith("open ") ? c : nullptr;
    }

    bool countBecomes(int n)
    {
        // Polls for about 10 seconds and looks only at the newest count, so a value that came and
        // went between two looks is not seen. Before the first signal even n = 0 has to wait.
        for (int i = 0; i < 1000; ++i) {
            if (!counts->isEmpty() && counts->last().at(0).toInt() == n)
                return true;
            QTest::qWait(10);
        }
        return false;
    }

    QString messageNumber(int i)
    {
        // Nothing is removed from the spy, so indexes keep rising through a test, whichever client
        // sent the message. With i = 2 this waits for a third message.
        for (int t = 0; t < 1000 && messages->size() <= i; ++t)
            QTest::qWait(10);
        return messages->size() > i ? messages->at(i).at(0).toString() : QString("<none>");
    }

    // Members are destroyed in reverse order: client processes are killed first, then the spies
    // and the server go, and the folder is removed last.
    RelayFolder folder;
    std::unique_ptr<NuvraRelayServer> server;
    std::unique_ptr<QSignalSpy> messages;
    std::unique_ptr<QSignalSpy> counts;
    std::vector<std::unique_ptr<WsClient>> clients;
};

TEST_F(RelayServer, BothSubprotocolsAndNoneGetEveryPacketInTheirFraming)
{
    open();
    EXPECT_FALSE(server->publish("pen,early")) << "nothing is queued before a client came";
    WsClient* relay = connectClient("relay-protocol");
    WsClient* sockjs = connectClient("sockjs-protocol");
    WsClient* plain = connectClient("-");
    ASSERT_TRUE(relay && sockjs && plain);
    // message() takes the next report line, so the greeting has to be read before the packet. The
    // relay-protocol client gets no greeting.
    EXPECT_EQ(sockjs->message(), "o");
    EXPECT_EQ(plain->message(), "o");
    ASSERT_TRUE(countBecomes(3));

    EXPECT_EQ(server->getIpAddress(), "192.0.2.1");
    const QString packet = QString("questionDevices,1,2:Team") + QChar(0x1F) + "Blue \"q\" \\";
    EXPECT_TRUE(server->publish(packet));
    EXPECT_EQ(relay->message(), "192.0.2.1," + packet);
    const QString framed = "a" + QString::fromUtf8(QJsonDocument(QJsonArray{"192.0.2.1," + packet}).toJson(
                                     QJsonDocument::Compact));
    EXPECT_EQ(sockjs->message(), framed);
    EXPECT_EQ(plain->message(), framed);
}

TEST_F(RelayServer, SockjsClientReadsPacketsWithAwkwardCharacters)
{
    open();
    WsClient client;
    ASSERT_TRUE(client.startSockjs("https://127.0.0.1:9082", folder.ca()));
    ASSERT_EQ(client.line(), "open websocket");
    // These texts show up a missing or doubled escape, a wrong encoding or a lost empty field at
    // the end. The SockJS client unwraps the frame, so the bare packet is compared.
    const QString texts[] = {
        "questionResponse,1,4,9,Team" + QString(QChar(0x1F)) + "Blue,B",
        "expressionName,1,9,say \"hi\", \\ back",
        QString::fromUtf8("text,1,\xc3\xa9 \xe2\x9c\x93 ") + QChar(0x2028) + QChar(0x7F),
        "a,b,,c,",
    };
    for (const QString& text : texts) {
        EXPECT_TRUE(server->publish(text));
        EXPECT_EQ(client.message().toStdString(), ("192.0.2.1," + text).toStdString());
    }
    client.command("board,touchAndPenCount");
    EXPECT_EQ(messageNumber(0), "board,touchAndPenCount");
}

TEST_F(RelayServer, UnknownSubprotocolAndForeignOriginsAreRefused)
{
    open({"https://app.example"});
    EXPECT_EQ(connectClient("other-protocol"), nullptr);
    EXPECT_EQ(connectClient("relay-protocol", "https://evil.example"), nullptr);
    for (const char* origin : {"https://localhost:9082", "https://127.0.0.1:9082", "https://192.0.2.1:9082",
                               "https://app.example"})
        EXPECT_NE(connectClient("relay-protocol", origin), nullptr) << origin;
}

TEST_F(RelayServer, ClientMessagesReachTheListener)
{
    open();
    WsClient* relay = connectClient("relay-protocol");
    WsClient* sockjs = connectClient("sockjs-protocol");
    ASSERT_TRUE(relay && sockjs);
    relay->command("send board,touchAndPenCount");
    EXPECT_EQ(messageNumber(0), "board,touchAndPenCount");
    relay->command("send [\"kept\"]");
    EXPECT_EQ(messageNumber(1), "[\"kept\"]") << "relay-protocol text is taken as it is";
    // The argument is one JSON string holding the array ["a","b"]. The listener gets a message per
    // element, so this single send fills indexes 2 and 3. Having waited for index 1 fixes the
    // order between the two client processes.
    sockjs->command(R"(sendjson "[\"a\",\"b\"]")");
    EXPECT_EQ(messageNumber(2), "a");
    EXPECT_EQ(messageNumber(3), "b");
    // Fragments are joined up to 64 KiB; a longer message is dropped whole.
    relay->command("sendrepeat 5000 x");
    EXPECT_EQ(messageNumber(4), QString(5000, 'x'));
    // 71,680 is 70 KiB, over the limit. Both sends use one connection, so finding "after" at index
    // 5 shows that the long message delivered nothing and the connection survived it.
    relay->command("sendrepeat 71680 y");
    relay->command("send after");
    EXPECT_EQ(messageNumber(5), "after");
}

TEST_F(RelayServer, ManyBroadcastsReachManyClientsInOrder)
{
    open();
    std::vector<WsClient*> all;
    for (int i = 0; i < 4; ++i) {
        all.push_back(connectClient(i % 2 ? "sockjs-protocol" : "relay-protocol"));
        ASSERT_NE(all.back(), nullptr);
        if (i % 2) {
            EXPECT_EQ(all.back()->message(), "o");
        }
    }
    ASSERT_TRUE(countBecomes(4));
    const int total = 300;
    for (int i = 0; i < total; ++i) {
        EXPECT_TRUE(server->publish("hubCount," + QString::number(i)));
        if (i % 20 == 19)
            QTest::qWait(20);
    }
    for (size_t c = 0; c < all.size(); ++c)
        for (int i = 0; i < total; ++i) {
            const QString text = "192.0.2.1,hubCount," + QString::number(i);
            const QString got = all[c]->message();
            ASSERT_EQ(got, c % 2 ? QString("a[\"%1\"]").arg(text) : text) << c;
        }
}

TEST_F(RelayServer, ClosedConnectionReportsTheNumberLeft)
{
    open();
    WsClient* first = connectClient();
    WsClient* second = connectClient();
    ASSERT_TRUE(first && second);
    ASSERT_TRUE(countBecomes(2));
    first->command("close");
    EXPECT_TRUE(countBecomes(1));
    EXPECT_TRUE(server->publish("still"));
    EXPECT_EQ(second->message(), "192.0.2.1,still");
}

TEST_F(RelayServer, StalledClientMissesMessagesOthersStillGetThem)
{
    open();
    WsClient* stalled = connectClient();
    WsClient* active = connectClient();
    ASSERT_TRUE(stalled && active);
    ASSERT_TRUE(countBecomes(2));
    stalled->command("pause");
    ASSERT_EQ(stalled->line(), "paused");
    // The stalled client's socket fills, then its queue; it misses messages
    // once it has taken nothing for a while or its backlog grew too long,
    // whichever comes first on this machine.
    const QString bulk(32 * 1024, 'z');
    bool missed = false;
    QElapsedTimer clock;
    clock.start();
    for (int i = 0; !missed && clock.elapsed() < 60000; ++i) {
        // publish() returns false when one client misses the message, even though the active one
        // still gets it. Reading the active client on each pass keeps it from falling behind as
        // well.
        missed = !server->publish(QString::number(i) + bulk);
        ASSERT_EQ(active->message(), "192.0.2.1," + QString::number(i) + bulk) << i;
    }
    EXPECT_TRUE(missed) << "the stalled client's queue never filled";
    EXPECT_FALSE(server->publish("after"));
    EXPECT_EQ(active->message(), "192.0.2.1,after");
}

// A text whose relay-protocol payload (address, comma, text) is length bytes.
QString payloadOf(int i, int length)
{
    QString text = "hubCount," + QString::number(i) + ",";
    return text + QString(qMax(0, length - 10 - text.size()), 'x');
}

TEST_F(RelayServer, BurstReachesReadingClientsWholeAndInOrder)
{
    open();
    WsClient* relay = connectClient("relay-protocol");
    WsClient* sockjs = connectClient("sockjs-protocol");
    ASSERT_TRUE(relay && sockjs);
    EXPECT_EQ(sockjs->message(), "o");
    ASSERT_TRUE(countBecomes(2));
    for (WsClient* c : {relay, sockjs}) {
        c->command("collect");
        ASSERT_EQ(c->line(), "collecting");
    }
    // Mostly pen-sized messages; now and then one on either side of the frame
    // header's 126- and 65,536-byte payloads (the sockjs frame adds 4 bytes),
    // of a TLS record, or longer than one send.
    const int lengths[] = {121, 122, 125, 126, 16370, 16400, 65531, 65532, 65535, 65536, 100000};
    QStringList texts;
    const int total = 20000;
    for (int i = 0; i < total; ++i) {
        const int k = i / 1000;
        // One message in each thousand takes a listed size: i = 500 gets 121, i = 1500 gets 122
        // and i = 10500 gets 100000. From i = 11500 the list is used up and the payload stays at
        // 40 bytes.
        texts << payloadOf(i, i % 1000 == 500 && k < int(std::size(lengths)) ? lengths[k] : 40);
        ASSERT_TRUE(server->publish(texts.last())) << i;
    }
    for (WsClient* c : {relay, sockjs}) {
        ASSERT_EQ(c->keeps(total), total);
        c->command("report");
    }
    for (int i = 0; i < total; ++i) {
        const QString text = "192.0.2.1," + texts[i];
        ASSERT_EQ(relay->message(), text) << i;
        ASSERT_EQ(sockjs->message(), QString("a[\"%1\"]").arg(text)) << i;
    }
    EXPECT_EQ(relay->line(), QString("reported %1").arg(total));
    EXPECT_EQ(sockjs->line(), QString("reported %1").arg(total));
}

TEST_F(RelayServer, ReaderWhoseSocketFillsForAMomentLosesNothing)
{
    open();
    WsClient* reader = connectClient();
    ASSERT_NE(reader, nullptr);
    ASSERT_TRUE(countBecomes(1));
    // Bulk messages until the client's socket is full, then more short ones
    // than a queue that cannot drain holds, and the client reads again: well
    // within the time that marks a stall however slowly the bulk came. It
    // gets every one, in order, and takes messages again.
    reader->command("pause");
    ASSERT_EQ(reader->line(), "paused");
    const QString bulk(32 * 1024, 'y');
    QStringList texts;
    // The server's own report of a full socket ends the loop, because buffer sizes differ between
    // machines. The cap of 2000 messages is about 62.5 MiB.
    while (server->fullConnections() == 0 && texts.size() < 2000) {
        texts << QString::number(texts.size()) + bulk;
        ASSERT_TRUE(server->publish(texts.last())) << texts.size() - 1;
    }
    ASSERT_EQ(server->fullConnections(), 1) << "the socket never filled";
    // That is 102 messages, twice the 51 that the next test uses as the least a stalled client's
    // queue holds. All must be accepted, since a long queue alone does not yet make the client
    // stalled.
    for (int i = 0; i < 2 * 51; ++i) {
        texts << "short," + QString::number(i);
        ASSERT_TRUE(server->publish(texts.last())) << texts.last().toStdString();
    }
    reader->command("resume");
    for (int i = 0; i < texts.size(); ++i)
        ASSERT_EQ(reader->message(), "192.0.2.1," + texts[i]) << i;
    EXPECT_TRUE(server->publish("again"));
    EXPECT_EQ(reader->message(), "192.0.2.1,again");
}

TEST_F(RelayServer, ClientThatStopsReadingLosesOnlyWhatIsBeyondTheLimit)
{
    open();
    WsClient* stalled = connectClient();
    WsClient* reader = connectClient();
    ASSERT_TRUE(stalled && reader);
    ASSERT_TRUE(countBecomes(2));
    reader->command("collect");
    ASSERT_EQ(reader->line(), "collecting");
    stalled->command("pause");
    ASSERT_EQ(stalled->line(), "paused");

    // Paced by the reader, until the stalled client's socket is full and has
    // taken nothing for long enough: the first message it misses.
    const QString bulk(32 * 1024, 'z');
    QStringList texts;
    int accepted = -1;
    QElapsedTimer clock;
    clock.start();
    while (accepted < 0 && clock.elapsed() < 60000) {
        texts << QString::number(texts.size()) + bulk;
        // The index of the first refused message is also the number the stalled client should
        // receive: a refusal at index 80 sets accepted to 80, for messages 0 to 79. The reader's
        // wait is skipped for the refused one and made up after the loop.
        if (!server->publish(texts.last()))
            accepted = texts.size() - 1;
        else
            ASSERT_EQ(reader->keeps(texts.size()), texts.size());
    }
    ASSERT_GE(accepted, 0) << "the stalled client never missed a message";
    ASSERT_GE(accepted, 51) << "the stalled client missed a message before its queue held 51";
    for (int i = 0; i < 20; ++i) {
        texts << "missed," + QString::number(i);
        EXPECT_FALSE(server->publish(texts.last())) << i;
    }

    ASSERT_EQ(reader->keeps(texts.size()), texts.size());
    reader->command("report");
    for (const QString& text : texts)
        ASSERT_EQ(reader->message(), "192.0.2.1," + text);
    EXPECT_EQ(reader->line(), QString("reported %1").arg(texts.size()));

    // Reading again, it has every message up to the one it missed, in order,
    // and none after; once drained it takes messages again.
    stalled->command("resume");
    for (int i = 0; i < accepted; ++i)
        ASSERT_EQ(stalled->message(), "192.0.2.1," + texts[i]) << i;
    // The backlog has to be read before this can be accepted. Its arrival as the very next message
    // shows that none of the refused ones was kept.
    EXPECT_TRUE(server->publish("again"));
    EXPECT_EQ(stalled->message(), "192.0.2.1,again");
}

TEST_F(RelayServer, CloseDropsClientsAndAReopenTakesNewOnes)
{
    open();
    WsClient* c = connectClient();
    ASSERT_NE(c, nullptr);
    ASSERT_TRUE(countBecomes(1));
    server->close();
    EXPECT_TRUE(c->line().startsWith("close"));
    EXPECT_TRUE(countBecomes(0));
    EXPECT_FALSE(server->publish("closed"));
    for (int round = 0; round < 2; ++round) {
        ASSERT_TRUE(server->open());
        WsClient* again = connectClient();
        ASSERT_NE(again, nullptr) << round;
        ASSERT_TRUE(countBecomes(1));
        EXPECT_TRUE(server->publish("again"));
        EXPECT_EQ(again->message(), "192.0.2.1,again");
        server->close();
        // Waiting for 0 stops the next round's wait for 1 from being met by this round's count.
        EXPECT_TRUE(countBecomes(0));
    }
}

}  // namespace

int main(int argc, char** argv)
{
    // QProcess and QTest::qWait need an application object for their event handling, so it has to
    // exist before any test runs.
    QCoreApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
