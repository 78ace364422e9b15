/*
 * Feeds hand-made byte streams to the USB and serial packet queues, and numbered packets to the
 * ring through which several producer threads reach one consumer, and checks that whole packets
 * come out in order. The two framings have tables of cases: each gives the chunks to push, the
 * packets every chunk must bring out and the bytes left at the end. runCase plays a case through
 * feed into one queue, so a partial packet carries over to the next chunk. Rules common to both
 * framings run once per entry of kFramings, which supplies the queue, the packet builder and the
 * length reader. The ring tests also cover dropping when full and waking a sleeping consumer.
 */
#include "DataQueue.h"

#include "Log.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <unistd.h>
#include <sys/syscall.h>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

// A USB packet of n bytes: [n, type, tag, tag + 1, ...].
Bytes usbPacket(int n, unsigned char tag = 0)
{
    // n must be 1 to 255: p[0] is written without a check and has to hold the whole length. For
    // example, usbPacket(5, 1) gives 05 21 03 04 05.
    Bytes p(n);
    p[0] = static_cast<unsigned char>(n);
    if (n > 1)
        p[1] = 0x21;
    for (int i = 2; i < n; ++i)
        p[i] = static_cast<unsigned char>(tag + i);
    return p;
}

// A serial packet of n bytes: [0x80 | n, payload with bit 7 clear].
Bytes serialPacket(int n, unsigned char tag = 0)
{
    Bytes p(n);
    // The length shares its byte with the header bit, so n may not exceed 127. serialPacket(7, 4)
    // starts with 0x87, and the mask on the payload keeps any tag from producing a second header.
    p[0] = static_cast<unsigned char>(0x80 | n);
    for (int i = 1; i < n; ++i)
        p[i] = static_cast<unsigned char>((tag + i) & 0x7F);
    return p;
}

Bytes cat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

int usbLength(const unsigned char* p) { return p[0]; }
// Bit 7 only marks the header; the low seven bits are the length of the whole packet, header
// included, so 0x83 means 3.
int serialLength(const unsigned char* p) { return p[0] & 0x7F; }

// Hands one chunk to the queue as a reader does and collects every packet.
std::vector<Bytes> feed(DataQueue& q, Bytes chunk, int (*length)(const unsigned char*))
{
    // pushPopFirst may return a pointer into the chunk itself, so the chunk is taken by value and
    // stays alive until the loop ends. Each packet is copied before the next pop. The size is cast
    // to one byte, which limits a chunk to 255 bytes.
    std::vector<Bytes> out;
    for (unsigned char* p = q.pushPopFirst(chunk.data(), static_cast<unsigned char>(chunk.size())); p;
         p = q.pop())
        out.emplace_back(p, p + length(p));
    return out;
}

struct Step {
    Bytes chunk;
    std::vector<Bytes> packets;   // what this chunk brings out
};

// One stream cut into chunks for a ring of the given capacity. heldAfter counts the bytes still
// waiting in the ring after the last step, such as the start of an unfinished packet.
struct QueueCase {
    const char* name;
    int capacity;
    std::vector<Step> steps;
    int heldAfter;
};

// GoogleTest builds the test name from this, so the names in a table must be unique and hold only
// letters, digits and underscores.
std::string caseName(const testing::TestParamInfo<QueueCase>& info) { return info.param.name; }
// GoogleTest finds this by argument-dependent lookup; without it a failing case would be printed
// as raw bytes.
void PrintTo(const QueueCase& c, std::ostream* os) { *os << c.name; }

void runCase(DataQueue& q, const QueueCase& c, int (*length)(const unsigned char*))
{
    for (size_t i = 0; i < c.steps.size(); ++i)
        EXPECT_EQ(feed(q, c.steps[i].chunk, length), c.steps[i].packets) << "chunk " << i;
    EXPECT_EQ(q.held(), c.heldAfter);
}

// ---- USB framing ----------------------------------------------------------------

const Bytes kUsb60 = usbPacket(60, 1);
const Bytes kUsb20 = usbPacket(20, 2);
const Bytes kUsb10 = usbPacket(10, 3);

