// The link to a response server's device port: the wire helpers as tables,
// processData's tags directly, and whole connections against python3
// playing the server on loopback.
#include "DiscoveryPeers.h"
#include "client.h"
#include "server_helper.h"

#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>
#include <QtEndian>

#include <gtest/gtest.h>

using discoverytest::PeerProcess;
using discoverytest::peerScript;

namespace {

QByteArray hex(const char* text) { return QByteArray::fromHex(text); }

// The four length bytes are little-endian and count the payload alone, not themselves:
// frame("one") is 03 00 00 00 followed by the three letters.
QByteArray frame(const QByteArray& payload)
{
    QByteArray out(4, '\0');
    qToLittleEndian<qint32>(payload.size(), out.data());
    return out + payload;
}

// Hands the payload straight to processData, with neither a connection nor the length prefix, so
// the tag handling runs on the test's own thread and has finished when the call returns.
void feed(server_helper& helper, const QByteArray& payload)
{
    helper.processData(reinterpret_cast<const unsigned char*>(payload.constData()), payload.size());
}

// An ":AE002" message whose announced payload length is l, total size l + 12.
QByteArray aeMessage(int l)
{
    // Nine bytes stand before the length: the tag and three fillers. The length follows in three
    // bytes, high byte first, unlike the frame prefix, so aeMessage(100) has 00 00 64 at offset 9
    // and is 112 bytes long.
    QByteArray m = QByteArray(":AE002") + QByteArray(3, 'x');
    m += char((l >> 16) & 0xff);
    m += char((l >> 8) & 0xff);
    m += char(l & 0xff);
    // The running alphabet makes the parts of a message differ, so a join in the wrong order or
    // with a lost piece does not compare equal.
    for (int i = 0; i < l; ++i)
        m += char('a' + i % 26);
    return m;
}

} // namespace

// The rows fix the layout of the record. Four serial bytes follow the first two: a fifth one (ff)
// is cut off, and a short serial is padded with zeros. The name starts at offset 9, is cut to 14
// characters and takes one byte per character, so the accented e is e9 alone.
TEST(ClientWire, HelloRecord)
{
    struct Case {
        QByteArray serial;
        QString name;
        const char* expected;
    } cases[] = {
        {hex("01020304ff"), QStringLiteral("ABCDEFGHIJKLMNOPQRST"), "1780010203040000094142434445464748494a4b4c4d4e"},
        {hex("0a0b"), QStringLiteral("Pen"), "17800a0b000000000950656e0000000000000000000000"},
        {QByteArray(), QStringLiteral("Caf\u00e9"), "178000000000000009436166e90000000000000000000000"},
    };
    for (const Case& c : cases) {
        const QByteArray hello = client::helloRecord(c.serial, c.name);
        EXPECT_EQ(hello.size(), client::helloSize);
        // A record is 23 bytes, so 46 hex digits of the expected text take part in the comparison.
        EXPECT_EQ(hello.toHex(), QByteArray(c.expected).left(46)) << c.name.toStdString();
    }
}

// Lengths are little-endian: 01001000 is 1048577, one above the limit, and is refused as soon as
// the length is there, while 00001000 is exactly 1 MiB and waits for its payload. 00000080 is
// negative as a signed number. A refused length stays in the buffer, and the frames ahead of it
// are still handed out.
TEST(ClientWire, TakeFrames)
{
    struct Case {
        const char* name;
        QByteArray buffer;
        bool sound;
        QList<QByteArray> payloads;
        QByteArray left;
    } cases[] = {
        {"two frames in one read", frame("one") + frame("two!"), true, {"one", "two!"}, {}},
        {"a frame and a part", frame("one") + frame("partial").left(6), true, {"one"}, frame("partial").left(6)},
        {"length only", hex("0300"), true, {}, hex("0300")},
        {"empty payload", frame(QByteArray()) + frame("x"), true, {QByteArray(), "x"}, {}},
        {"negative length", hex("ffffffff41"), false, {}, hex("ffffffff41")},
        {"above 1 MiB", hex("01001000"), false, {}, hex("01001000")},
        {"1 MiB waits", hex("00001000") + "abc", true, {}, hex("00001000") + "abc"},
        {"good then bad", frame("ok") + hex("00000080"), false, {"ok"}, hex("00000080")},
    };
    // The reference is not const because takeFrames removes the frames it has read from the
    // buffer. What is left must be precisely the unread rest, since the next read is appended to
    // it.
    for (Case& c : cases) {
        QList<QByteArray> payloads;
        EXPECT_EQ(client::takeFrames(c.buffer, &payloads), c.sound) << c.name;
        EXPECT_EQ(payloads, c.payloads) << c.name;
        EXPECT_EQ(c.buffer, c.left) << c.name;
    }
}

