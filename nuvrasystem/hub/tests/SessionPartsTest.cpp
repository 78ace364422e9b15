// The classic voting session with its vote parsers, the PIN and session
// replies, the registration code and the multi-packet answer collector.
#include "LegacyNuvravoteResponse.h"
#include "LegacySerialNuvravoteResponse.h"
#include "NuvraSystem.h"
#include "NuvravoteSession.h"
#include "RegistrationCode.h"
#include "SessionBufferCollector.h"
#include "SessionByteResponse.h"
#include "SessionSortInOrderResponse.h"
#include "TestBytes.h"
#include "TwoPointFourGHzHub.h"
#include "TwoPointFourGHzNuvravoteResponse.h"
#include "TwoPointFourGHzPinNamingResponse.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <thread>
#include <vector>

using namespace Nuvrasystem;

namespace {

// The id goes low byte first, so 0x10203 is sent as 3, 2, 1. The third byte keeps seven bits,
// which limits ids to 0x7FFFFF; higher bits are dropped without notice.
QByteArray usbVote(quint32 id, int answer, bool low = false)
{
    return bytes({9, 'e', int(id & 0xFF), int((id >> 8) & 0xFF), int((id >> 16) & 0x7F), 0, low ? 1 : 0, 0, answer});
}

// Ten bytes, with the code 0x65 in byte 2 and not in byte 1. The device id is spread over b1, b3
// and b4, and the answer comes last.
QByteArray serialVote(int b1, int b3, int b4, int answer)
{
    return bytes({0x0A, b1, 0x65, b3, b4, 0, 0, 0, 0, answer});
}

} // namespace

// ---- vote parsers ---------------------------------------------------------------

TEST(VoteParsers, FactoryByHubAndConnection)
{
    // The zero connection and hub type 3 stand for values without a parser. A 2.4 GHz hub gets its
    // parser whatever the connection, a legacy hub only for serial or USB.
    struct Case {
        Hub::Type hub;
        Hub::ConnectionType connection;
        const char* parser;
    } cases[] = {{Hub::Type_Legacy, Hub::ConnectionType_Serial, "serial"},
                 {Hub::Type_Legacy, Hub::ConnectionType_USB, "usb"},
                 {Hub::Type_Legacy, Hub::ConnectionType(0), "none"},
                 {Hub::Type_TwoPointFourGHz, Hub::ConnectionType(0), "2.4"},
                 {Hub::Type_TwoPointFourGHz, Hub::ConnectionType_Serial, "2.4"},
                 {Hub::Type(3), Hub::ConnectionType_USB, "none"}};
    for (const Case& c : cases) {
        // The caller owns the parser it gets; a null pointer means that none fits the combination.
        std::unique_ptr<NuvravoteResponse> p(NuvravoteResponse::createNuvravoteResponse(c.hub, c.connection));
        // dynamic_cast also succeeds for a base class, so the order of these tests would matter if
        // one parser derived from another.
        const char* kind = !p                                                    ? "none"
                           : dynamic_cast<LegacySerialNuvravoteResponse*>(p.get()) ? "serial"
                           : dynamic_cast<LegacyNuvravoteResponse*>(p.get())       ? "usb"
                           : dynamic_cast<TwoPointFourGHzNuvravoteResponse*>(p.get()) ? "2.4"
                                                                                    : "?";
        EXPECT_STREQ(kind, c.parser) << c.hub << " " << c.connection;
    }
}