// In ExactChunkBehindPartialIsNotPassedThrough the second chunk {3, 7, 8} looks like a whole
// packet, but three bytes of a 5-byte packet are already held: 3 and 7 complete it and 8 stays.
// WrapsAtRingEnd sends 25, 17 and 15 bytes, 57 in all, through a ring of 32 while never holding
// more than 25. After a length of zero the rest of the ring is thrown away, the three 9s included,
// and the next chunk starts afresh.
const QueueCase kUsbCases[] = {
    {"ThreePacketsInOneRead", 0x8000,
     {{cat({usbPacket(8, 1), usbPacket(8, 2), usbPacket(48, 3)}),
       {usbPacket(8, 1), usbPacket(8, 2), usbPacket(48, 3)}}},
     0},
    {"PacketSplitOverReads", 0x8000,
     {{Bytes(kUsb60.begin(), kUsb60.begin() + 40), {}},
      {Bytes(kUsb60.begin() + 40, kUsb60.end()), {kUsb60}}},
     0},
    {"ExactChunkBehindPartialIsNotPassedThrough", 0x8000,
     {{{5, 0x21, 1}, {}}, {{3, 7, 8}, {{5, 0x21, 1, 3, 7}}}},
     1},
    {"WrapsAtRingEnd", 32,
     {{cat({kUsb20, Bytes(kUsb10.begin(), kUsb10.begin() + 5)}), {kUsb20}},
      {cat({Bytes(kUsb10.begin() + 5, kUsb10.end()), usbPacket(12, 4)}), {kUsb10, usbPacket(12, 4)}},
      {cat({usbPacket(6, 5), usbPacket(9, 6)}), {usbPacket(6, 5), usbPacket(9, 6)}}},
     0},
    {"LengthZeroEmptiesRingThenRecovers", 0x8000,
     {{{3, 0x21, 1, 0, 9, 9, 9}, {{3, 0x21, 1}}}, {{3, 0x32, 2, 4, 0x32}, {{3, 0x32, 2}}}},
     2},
};

class UsbQueueCases : public testing::TestWithParam<QueueCase> {};

TEST_P(UsbQueueCases, CutsStreamIntoPackets)
{
    USBQueue q(GetParam().capacity);
    runCase(q, GetParam(), usbLength);
}

INSTANTIATE_TEST_SUITE_P(Usb, UsbQueueCases, testing::ValuesIn(kUsbCases), caseName);

// ---- Serial framing -------------------------------------------------------------

const Bytes kSerial9 = serialPacket(9, 1);
const Bytes kSerial20 = serialPacket(20, 2);
const Bytes kSerial10 = serialPacket(10, 3);
// The parentheses matter: braces would make a vector of the two elements 130 and 'x'. Bit 7 of 'x'
// is clear, so the queue takes all of it for text.
const Bytes kText130(130, 'x');

Bytes generalMessage(const Bytes& text)
{
    // The three bytes in front count towards the 7-bit length, which leaves 127 - 3 = 124 for
    // text. That is why 130 bytes come out as 124 with header 0xFF and 6 with header 0x89.
    Bytes p{static_cast<unsigned char>(0x80 | (text.size() + 3)), 0x01, 0x1F};
    p.insert(p.end(), text.begin(), text.end());
    return p;
}

// A header always starts a new packet, even inside an unfinished one. In PacketCutShortByHeader
// 0x8A promises ten bytes, but only three are there when 0x83 arrives, so those three are dropped.
// In HeaderInsideChunkIsNotPassedThrough the length 4 fits the chunk, yet 0x81 cuts it short: 0x84
// and 1 are lost, 0x81 is a packet of one byte, and the 2 behind it is text and gets wrapped as a
// general message.
const QueueCase kSerialCases[] = {
    {"TextBeforePacketBecomesGeneralMessage", 0x8000,
     {{cat({{0x41, 0x42, 0x43}, serialPacket(7, 4)}),
       {{0x86, 0x01, 0x1F, 0x41, 0x42, 0x43}, serialPacket(7, 4)}}},
     0},
    {"LongTextSplitAt124Bytes", 0x8000,
     {{kText130, {generalMessage(Bytes(124, 'x')), generalMessage(Bytes(6, 'x'))}}},
     0},
    {"PacketSplitOverReads", 0x8000,
     {{Bytes(kSerial9.begin(), kSerial9.begin() + 4), {}},
      {Bytes(kSerial9.begin() + 4, kSerial9.end()), {kSerial9}}},
     0},
    {"WrapsAtRingEnd", 32,
     {{cat({kSerial20, Bytes(kSerial10.begin(), kSerial10.begin() + 5)}), {kSerial20}},
      {cat({Bytes(kSerial10.begin() + 5, kSerial10.end()), serialPacket(12, 4)}),
       {kSerial10, serialPacket(12, 4)}},
      {cat({serialPacket(6, 5), serialPacket(9, 6)}), {serialPacket(6, 5), serialPacket(9, 6)}}},
     0},
    // The good packet behind a bad header comes out in the same drain.
    {"ZeroHeaderSkipped", 0x8000, {{{0x80, 0x80, 0x83, 1, 2}, {{0x83, 1, 2}}}}, 0},
    {"PacketCutShortByHeader", 0x8000,
     {{{0x8A, 1, 2}, {}}, {cat({serialPacket(3, 5), {0x84, 1}}), {serialPacket(3, 5)}}},
     2},
    {"HeaderInsideChunkIsNotPassedThrough", 0x8000,
     {{{0x84, 1, 0x81, 2}, {{0x81}, {0x84, 0x01, 0x1F, 2}}}},
     0},
};