// A version is the number after the first dot split at the hundreds, with the build behind it: 105
// and 3 give 1.5.3, and 1210 without a build gives 12.10.0. A long message is complete at its
// announced length plus 12. In the overgrown case 14 + 30 bytes exceed the expected 32, so the
// join is dropped, and the following name is read as a tag again.
TEST(ServerHelperData, TagsAndPassThrough)
{
    struct Case {
        const char* name;
        QList<QByteArray> payloads;
        QList<QByteArray> emitted;
        QString serverName;
        QString version;
    } cases[] = {
        {"name up to the zero byte", {QByteArray(":NMRoom 12\0junk", 15)}, {}, "Room 12", "Unknown"},
        {"name in UTF-8 to the end", {":NM" + QStringLiteral("S\u00e4al").toUtf8()}, {}, QStringLiteral("S\u00e4al"), "Unknown"},
        {"clear session is not passed on", {":CS", ":RD00"}, {}, "", "Unknown"},
        {"beacon without version", {":BT0102"}, {":BT0102"}, "", "Unknown"},
        {"beacon with version and build", {":BT0102.105.3"}, {":BT0102.105.3"}, "", "1.5.3"},
        {"beacon with version only", {":BT0304.1210"}, {":BT0304.1210"}, "", "12.10.0"},
        {"short beacon ignored", {":BT01"}, {}, "", "Unknown"},
        {"short long-message header ignored", {":AE002abcde"}, {}, "", "Unknown"},
        {"other tags as received", {":XX1", "plain"}, {":XX1", "plain"}, "", "Unknown"},
        {"whole long message at once", {aeMessage(100)}, {aeMessage(100)}, "", "Unknown"},
        {"long message joined from three", {aeMessage(100).left(60), aeMessage(100).mid(60, 40), aeMessage(100).mid(100)},
         {aeMessage(100)}, "", "Unknown"},
        {"0FF variant joined, tag of a part ignored", {":AE0FF" + aeMessage(10).mid(6, 8), ":NMabcde"},
         {":AE0FF" + aeMessage(10).mid(6, 8) + ":NMabcde"}, "", "Unknown"},
        {"overgrown join dropped, next handled", {aeMessage(20).left(14), QByteArray(30, 'z'), ":NMafter", "next"},
         {"next"}, "after", "Unknown"},
        {"message longer than announced dropped", {aeMessage(5) + "extra", "next"}, {"next"}, "", "Unknown"},
    };
    for (const Case& c : cases) {
        // The helper keeps the name, the version and a half-joined message between calls, so every
        // case needs a new one.
        server_helper helper;
        QSignalSpy spy(&helper, &server_helper::dataReceived);
        for (const QByteArray& p : c.payloads)
            feed(helper, p);
        QList<QByteArray> emitted;
        for (const QList<QVariant>& args : spy)
            emitted.append(args.at(0).toByteArray());
        EXPECT_EQ(emitted, c.emitted) << c.name;
        EXPECT_EQ(helper.serverName(), c.serverName) << c.name;
        EXPECT_EQ(helper.serverVersion(), c.version) << c.name;
    }
}