TEST(VoteParsers, DuplicateFilterOfTheFirstGenerationParsers)
{
    // One parser serves all the steps because isValidPacket() remembers answers: the same packet
    // can be accepted once and refused next, and the order of the steps is part of the test.
    LegacyNuvravoteResponse usb;
    // Votes A, A, B, A of one device; another device with the same answer.
    struct Step {
        QByteArray packet;
        bool accepted;
    } steps[] = {{usbVote(0x10203, 1), true},
                 {usbVote(0x10203, 1), false},
                 {usbVote(0x10203, 2), true},
                 {usbVote(0x10203, 1), true},
                 {usbVote(0x00007, 1), true},
                 {usbVote(0x10203, 1) + '\0', false},   // 10 bytes: not a vote, filter unchanged
                 {bytes({9, 'f', 3, 2, 1, 0, 0, 0, 2}), false},
                 {usbVote(0x10203, 1), false},
                 {usbVote(0x10203, 0x40), true},
                 {usbVote(0x10203, 0x03), true}};
    // The second step to refuse 0x10203 with answer 1, index 7, shows two things. The last answer
    // is kept per device, since device 7 voted in between, and the packet with code 'f' and answer
    // 2 did not replace it.
    for (size_t i = 0; i < sizeof steps / sizeof *steps; ++i)
        EXPECT_EQ(usb.isValidPacket(steps[i].packet), steps[i].accepted) << "step " << i;
    EXPECT_EQ(usb.getDeviceID(usbVote(0x7F0203, 1)), 0x7F0203u);
    EXPECT_TRUE(usb.getBatteryLow(usbVote(1, 1, true)));

    LegacySerialNuvravoteResponse serial;
    EXPECT_TRUE(serial.isValidPacket(serialVote(0x05, 0x01, 0x00, 4)));
    // Seven bits are taken from each byte, low part first: 0x05 + (0x01 << 7) = 0x85. Setting the
    // top bits, as in the next packet, leaves the id unchanged, so that vote counts as a repeat.
    EXPECT_EQ(serial.getDeviceID(serialVote(0x05, 0x01, 0x00, 4)), 0x85u);
    EXPECT_FALSE(serial.isValidPacket(serialVote(0x85, 0x81, 0x80, 4))) << "the same device and answer";
    EXPECT_TRUE(serial.isValidPacket(serialVote(0x05, 0x01, 0x00, 8)));
    EXPECT_FALSE(serial.isValidPacket(serialVote(0x05, 0x01, 0x00, 8).left(9)));

    TwoPointFourGHzNuvravoteResponse ghz;
    const QByteArray v = bytes({9, 'e', 1, 2, 3, 4, 0, 0, 2});
    EXPECT_TRUE(ghz.isValidPacket(v));
    EXPECT_TRUE(ghz.isValidPacket(v)) << "no duplicate filter";
    EXPECT_EQ(ghz.getDeviceID(v), 0x01020304u);
    // Bytes 6 and 7 take precedence when they are not zero: 0x12, 0x34 gives 0x1234. With zeros
    // there, as in v, the id is bytes 2 to 5, high byte first.
    EXPECT_EQ(ghz.getDeviceID(bytes({9, 'e', 1, 2, 3, 4, 0x12, 0x34, 2})), 0x1234u);
    EXPECT_FALSE(ghz.getBatteryLow(v));
}

TEST(VoteParsers, SessionCommandsAndAnswerMapping)
{
    // The last two arguments are null, so the results are read from the session itself through
    // vote(), battery() and deviceAddress().
    NuvravoteSession single(Hub::Type_Legacy, Hub::ConnectionType_USB, Hub::VotingMode_Single, nullptr, nullptr);
    NuvravoteSession multiple(Hub::Type_Legacy, Hub::ConnectionType_USB, Hub::VotingMode_Multiple, nullptr, nullptr);
    NuvravoteSession other(Hub::Type_Legacy, Hub::ConnectionType_USB, Hub::VotingMode(7), nullptr, nullptr);
    EXPECT_EQ(single.startSessionRequest(), text(":VB\r"));
    EXPECT_EQ(multiple.startSessionRequest(), text(":VM\r"));
    // An unknown voting mode leaves just the carriage return, with no command in front of it.
    EXPECT_EQ(other.startSessionRequest(), text("\r"));

    // Raw answers are single bits and the result is the bit's position counted from 1: 16 is bit 4
    // and gives 5. No bit, several bits (3, 0x81) or a bit beyond the sixth (0x40) give 0.
    const int answers[][2] = {{1, 1}, {2, 2}, {4, 3}, {8, 4}, {16, 5}, {32, 6}, {0, 0}, {3, 0}, {0x40, 0}, {0x81, 0}};
    quint32 device = 1;
    for (const auto& a : answers) {
        // Each vote comes from a new device, so the duplicate filter cannot interfere. device has
        // already moved on after this line, which is why the address is compared with device - 1.
        const QByteArray p = usbVote(device++, a[0], a[0] == 2);
        ASSERT_TRUE(single.isValidPacket(p));
        ASSERT_TRUE(single.processResponse(p));
        EXPECT_EQ(single.vote().toInt(), a[1]) << a[0];
        EXPECT_EQ(single.battery().toInt(), a[0] == 2 ? 1 : 0);
        EXPECT_EQ(single.deviceAddress(), device - 1);
    }
    // Asking for the stop command also ends the session: the parser is gone afterwards and votes
    // are refused. It must not be called just to look at the text.
    EXPECT_EQ(single.stopSessionRequest(), text(":VE\r"));
    EXPECT_FALSE(single.isValidPacket(usbVote(99, 1))) << "no parser after the stop";
    EXPECT_FALSE(single.processResponse(usbVote(99, 1)));

    // No parser exists for this connection, and both calls have to cope with that by returning
    // false.
    NuvravoteSession none(Hub::Type_Legacy, Hub::ConnectionType(0), Hub::VotingMode_Single, nullptr, nullptr);
    EXPECT_FALSE(none.isValidPacket(usbVote(1, 1)));
    EXPECT_FALSE(none.processResponse(usbVote(1, 1)));
}