class SerialQueueCases : public testing::TestWithParam<QueueCase> {};

TEST_P(SerialQueueCases, CutsStreamIntoPackets)
{
    SerialQueue q(GetParam().capacity);
    runCase(q, GetParam(), serialLength);
}

INSTANTIATE_TEST_SUITE_P(Serial, SerialQueueCases, testing::ValuesIn(kSerialCases), caseName);

// ---- Both framings ----------------------------------------------------------------

struct Framing {
    const char* name;
    std::unique_ptr<DataQueue> (*make)(int capacity);
    // A function pointer carries no default arguments, so callers must pass the tag.
    Bytes (*packet)(int n, unsigned char tag);
    int (*length)(const unsigned char*);
    int refusalLevel;          // of pushPopFirst's "buffer is full"
    unsigned char outOfStep;   // a header that gives no length
};

const Framing kFramings[] = {
    {"Usb", [](int c) -> std::unique_ptr<DataQueue> { return std::make_unique<USBQueue>(c); }, usbPacket,
     usbLength, 1, 0x00},
    {"Serial", [](int c) -> std::unique_ptr<DataQueue> { return std::make_unique<SerialQueue>(c); },
     serialPacket, serialLength, 2, 0x80},
};

void PrintTo(const Framing& f, std::ostream* os) { *os << f.name; }

class EitherFraming : public testing::TestWithParam<Framing> {
protected:
    void SetUp() override
    {
        // Level 1 lets through the refusal message of the USB queue but not that of the serial
        // one, which refusalLevel relies on. The mode outlives the test, hence the reset in
        // TearDown.
        SetDebugMode(1, kLogPacket);
    }
    void TearDown() override
    {
        SetDebugMode(kDefaultDebugLevel, kDefaultDebugMask);
    }
};

TEST_P(EitherFraming, SinglePacketPassesThroughUncopied)
{
    const Framing& f = GetParam();
    auto q = f.make(DataQueue::kBoardRingSize);
    Bytes chunk = f.packet(9, 1);
    // Comparing pointers, not contents, proves that the packet was handed back in the caller's own
    // buffer. Such a result lives only as long as that buffer.
    EXPECT_EQ(q->pushPopFirst(chunk.data(), 9), chunk.data());
    EXPECT_EQ(q->held(), 0);
    EXPECT_EQ(q->pop(), nullptr);
}

TEST_P(EitherFraming, NothingToTakeGivesNull)
{
    const Framing& f = GetParam();
    auto q = f.make(DataQueue::kBoardRingSize);
    Bytes chunk = f.packet(9, 1);
    EXPECT_EQ(q->pushPopFirst(nullptr, 9), nullptr);
    EXPECT_EQ(q->pushPopFirst(chunk.data(), 0), nullptr);
    EXPECT_FALSE(q->push(nullptr, 9));
    EXPECT_FALSE(q->push(chunk.data(), 0));
    EXPECT_EQ(q->pop(), nullptr);
    EXPECT_EQ(q->held(), 0);

    // A queue without storage still passes whole packets through.
    auto none = f.make(0);
    EXPECT_EQ(none->pushPopFirst(chunk.data(), 9), chunk.data());
    // Five bytes of a 9-byte packet would have to be stored until the rest comes, and this queue
    // has nowhere to put them.
    EXPECT_EQ(none->pushPopFirst(chunk.data(), 5), nullptr);
    EXPECT_FALSE(none->push(chunk.data(), 9));
}