// Payloads as a receiver on the test's thread gets them (queued from the link's thread).
class Received : public QObject {
public:
    explicit Received(server_helper* helper)
    {
        // Passing this as the context object makes the lambda run on the receiver's thread and
        // ends the connection when the receiver is destroyed.
        connect(helper, &server_helper::dataReceived, this, [this](const QByteArray& d) { payloads.append(d); });
    }
    bool waitFor(int count)
    {
        // qWaitFor runs the event loop, without which queued payloads would not be delivered. It
        // returns as soon as enough have arrived, or false after ten seconds.
        return QTest::qWaitFor([&] { return payloads.size() >= count; }, 10000);
    }
    QList<QByteArray> payloads;
};

// Python3 on the device port.
class DevicePortPeer : public PeerProcess {
public:
    bool start()
    {
        if (!PeerProcess::start(QStringLiteral("python3"), {peerScript("device_port_peer.py")}, QStringLiteral("listening")))
            return false;
        // The port is what follows the first space of the script's "listening" line, so it is
        // known only once that line has been read.
        port_ = lastLine().section(QLatin1Char(' '), 1).toInt();
        return true;
    }
    int port() const { return port_; }
    bool command(const QByteArray& line)
    {
        // The script answers with "done" and the first word of the command, so "raw 0300" waits
        // for "done raw". Returning only then keeps successive commands apart, which the tests
        // that split a frame over several writes depend on.
        return writeLine(line) && waitForLine(QStringLiteral("done ") + QString::fromLatin1(line.split(' ').first()));
    }
    // The payload goes out without a length prefix here, whereas the raw commands in the tests
    // carry the prefix in their bytes. Hex keeps any byte value within one text line.
    bool sendFrame(const QByteArray& payload) { return command("frame " + payload.toHex()); }
    // The hello record of the next connection.
    QByteArray hello()
    {
        // Waiting for the connection line first ties the record to a new connection rather than to
        // an earlier one. A time-out gives an empty array, which matches no record.
        if (!waitForLine(QStringLiteral("connection")) || !waitForLine(QStringLiteral("hello ")))
            return {};
        return QByteArray::fromHex(lastLine().mid(6).toLatin1());
    }

private:
    int port_ = 0;
};

class ServerHelperLink : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp keeps the test body from running, so no test goes on without a
        // listening peer.
        ASSERT_TRUE(peer.start());
        helper.setDeviceDetails(hex("11223344"), QStringLiteral("Manager"));
    }
    // Connects and waits for the hello record.
    void connectAndGreet()
    {
        // The spy has to exist before the call, or a quick connection could be reported before
        // anyone counts it.
        QSignalSpy up(&helper, &server_helper::connected);
        helper.connectToServer(QString(), QStringLiteral("127.0.0.1"), peer.port());
        ASSERT_TRUE(up.wait(10000));
        EXPECT_TRUE(helper.isConnected());
        EXPECT_EQ(peer.hello(), client::helloRecord(hex("11223344"), QStringLiteral("Manager")));
    }
    // Takes a spy made before the action that ends the link. The macro is EXPECT because ASSERT
    // cannot be used in a function that returns a value; when no signal came, -1 is returned
    // instead of reading an empty list, and it equals none of the expected reasons.
    server_helper::disconnectReason waitForEnd(QSignalSpy& down)
    {
        EXPECT_TRUE(down.wait(10000));
        return down.isEmpty() ? server_helper::disconnectReason(-1)
                              : down.first().at(0).value<server_helper::disconnectReason>();
    }

    // Members are destroyed in reverse order, so the helper goes first, while the peer object
    // still exists.
    DevicePortPeer peer;
    server_helper helper;
};