// ---- small replies -----------------------------------------------------------------

TEST(SessionReplies, PinCodesAndAnswerPackets)
{
    // [code1 << 1 | code2 >> 2][code2 low 2 bits << 6 | code3 << 3 | code4]
    struct Case {
        int b8, b9;
        const char* pin;
    } cases[] = {{0x02, 0x53, "ABCD"},   // 1, 1, 2, 3 ... see below
                 {0x00, 0x00, ""},
                 {0x0E, 0x3F, "G  "},
                 {0x01, 0x00, "D"},
                 {0x01, 0xC0, "G"},
                 {0x0C, 0x07, "F "}};
    // Recomputed from the bit layout rather than trusted from the comment.
    auto expected = [](int b8, int b9) {
        // Four 3-bit codes are packed across the two bytes, the second one straddling them. For
        // 0x0C, 0x07 the codes are 6, 0, 0 and 7.
        const int codes[4] = {(b8 >> 1) & 7, ((b8 & 1) << 2) | (b9 >> 6), (b9 >> 3) & 7, b9 & 7};
        QString pin;
        for (int c : codes)
            if (c)
                pin += c <= 6 ? QChar('A' + c - 1) : QChar(' ');
        return pin;
    };
    for (const Case& c : cases) {
        // The uid is bytes 2 to 5 and the address bytes 6 and 7, both high byte first: 06 00 00
        // 11, then 11 11.
        const QByteArray p = bytes({11, 'g', 6, 0, 0, 0x11, 0x11, 0x11, c.b8, c.b9, 0});
        const TwoPointFourGHzPinNamingResponse r(p);
        ASSERT_TRUE(r.isValid());
        EXPECT_EQ(r.pin(), expected(c.b8, c.b9)) << c.b8 << " " << c.b9;
        EXPECT_EQ(r.uid(), 0x06000011u);
        EXPECT_EQ(r.address(), 0x1111);
    }
    // 0x03 holds code 1 and the high bit of code 2, so the codes are 1, 4, 0, 7: "A", "D" and a
    // space.
    EXPECT_EQ(TwoPointFourGHzPinNamingResponse(bytes({11, 'g', 0, 0, 0, 0, 0, 0, 0x03, 0x07, 0})).pin(), "AD ");
    EXPECT_EQ(TwoPointFourGHzPinNamingResponse(bytes({11, 'g', 0, 0, 0, 0, 0, 0, 0x01, 0x40, 0})).pin(), "E")
        << "code 2 takes its high bit from byte 8 and its low bits from byte 9";
    EXPECT_FALSE(TwoPointFourGHzPinNamingResponse(bytes({10, 'g', 0, 0, 0, 0, 0, 0, 0, 0})).isValid());

    // Both classes read this one packet. Byte 4 is signed, so 0xFF is -1. The single answer is
    // byte 6, and the sorted answer is bytes 6 to 11 with the trailing zeros kept.
    const QByteArray answer = bytes({12, 0x83, 0x12, 0x34, 0xFF, 2, 0x41, 'B', 'C', 0, 0, 0});
    const SessionByteResponse b(answer);
    ASSERT_TRUE(b.isValid());
    EXPECT_EQ(b.address(), 0x1234);
    EXPECT_EQ(b.byte4(), -1);
    EXPECT_EQ(b.answer(), 0x41);
    const SessionSortInOrderResponse s(answer);
    ASSERT_TRUE(s.isValid());
    EXPECT_EQ(s.answerBytes(), bytes({0x41, 'B', 'C', 0, 0, 0}));
    // One byte short, one byte too many, and the right size with another code.
    for (const QByteArray& bad : {answer.left(11), answer + '\0', bytes({12, 0x84}) + answer.mid(2)}) {
        EXPECT_FALSE(SessionByteResponse(bad).isValid());
        EXPECT_FALSE(SessionSortInOrderResponse(bad).isValid());
    }
}