TEST_P(EitherFraming, FullRingRefusesChunkAndKeepsContents)
{
    const Framing& f = GetParam();
    auto q = f.make(DataQueue::kBoardRingSize);
    for (int i = 0; i < 327; ++i) {
        // The tag wraps, so packets 0 and 256 are equal; the comparison below casts in the same
        // way.
        Bytes p = f.packet(100, static_cast<unsigned char>(i));
        ASSERT_TRUE(q->push(p.data(), 100));
    }
    ASSERT_EQ(q->held(), 32700);   // 68 bytes free

    Bytes chunk = f.packet(68, 0x55);
    testing::internal::CaptureStderr();
    // One byte of the ring always stays free: 68 bytes do not go into 68, while 67 do at the end
    // of this test.
    EXPECT_FALSE(q->push(chunk.data(), 68));
    std::string pushLog = testing::internal::GetCapturedStderr();
    testing::internal::CaptureStderr();
    // Although the chunk is refused, the call still returns the first packet held. A result other
    // than null therefore does not mean that the chunk was taken, and the drain below must start
    // from this pointer or lose a packet.
    unsigned char* first = q->pushPopFirst(chunk.data(), 68);
    std::string firstLog = testing::internal::GetCapturedStderr();

    // push logs at level 2, pushPopFirst at the framing's level.
    const std::string full = "Halvane: Cannot buffer up packet: the buffer is full. \n";
    EXPECT_EQ(pushLog.find(full), std::string::npos);
    // Both sides are bools, so this demands the message for USB and its absence for serial.
    EXPECT_EQ(firstLog.find(full) != std::string::npos, f.refusalLevel == 1);

    // What the ring holds still comes out, in order and intact.
    std::vector<Bytes> out;
    for (unsigned char* p = first; p; p = q->pop())
        out.emplace_back(p, p + f.length(p));
    ASSERT_EQ(out.size(), 327u);
    for (int i = 0; i < 327; ++i)
        EXPECT_EQ(out[i], f.packet(100, static_cast<unsigned char>(i))) << i;
    EXPECT_EQ(q->held(), 0);

    // One byte less fits.
    for (int i = 0; i < 327; ++i) {
        Bytes p = f.packet(100, 0);
        ASSERT_TRUE(q->push(p.data(), 100));
    }
    // These are 67 bytes of a 68-byte packet: push goes by the room left and does not ask for
    // whole packets.
    EXPECT_TRUE(q->push(chunk.data(), 67));
}

TEST_P(EitherFraming, OutOfStepIsReported)
{
    const Framing& f = GetParam();
    auto q = f.make(DataQueue::kBoardRingSize);
    Bytes good = f.packet(4, 1);
    // The bad header plus four good bytes make the "size 5" expected in the log. The dump then
    // begins with 00 04 for USB and 80 84 for serial; only these two bytes are compared.
    Bytes chunk = cat({{f.outOfStep}, good});
    testing::internal::CaptureStderr();
    feed(*q, chunk, f.length);
    std::string log = testing::internal::GetCapturedStderr();
    char dump[64];
    std::snprintf(dump, sizeof dump, "Halvane: \n 00000000/000000 Halvane: %02x Halvane: %02x ", f.outOfStep, good[0]);
    EXPECT_NE(log.find(std::string("Halvane: PROBLEM: NO SIZE IN BOARD PACKET\n"
                                   "Halvane: Current pos : 0, size 5\n") + dump),
              std::string::npos)
        << log;
}

INSTANTIATE_TEST_SUITE_P(Queues, EitherFraming, testing::ValuesIn(kFramings),
                         [](const testing::TestParamInfo<Framing>& info) { return std::string(info.param.name); });

TEST(SerialQueue, ContainsHeaderSeesEveryByteHeld)
{
    SerialQueue q(64);
    Bytes text{0x41, 0x42};
    Bytes head{0x85, 0x01};
    EXPECT_FALSE(q.containsHeader());
    ASSERT_TRUE(q.push(text.data(), 2));
    EXPECT_FALSE(q.containsHeader());
    // The header lies behind two text bytes and its packet is unfinished, with two of five bytes
    // present, yet it must be found.
    ASSERT_TRUE(q.push(head.data(), 2));
    EXPECT_TRUE(q.containsHeader());
}

// ---- Receive ring ---------------------------------------------------------------