TEST_F(ServerHelperLink, FramesSplitAndJoinedReachTheHelper)
{
    connectAndGreet();
    Received data(&helper);
    // Two frames in one write, then one frame in three writes.
    ASSERT_TRUE(peer.command("raw " + (frame(":BT0709.203.4") + frame(":NMHall")).toHex()));
    // The frame has ten bytes. The first cut falls inside the length, the second piece brings the
    // other two length bytes and "ans", and the last brings "wer".
    const QByteArray split = frame("answer");
    ASSERT_TRUE(peer.command("raw " + split.left(2).toHex()));
    ASSERT_TRUE(peer.command("raw " + split.mid(2, 5).toHex()));
    ASSERT_TRUE(peer.command("raw " + split.mid(7).toHex()));
    // Three frames were sent but two payloads are expected, because the name is consumed by the
    // helper. As "answer" is the last frame, its arrival also means that the beacon and the name
    // have been handled.
    ASSERT_TRUE(data.waitFor(2));
    EXPECT_EQ(data.payloads.at(0), QByteArray(":BT0709.203.4"));
    EXPECT_EQ(data.payloads.at(1), QByteArray("answer"));
    // The digits after the tag are read in pairs: 07 is the beacon and 09 the timeslot. The 203
    // behind the dot becomes 2.3, and the 4 is the build.
    EXPECT_EQ(helper.beacon(), 7);
    EXPECT_EQ(helper.timeslot(), 9);
    EXPECT_EQ(helper.serverVersion(), QStringLiteral("2.3.4"));
    EXPECT_EQ(helper.serverName(), QStringLiteral("Hall"));

    // A joined long message over the wire.
    const QByteArray ae = aeMessage(100);
    // The 112 bytes travel as frames of 60, 40 and 12, and just one payload comes out of them.
    ASSERT_TRUE(peer.sendFrame(ae.left(60)));
    ASSERT_TRUE(peer.sendFrame(ae.mid(60, 40)));
    ASSERT_TRUE(peer.sendFrame(ae.mid(100)));
    ASSERT_TRUE(data.waitFor(3));
    EXPECT_EQ(data.payloads.at(2), ae);

    // The end resets the server's texts and the link's values.
    QSignalSpy down(&helper, &server_helper::disconnected);
    ASSERT_TRUE(peer.command("close"));
    EXPECT_EQ(waitForEnd(down), server_helper::connectionLost);
    EXPECT_FALSE(helper.isConnected());
    EXPECT_EQ(helper.serverVersion(), QStringLiteral("Unknown"));
    EXPECT_EQ(helper.serverName(), QString());
    EXPECT_EQ(helper.beacon(), 0);
}

TEST_F(ServerHelperLink, SendsPacketsWhoseHeaderMatches)
{
    // Its first byte matches its size, so the missing connection is the sole reason for it not to
    // be sent.
    const unsigned char early[] = {3, 1, 2};
    helper.send(early, 3);  // not connected: ignored
    connectAndGreet();
    const unsigned char bad[] = {5, 1, 2};
    const unsigned char good[] = {4, 0xaa, 0xbb, 0xcc};
    const unsigned char unchecked[] = {0, 9};
    // The first byte must equal the packet's size. Here 5 is announced for 3 bytes and the packet
    // is dropped; 4 for 4 bytes is sent, and a leading 0 turns the comparison off.
    helper.send(bad, 3);
    helper.send(good, 4);
    helper.send(unchecked, 2);
    QByteArray got;
    // TCP keeps no packet boundaries, so the six bytes may be reported in one line or in several.
    // A packet that should have been dropped would show up in front of them or between them.
    while (got.size() < 6) {
        ASSERT_TRUE(peer.waitForLine(QStringLiteral("data ")));
        got += QByteArray::fromHex(peer.lastLine().mid(5).toLatin1());
    }
    EXPECT_EQ(got.toHex(), QByteArray("04aabbcc0009"));
}

