// Touch playback: the packets built from records, the waits between them, and
// a whole playback through a recording device access object (nothing real
// exports the library's Inject).
#include "QTouchPlaybackThread.h"
#include "RecordingHardwareWrapper.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

namespace {

using Clock = std::chrono::steady_clock;

// Writes the low 16 bits of `value`, low byte first: 0x1234 becomes 34 12. Higher bits are
// dropped.
void le16(QByteArray& r, int at, int value)
{
    r[at] = char(value & 0xFF);
    r[at + 1] = char((value >> 8) & 0xFF);
}

// Builds one recording entry: four bytes of time, then twelve slots of eight bytes, 100 in all.
// `slots` may name up to twelve x, y pairs; the rest stay zero.
QByteArray record(quint32 time, std::initializer_list<std::pair<int, int>> slots)
{
    QByteArray r(QTouchPlaybackThread::kRecordSize, '\0');
    // `le16` handles 16 bits, so the time is written as two halves, low half first: 300 becomes 2c
    // 01 00 00.
    le16(r, 0, int(time & 0xFFFF));
    le16(r, 2, int(time >> 16));
    int k = 0;
    for (const auto& xy : slots) {
        le16(r, 4 + 8 * k, xy.first);
        // x is at offset 0 and y at offset 4 of a slot. The filler between them is nonzero, so a
        // packet that copied these bytes would fail the comparison.
        r[4 + 8 * k + 2] = char(0xEE);   // not played
        le16(r, 4 + 8 * k + 4, xy.second);
        r[4 + 8 * k + 6] = char(0xEE);
        ++k;
    }
    return r;
}

TEST(PlaybackPacket, CarriesTheTwelveSlotsAndTheCounter)
{
    QByteArray r = record(7, {{0x1234, 0x0567}, {1, 2}});
    // Slot 11 is the last one, at byte 4 + 88 = 92. Filling it shows that the loop over the slots
    // reaches the end of the record.
    le16(r, 4 + 8 * 11, 0x7FFF);
    le16(r, 4 + 8 * 11 + 4, 0x0101);
    const QByteArray p = QTouchPlaybackThread::recordPacket(r, 0, 0xAB);
    ASSERT_EQ(p.size(), 52);
    // The 52 bytes are a three-byte head, whose 0x34 is the length 52, then twelve slots of four
    // bytes and the counter. The nine zero groups are slots 2 to 10.
    const QByteArray expected = QByteArray::fromHex("344" "50c" "34126705" "01000200") +
                                QByteArray(4 * 9, '\0') + QByteArray::fromHex("ff7f0101") + QByteArray::fromHex("ab");
    EXPECT_EQ(p.toHex(), expected.toHex());

    const QByteArray end = QTouchPlaybackThread::endPacket();
    EXPECT_EQ(end.toHex(), (QByteArray::fromHex("34450c") + QByteArray(49, char(0xFF))).toHex());
}

// Covers a recording that was cut off inside its last entry: bytes past the end count as zero,
// both in the packet and in the time.
TEST(PlaybackPacket, AShortLastRecordPlaysWithZeros)
{
    // Nine bytes are the time, x, two filler bytes and the low byte of y. The high byte of y is
    // missing, and 6 still comes out because it would have been zero.
    const QByteArray recording = record(0, {{1, 2}}) + record(300, {{5, 6}}).left(9);   // x of slot 0 and one y byte
    EXPECT_EQ(QTouchPlaybackThread::recordTime(recording, 100), 300u);
    const QByteArray p = QTouchPlaybackThread::recordPacket(recording, 100, 2);
    EXPECT_EQ(p.mid(3, 4).toHex(), QByteArray("05000600"));
    EXPECT_EQ(p.mid(7, 44), QByteArray(44, '\0'));
    EXPECT_EQ(QTouchPlaybackThread::recordTime(QByteArray("\x01\x02", 2), 0), 0x0201u);
}

// `last` moves only when there is a wait. Short gaps are therefore not lost: after 100, the record
// at 103 plays at once, and the one at 200 waits the full 100, not 97. The second run shows the
// limit: a gap of 5 waits nothing and a gap of 6 waits 6.
TEST(PlaybackWaits, RelativeToTheLastWaitedTime)
{
    struct Step {
        quint32 time, wait, last;
    };
    const std::vector<std::vector<Step>> runs = {
        {{0, 0, 0}, {100, 100, 100}, {103, 0, 100}, {200, 100, 200}},
        {{5, 0, 0}, {6, 6, 6}, {11, 0, 6}, {12, 6, 12}},
        // A time below the last waited one waits nothing: no unsigned wrap.
        {{1000, 1000, 1000}, {10, 0, 1000}, {0, 0, 1000}, {1100, 100, 1100}},
        {{0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu}, {1, 0, 0xFFFFFFFFu}},
    };
    for (const auto& run : runs) {
        // Passed by reference and carried through the steps of one run, so their order matters.
        quint32 last = 0;
        for (const Step& s : run) {
            EXPECT_EQ(QTouchPlaybackThread::waitBefore(s.time, last), s.wait) << s.time;
            EXPECT_EQ(last, s.last) << s.time;
        }
    }
}

// A playback with no start delay through the recording object.
std::vector<RecordingHardwareWrapper::Call> play(const std::shared_ptr<RecordingHardwareWrapper>& wrapper,
                                                 const QByteArray& recording, int instance)
{
    wrapper->forget();
    auto* thread = new QTouchPlaybackThread([wrapper] { return wrapper; }, recording, instance, 0);
    // The thread is waited for and deleted here, so its finished signal must not lead to a second
    // deletion.
    QObject::disconnect(thread, &QThread::finished, thread, &QObject::deleteLater);
    thread->start();
    EXPECT_TRUE(thread->wait(20000));
    delete thread;
    return wrapper->calls();
}

// The packet count outlives the thread objects. The numbers below hold only if no playback ran
// earlier in this process, so a test that plays something can't be placed before this one.
TEST(PlaybackThread, InjectsEachRecordThenTheEndPacketNumberedAcrossPlaybacks)
{
    int argc = 1;
    char name[] = "test";
    char* argv[] = {name};
    QCoreApplication app(argc, argv);
    auto wrapper = std::make_shared<RecordingHardwareWrapper>();

    // Times 0, 100, 103, 200: waits of 100 ms, nothing, 100 ms.
    const QByteArray recording = record(0, {{1, 1}}) + record(100, {{2, 2}}) + record(103, {{3, 3}}) +
                                 record(200, {{4, 4}});
    std::vector<RecordingHardwareWrapper::Call> calls = play(wrapper, recording, 0x1234);
    ASSERT_EQ(calls.size(), 5u);
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(calls[i].text, "Inject 0x1234 52");
        // Byte 51 is the counter, and byte 3 is the low byte of the first slot's x, which the
        // recording sets to the same 1 to 4. Together they show that the records went out in
        // order.
        EXPECT_EQ(quint8(calls[i].bytes[51]), i + 1) << "numbered from 1";
        EXPECT_EQ(quint8(calls[i].bytes[3]), i + 1);
    }
    EXPECT_EQ(calls[4].bytes, QTouchPlaybackThread::endPacket().toStdString());
    // The sleeps are lower bounds of the gaps.
    EXPECT_GE(calls[1].at - calls[0].at, std::chrono::milliseconds(100));
    EXPECT_GE(calls[3].at - calls[2].at, std::chrono::milliseconds(100));