TEST(SessionReplies, RegistrationCodeNeedsThreeLetters)
{
    // A fourth character does no harm: only the first three are used.
    const RegistrationCode code(QString("BAGX"));
    EXPECT_TRUE(code.isValid());
    EXPECT_EQ(code.char1(), QChar('B'));
    EXPECT_EQ(code.char3(), QChar('G'));
    EXPECT_FALSE(RegistrationCode(QString("AB")).isValid());
    EXPECT_FALSE(RegistrationCode().isValid());
    // The literal is split because "\xE9AB" would be read as one long hex escape. 0xE9 passes
    // through a signed 8-bit value, -23, and widens to 0xFFE9.
    EXPECT_EQ(RegistrationCode(QString::fromLatin1("\xE9" "AB")).char1().unicode(), 0xFFE9) << "sign-extended";
    const RegistrationCode letters(RegistrationCode::CHAR_C, RegistrationCode::CHAR_A, RegistrationCode::CHAR_F);
    EXPECT_TRUE(letters.isValid());
    EXPECT_EQ(letters.char3(), QChar('F'));
}

TEST(Reports, TouchAndEraserRecords)
{
    QList<Hub::TouchInfo> touches;
    // Two header bytes and seven per touch: 2 + 2 * 7 = 16. The first byte of a record has the
    // status in its top bit and the id below it, so 0x83 is id 3, touching. The numbers are low
    // byte first: 0x10, 0x01 is 0x110.
    Hub::getTouchData(bytes({16, 'E', 0x83, 0x10, 0x01, 0x20, 0x02, 5, 0, 0x04, 0x30, 0, 0x40, 0, 1, 0}), touches);
    ASSERT_EQ(touches.size(), 2);
    EXPECT_EQ(touches[0].id, 3);
    EXPECT_TRUE(touches[0].status);
    EXPECT_EQ(touches[0].x, 0x110);
    EXPECT_EQ(touches[0].y, 0x220);
    EXPECT_EQ(touches[0].radius, 5);
    EXPECT_EQ(touches[1].id, 4);
    EXPECT_FALSE(touches[1].status);
    // Emptied first, so that the check below speaks for the short packet alone.
    touches.clear();
    Hub::getTouchData(bytes({8, 'E', 1, 2, 3, 4, 5, 6}), touches);
    EXPECT_TRUE(touches.isEmpty()) << "6 bytes after the header: no record";
    QList<Hub::EraserInfo> erasers;
    // An eraser record takes nine bytes, as it has two radii where a touch has one: 2 + 9 = 11.
    Hub::getEraserData(bytes({11, 'F', 0x81, 1, 0, 2, 0, 3, 0, 4, 0}), erasers);
    ASSERT_EQ(erasers.size(), 1);
    EXPECT_EQ(erasers[0].id, 1);
    EXPECT_TRUE(erasers[0].status);
    EXPECT_EQ(erasers[0].xRadius, 3);
    EXPECT_EQ(erasers[0].yRadius, 4);
}

// ---- answer collector ------------------------------------------------------------------