TEST_F(ServerHelperLink, DisconnectReasons)
{
    // Removed by the server, then closed.
    connectAndGreet();
    {
        // Each block has a spy of its own, so the end of one connection cannot be taken for that
        // of the next.
        QSignalSpy down(&helper, &server_helper::disconnected);
        // The removal notice travels ahead of the close on the same connection. It is what turns
        // the reason from connectionLost into serverRemovedDevice.
        ASSERT_TRUE(peer.sendFrame(":RD"));
        ASSERT_TRUE(peer.command("close"));
        EXPECT_EQ(waitForEnd(down), server_helper::serverRemovedDevice);
    }
    // A new connection starts unremoved; the helper's own disconnect is a lost connection.
    connectAndGreet();
    {
        QSignalSpy down(&helper, &server_helper::disconnected);
        helper.disconnectFromServer();
        EXPECT_EQ(waitForEnd(down), server_helper::connectionLost);
        ASSERT_TRUE(peer.waitForLine(QStringLiteral("closed")));
    }
    // Nothing listening.
    QTcpServer unused;
    // Listening without a port number lets the system choose a free one. The number must be read
    // before close(), and afterwards a connection to it is refused.
    ASSERT_TRUE(unused.listen(QHostAddress::LocalHost));
    const int closedPort = unused.serverPort();
    unused.close();
    {
        QSignalSpy down(&helper, &server_helper::disconnected);
        helper.connectToServer(QString(), QStringLiteral("127.0.0.1"), closedPort);
        EXPECT_EQ(waitForEnd(down), server_helper::connectFailed);
        helper.connectToServer(QString(), QStringLiteral("not an address"), peer.port());
        // The failure for an unusable address may already be recorded when this line runs, and
        // then waiting for another signal would only time out. So it waits just when the second
        // end is missing, then reads the size again.
        EXPECT_EQ(down.size() < 2 ? (down.wait(10000), down.size()) : down.size(), 2);
        EXPECT_EQ(down.last().at(0).value<server_helper::disconnectReason>(), server_helper::connectFailed);
    }
}

TEST_F(ServerHelperLink, BadFrameLengthDropsTheConnection)
{
    // As little-endian signed numbers these are -1 and 1048577, just outside both ends of the
    // accepted range. The second round also shows that the same helper can connect again after
    // such a drop.
    const char* bad[] = {"ffffffff", "01001000"};
    for (const char* length : bad) {
        connectAndGreet();
        Received data(&helper);
        QSignalSpy down(&helper, &server_helper::disconnected);
        // A good frame, the bad length and four more bytes go out in one write: the first must be
        // delivered, and the last four must not become a payload.
        ASSERT_TRUE(peer.command(QByteArray("raw ") + (frame("before").toHex() + length + "41424344")));
        EXPECT_EQ(waitForEnd(down), server_helper::connectionLost) << length;
        // No further wait is made here: the payload has to reach the receiver before the end of
        // the connection does.
        ASSERT_EQ(data.payloads.size(), 1) << length;
        EXPECT_EQ(data.payloads.first(), QByteArray("before"));
        ASSERT_TRUE(peer.waitForLine(QStringLiteral("closed")));
    }
}

TEST_F(ServerHelperLink, ReconnectWhileConnectedReportsNoEnd)
{
    connectAndGreet();
    // Created before the second connect, so that an end reported for the replaced connection would
    // be counted and fail the final size check.
    QSignalSpy down(&helper, &server_helper::disconnected);
    QSignalSpy up(&helper, &server_helper::connected);
    // The descriptor form: a host that no lookup finds, so its address is tried next.
    helper.connectToServer(QStringLiteral("Room 4@nosuchhost:127.0.0.1:4000:%1").arg(peer.port()));
    // The peer's port stands in the last field of the descriptor, so a connection here shows that
    // this field, and not the 4000 before it, is used.
    ASSERT_TRUE(up.wait(10000));
    EXPECT_EQ(peer.hello(), client::helloRecord(hex("11223344"), QStringLiteral("Manager")));
    EXPECT_TRUE(helper.isConnected());
    // A text that is no descriptor does nothing.
    helper.connectToServer(QStringLiteral("no descriptor"));
    EXPECT_TRUE(helper.isConnected());
    // The only end reported is the new connection's.
    ASSERT_TRUE(peer.command("close"));
    EXPECT_EQ(waitForEnd(down), server_helper::connectionLost);
    EXPECT_EQ(down.size(), 1);
}