    // The count goes on across playbacks and wraps at 256.
    calls = play(wrapper, record(0, {}), 0x1234);
    ASSERT_EQ(calls.size(), 2u);
    // The first playback used 1 to 4. Its end packet took no number, or this would be 6.
    EXPECT_EQ(quint8(calls[0].bytes[51]), 5);
    QByteArray many;
    // These records are numbered from 6, so index 249 carries 255 and index 250 is the first after
    // the wrap. The end packet makes it 252 calls.
    for (int i = 0; i < 251; ++i)
        many += record(0, {});
    calls = play(wrapper, many, 0x1234);
    ASSERT_EQ(calls.size(), 252u);
    EXPECT_EQ(quint8(calls[249].bytes[51]), 255);
    EXPECT_EQ(quint8(calls[250].bytes[51]), 0);
}

TEST(PlaybackThread, StopsAtItsNextWaitWhenAsked)
{
    auto wrapper = std::make_shared<RecordingHardwareWrapper>();
    auto* thread = new QTouchPlaybackThread([wrapper] { return wrapper; }, record(0, {}) + record(600000, {}), 1, 0);
    QObject::disconnect(thread, &QThread::finished, thread, &QObject::deleteLater);
    thread->start();
    // Waits up to two seconds for the first packet, so that the stop request arrives while the
    // thread is in its wait for the second record.
    for (int i = 0; i < 200 && wrapper->calls().empty(); ++i)
        QThread::msleep(10);
    thread->requestStop();
    EXPECT_TRUE(thread->wait(10000)) << "a ten-minute wait ends at once";
    delete thread;
    EXPECT_EQ(wrapper->calls().size(), 1u) << "nothing after the stop, not even the end packet";

    // Asked before its start delay ends, it sends nothing.
    thread = new QTouchPlaybackThread([wrapper] { return wrapper; }, record(0, {}), 1, 600000);
    QObject::disconnect(thread, &QThread::finished, thread, &QObject::deleteLater);
    wrapper->forget();
    thread->start();
    // Asked right after the start, perhaps before the thread has begun to run. The request must
    // still be seen, or the wait below would run into its ten-second limit.
    thread->requestStop();
    EXPECT_TRUE(thread->wait(10000));
    delete thread;
    EXPECT_TRUE(wrapper->calls().empty());
}

} // namespace