// Packets of every length, each carrying its number, so that a lost, doubled
// or torn packet shows.
Bytes numbered(int n, int length)
{
    // length must be 1 to 255. numbered(3, 4) gives 04 16 17 18 in hex, as 3 * 7 + 1 is 0x16.
    // Multiplying by 7 shifts the filler from one number to the next.
    Bytes p(static_cast<size_t>(length));
    p[0] = static_cast<unsigned char>(length);
    for (int i = 1; i < length; ++i)
        p[size_t(i)] = static_cast<unsigned char>(n * 7 + i);
    return p;
}

Bytes popped(ReceiveRing& ring)
{
    unsigned length = 0;
    unsigned char* p = ring.pop(&length);
    // The bytes are copied out of the ring. An empty result stands for an empty ring, since no
    // test pushes a packet of length zero.
    return p ? Bytes(p, p + length) : Bytes{};
}

TEST(ReceiveRing, WrapsAroundWithEveryPacketLength)
{
    ReceiveRing ring(0);   // the smallest ring: two records of 255 bytes
    ASSERT_LT(ring.capacity(), 1024);
    int n = 0;
    // Thousands of laps, with one, two or three packets held at a time.
    for (int lap = 0; lap < 3000; ++lap) {
        const int held = 1 + lap % 3;
        std::vector<Bytes> sent;
        for (int k = 0; k < held; ++k) {
            // A packet alone in the ring may have up to 255 bytes; two or three together are
            // limited to 120 each so that they fit into the smallest ring.
            Bytes p = numbered(n, 1 + (n * 37) % (held == 1 ? 255 : 120));
            ++n;
            if (!ring.push(p.data(), static_cast<unsigned char>(p.size())))
                break;
            sent.push_back(p);
        }
        ASSERT_FALSE(sent.empty());
        for (const Bytes& p : sent)
            ASSERT_EQ(popped(ring), p) << "lap " << lap;
        ASSERT_EQ(ring.pop(), nullptr);
        ASSERT_EQ(ring.held(), 0);
    }
    // A refused push ends the inner loop early without failing there; this count is what turns it
    // into a failure.
    EXPECT_EQ(ring.dropped(), 0u);
}

TEST(ReceiveRing, FullRingDropsAndCountsNewPacketsAndKeepsItsOwn)
{
    ReceiveRing ring(DataQueue::kBoardRingSize);
    std::vector<Bytes> sent;
    // Runs until the first refusal, which already counts as one drop. The null push further down
    // is refused too but leaves the count at 2.
    for (int n = 0;; ++n) {
        Bytes p = numbered(n, 9);
        if (!ring.push(p.data(), 9))
            break;
        sent.push_back(p);
    }
    // Room for at least as many pen packets as a byte ring of that size.
    EXPECT_GE(sent.size(), size_t(DataQueue::kBoardRingSize / 9));
    EXPECT_EQ(ring.dropped(), 1u);
    Bytes extra = numbered(99, 9);
    EXPECT_FALSE(ring.push(extra.data(), 9));
    EXPECT_FALSE(ring.push(static_cast<const unsigned char*>(nullptr), 9u));   // nothing to drop
    EXPECT_EQ(ring.dropped(), 2u);

    ASSERT_EQ(popped(ring), sent[0]);
    EXPECT_TRUE(ring.push(extra.data(), 9)) << "one packet out makes room for one";
    for (size_t i = 1; i < sent.size(); ++i)
        ASSERT_EQ(popped(ring), sent[i]) << i;
    EXPECT_EQ(popped(ring), extra);
    EXPECT_EQ(ring.pop(), nullptr);
}

// True once the thread sleeps in the kernel.
bool sleeping(pid_t tid)
{
    std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
    std::string line;
    std::getline(stat, line);
    // The line reads "tid (name) state ...". The name may itself contain spaces and brackets, so
    // the last bracket is the one to search for; the state letter follows two places on. If the
    // thread has gone, the line is empty and the result is false.
    const size_t close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'S';
}