namespace {

// A hub of an uninitialised system that keeps what the collector delivers.
class CollectingHub : public TwoPointFourGHzHub {
public:
    CollectingHub() : TwoPointFourGHzHub(NuvraSystem::instance(), 0x4242, 1, false, 3) {}
    // Called by the collector through a member pointer. Each result becomes one line of hex
    // address, info, text in brackets and 1 or 0 for complete. The lock is needed because a
    // delivery may run on another thread than the test that reads results.
    void record(quint16 address, quint8 info, QString answer, bool complete)
    {
        std::lock_guard<std::mutex> lock(mutex);
        results.push_back(QString("%1 %2 [%3] %4").arg(address, 0, 16).arg(info).arg(answer).arg(complete));
    }
    // Returns a copy and removes nothing, so the number of results only grows during a test.
    QStringList taken()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return QStringList(results.begin(), results.end());
    }
    std::mutex mutex;
    std::vector<QString> results;
};

QByteArray fragment(quint16 address, int index, const QByteArray& body)
{
    QByteArray p = bytes({12, 0x83, address >> 8, address & 0xFF, index}) + body;
    // Zeros fill the packet to 12 bytes, which leaves seven for the body after the five header
    // bytes.
    p.append(QByteArray(12 - p.size(), '\0'));
    return p.left(12);
}

QByteArray first(quint16 address, int info, int total, const QByteArray& text)
{
    // Info and total use up two of the seven body bytes, so fragment 0 carries five bytes of text.
    // total is the size of the whole answer in bytes.
    return fragment(address, 0, bytes({info, total}) + text);
}

class Collector : public ::testing::Test {
protected:
    // The time-out is taken when a collector is made.
    void SetUp() override
    {
        SessionBufferCollector::setTimeoutMs(150);
        // record() belongs to CollectingHub, and the cast converts its pointer to the type the
        // collector takes. That holds only because the object passed along really is a
        // CollectingHub.
        collector.reset(new SessionBufferCollector(
            &hub, static_cast<SessionBufferCollector::CompletionOperation>(&CollectingHub::record)));
    }
    // The time-out is a static setting that outlives the fixture, so it is set back to 0 here.
    void TearDown() override { SessionBufferCollector::setTimeoutMs(0); }

    // Packets come in on a thread of their own, as from the client library.
    void feed(const std::vector<QByteArray>& packets)
    {
        // The join means every packet has been processed when feed() returns, and it keeps the
        // captured references valid. A delivery may still follow later.
        std::thread([&] {
            for (const QByteArray& p : packets)
                collector->processPacket(p);
        }).join();
    }
    // n is the total number of results since the test began, not the number of new ones.
    bool waitFor(int n, int timeoutMs = 5000)
    {
        QElapsedTimer t;
        t.start();
        while (hub.taken().size() < n && t.elapsed() < timeoutMs) {
            // Events are processed while waiting, so that timers and queued calls of this thread
            // can run; a plain sleep would hold them up.
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            QThread::msleep(5);
        }
        return hub.taken().size() >= n;
    }
    // The default of 400 ms is well past the 150 ms time-out, so a late delivery would be seen.
    // Tests that want to look before the time-out pass 50.
    void settle(int ms = 400)
    {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < ms) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            QThread::msleep(5);
        }
    }

    // The hub is declared first so that it is destroyed last: the collector holds a pointer to it.
    CollectingHub hub;
    std::unique_ptr<SessionBufferCollector> collector;
};

} // namespace

TEST_F(Collector, FragmentsOutOfOrderAndTwoDevices)
{
    // "Hello, world!" is 13 bytes: fragment 0 carries 5, fragments 1 and 2 up to 7.
    feed({fragment(0xA1, 2, "!"), fragment(0xB2, 1, "67890ab"), first(0xA1, 9, 13, "Hello"),
          first(0xB2, 4, 12, "12345")});
    ASSERT_TRUE(waitFor(1));
    EXPECT_EQ(hub.taken(), QStringList({"b2 0 [1234567890ab] 1"}))
        << "complete once both fragments are in; the buffer was begun by fragment 1, so its info is 0";
    // 5 + 7 + 1 bytes complete the 13. This has to arrive before the time-out, or the answer would
    // be delivered unfinished with a 0 at the end.
    feed({fragment(0xA1, 1, ", world")});
    ASSERT_TRUE(waitFor(2));
    EXPECT_EQ(hub.taken().last(), "a1 0 [Hello, world!] 1");
    EXPECT_TRUE(collector->isValid());
    // isValid() speaks for the last packet processed: 11 bytes are refused, although the packet
    // before was good.
    collector->processPacket(first(0xA1, 1, 3, "abc").left(11));
    EXPECT_FALSE(collector->isValid());
}

TEST_F(Collector, ARepeatedFragmentIsCountedOnce)
{
    // Counting the repeat would give 5 + 7 + 7 = 19 and complete the answer too early. The later
    // text replaces the earlier one.
    feed({first(0xC3, 7, 19, "Hello"), fragment(0xC3, 1, " there "), fragment(0xC3, 1, " THERE ")});
    settle(50);
    EXPECT_TRUE(hub.taken().isEmpty()) << "12 of 19 bytes: a retransmission does not complete it";
    // Looking at the buffer does not end the answer; fragment 2 still completes it below.
    EXPECT_EQ(collector->getCompleteBuffer(0xC3), "Hello THERE ");
    feed({fragment(0xC3, 2, "friend!")});
    ASSERT_TRUE(waitFor(1));
    EXPECT_EQ(hub.taken().last(), "c3 7 [Hello THERE friend!] 1");
}

TEST_F(Collector, ShortAnswersZeroBytesAndUtf8)
{
    const QByteArray euro = "\xE2\x82\xAC";   // 3 bytes
    // The first answer counts 5 bytes for four characters, the zero behind them included. The
    // second has all 9 bytes, but its text stops at the first zero, so "efgh" is not shown. The
    // third splits a euro sign between two fragments, so the bytes must be joined before they are
    // decoded.
    feed({first(0x01, 1, 5, "12.5"), first(0x02, 2, 9, "ab\0cd"), fragment(0x02, 1, "efgh"),
          first(0x03, 3, 6, euro + "\xE2\x82"), fragment(0x03, 1, "\xAC")});
    ASSERT_TRUE(waitFor(3));
    EXPECT_EQ(hub.taken(), QStringList({"1 1 [12.5] 1", "2 2 [ab] 1", QString::fromUtf8("3 3 [€€] 1")}));
    settle();
    EXPECT_EQ(hub.taken().size(), 3) << "no time-out follows a complete answer";
}

TEST_F(Collector, TheTimeOutDeliversWhatArrived)
{
    // A total of 0 never counts as complete, and the other answer has 12 of 40 bytes. Both are
    // left to the time-out.
    feed({first(0x44, 5, 0, "part"), first(0x55, 6, 40, "abcde"), fragment(0x55, 1, "fghijkl")});
    ASSERT_TRUE(waitFor(2));
    QStringList results = hub.taken();
    // Sorted because the order of the two time-outs is not part of the test.
    results.sort();
    EXPECT_EQ(results, QStringList({"44 5 [part] 0", "55 6 [abcdefghijkl] 0"}));
    // The time-out also drops the buffer, so nothing of the old answer can leak into the next one.
    EXPECT_EQ(collector->getCompleteBuffer(0x55), "");
    // A fragment after the end begins a new answer.
    feed({fragment(0x55, 2, "mnopqrs")});
    ASSERT_TRUE(waitFor(3));
    // The fragments missing before number 2 leave no gap in the text, and the info is 0 because
    // fragment 0 never came.
    EXPECT_EQ(hub.taken().last(), "55 0 [mnopqrs] 0");
}

TEST_F(Collector, DeletedWithPendingAnswersCallsNothing)
{
    feed({first(0x66, 1, 30, "abcde")});
    // Long enough for any early delivery to show, but short of the 150 ms, so the answer is still
    // pending when the collector is deleted. The second wait runs past the moment when the
    // time-out would have fired.
    settle(50);
    collector.reset();
    settle();
    EXPECT_TRUE(hub.taken().isEmpty());
}

int main(int argc, char** argv)
{
    // The application object must exist before the tests run and outlive them, because the waiting
    // loops process Qt events.
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