TEST(ReceiveRing, ProducersWakeTheConsumerOnlyWhenItSleeps)
{
    ReceiveRing ring(DataQueue::kBoardRingSize);
    Bytes p = numbered(1, 8);

    // A consumer that is not waiting costs the producer no call.
    for (int i = 0; i < 1000; ++i)
        ASSERT_TRUE(ring.push(p.data(), 8));
    EXPECT_EQ(ring.wakeups(), 0u);
    // This wait runs on the test's own thread, so it would hang here if queued packets did not
    // make it return at once.
    EXPECT_EQ(ring.wait(), ReceiveRing::kRingWork) << "packets queued: no sleep";
    while (ring.pop()) {
    }

    std::atomic<pid_t> tid{0};
    std::atomic<uint32_t> woke{0};
    std::thread consumer([&] {
        tid = pid_t(syscall(SYS_gettid));
        woke = ring.wait();
        while (ring.pop()) {
        }
        // The second result goes into the next byte, so the first stays readable below it: 1 << 8
        // would not disturb the low eight bits. The ring was drained just before, so this wait
        // really sleeps.
        woke = woke | (ring.wait() << 8);   // then the stop bit
    });
    // Pushing before the consumer sleeps would cost no wake-up, and the count of 1 below would
    // fail. tid is zero until the thread has started.
    while (tid == 0 || !sleeping(tid))
        usleep(1000);
    ASSERT_TRUE(ring.push(p.data(), 8));
    while ((woke & 0xFF) == 0)
        usleep(1000);
    EXPECT_EQ(woke & 0xFF, ReceiveRing::kRingWork);
    EXPECT_EQ(ring.wakeups(), 1u);

    // The consumer must have reached its second sleep, or the signal might not count as the second
    // wake-up.
    while (!sleeping(tid))
        usleep(1000);
    ring.signal(4);
    consumer.join();
    EXPECT_EQ(woke >> 8, 4u);
    EXPECT_EQ(ring.wakeups(), 2u);
}

TEST(ReceiveRing, SeveralProducersKeepEachStreamWholeAndInOrder)
{
    ReceiveRing ring(4096);
    constexpr int kProducers = 4, kEach = 50000;
    std::atomic<int> running{kProducers};
    std::vector<std::thread> producers;
    for (int id = 0; id < kProducers; ++id) {
        producers.emplace_back([&, id] {
            // The result of push is ignored below: with a ring this small, drops are expected and
            // dropped() accounts for them.
            for (int n = 0; n < kEach; ++n) {
                // [length, producer, n (3 bytes), filler derived from both]
                const int length = 6 + (n + id) % 40;
                Bytes p(static_cast<size_t>(length));
                p[0] = uint8_t(length), p[1] = uint8_t(id);
                p[2] = uint8_t(n), p[3] = uint8_t(n >> 8), p[4] = uint8_t(n >> 16);
                for (int i = 5; i < length; ++i)
                    p[size_t(i)] = uint8_t(id * 31 + n + i);
                ring.push(p.data(), uint8_t(length));
            }
            // The count goes down before the signal. In the other order the consumer could wake
            // for the last signal, still see a running producer and sleep for good.
            --running;
            ring.signal(2);
        });
    }
    // Starting at -1 lets number 0 pass the "n > last" check. Numbers must rise but may skip,
    // because dropped packets leave gaps.
    int last[kProducers] = {-1, -1, -1, -1};
    uint64_t received = 0;
    bool intact = true;
    for (;;) {
        const uint32_t bits = ring.wait();
        unsigned length = 0;
        while (unsigned char* p = ring.pop(&length)) {
            // Puts n back together from its low byte upwards: 49999 is 0xC34F and travels as 4F C3
            // 00.
            const int id = p[1], n = p[2] | p[3] << 8 | p[4] << 16;
            // The check of id comes first and stops the evaluation, so a torn packet cannot index
            // past the end of last.
            bool good = id < kProducers && length == unsigned(6 + (n + id) % 40) && p[0] == length && n > last[id];
            for (unsigned i = 5; good && i < length; ++i)
                good = p[i] == uint8_t(id * 31 + n + int(i));
            if (!good) {
                intact = false;
                break;
            }
            last[id] = n;
            ++received;
        }
        if (!intact || ((bits & 2) && running == 0 && ring.pop() == nullptr))
            break;
    }
    // Joining cannot hang even after an early exit: a full ring makes push drop the packet instead
    // of waiting for the consumer.
    for (std::thread& t : producers)
        t.join();
    while (ring.pop())
        ++received;
    EXPECT_TRUE(intact);
    // 4 * 50000 = 200000 pushes have to be accounted for, each either received or counted as
    // dropped.
    EXPECT_EQ(received + ring.dropped(), uint64_t(kProducers) * kEach);
    EXPECT_GT(received, 0u);
}

} // namespace
