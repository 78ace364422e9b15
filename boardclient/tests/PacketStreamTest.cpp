// The stream decoders over tables of byte streams, fed chunk by chunk as the
// socket reads deliver them.
#include "PacketStream.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;
using Decoder = int (*)(boardex::RingView, uint8_t*, int, int);

// Fits decodeUsbStream to the Decoder signature with the hub flag off, so one table can hold cases
// for local and hub streams.
int localUsb(boardex::RingView r, uint8_t* d, int n, int size)
{
    return boardex::decodeUsbStream(r, 0, false, d, n, size);
}

int hubUsb(boardex::RingView r, uint8_t* d, int n, int size)
{
    return boardex::decodeUsbStream(r, 0, true, d, n, size);
}

int serial(boardex::RingView r, uint8_t* d, int n, int size)
{
    return boardex::decodeSerialStream(r, 0, d, n, size);
}

// The left operand is taken by value, so shared constants such as pen stay unchanged when a table
// row joins them.
Bytes operator+(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

Bytes repeat(uint8_t value, size_t n)
{
    return Bytes(n, value);
}

// A slot's ring and the loop of a reader: each chunk is one read into the
// caller's buffer, followed by every packet the ring then holds.
class Stream {
public:
    Stream(Decoder decode, int ringSize, int bufferSize)
        : decode_(decode), ring_(size_t(ringSize)), bufferSize_(bufferSize)
    {
    }
    // The buffer works both ways: it brings the chunk in and carries the packets out. A chunk must
    // not exceed bufferSize_, since the copy below would write past the buffer's end.
    std::vector<Bytes> feed(const std::vector<Bytes>& chunks)
    {
        std::vector<Bytes> packets;
        for (const Bytes& chunk : chunks) {
            Bytes buffer;
            buffer.resize(size_t(bufferSize_));
            std::copy(chunk.begin(), chunk.end(), buffer.begin());
            // A positive result is the length of the packet now at the start of the buffer; 0
            // means that the ring holds no complete packet.
            int n = decode_(view(), buffer.data(), int(chunk.size()), bufferSize_);
            while (n > 0) {
                packets.emplace_back(buffer.begin(), buffer.begin() + n);
                // A length of 0 adds no bytes and just takes the next packet. That overwrites the
                // buffer, so the previous packet has to be copied out first.
                n = decode_(view(), buffer.data(), 0, bufferSize_);
            }
        }
        return packets;
    }
    int held() const { return count_; }

private:
    // The view points at readPos_ and count_, so what the decoder changes there lasts from one
    // call to the next, although each call gets a new view.
    boardex::RingView view() { return {ring_.data(), int(ring_.size()), &readPos_, &count_}; }
    Decoder decode_;
    Bytes ring_;
    int bufferSize_;
    int readPos_ = 0;
    int count_ = 0;
};

const Bytes pen = {8, 0x21, 0, 0x10, 0x20, 0x30, 0x40, 4};
const Bytes ok = {6, 0x32, 'O', 'K', 0, 0};

struct StreamCase {
    const char* name;
    Decoder decode;
    int ringSize;
    int bufferSize;
    std::vector<Bytes> chunks;
    std::vector<Bytes> packets;
    // Bytes still in the ring after the last chunk: 2 in the incomplete-tail cases, 0 in the
    // others.
    int heldAfter;
};

// GoogleTest finds this overload by argument lookup and shows the case's name in its messages
// instead of a dump of the object's bytes.
void PrintTo(const StreamCase& c, std::ostream* os)
{
    *os << c.name;
}

class UsbStream : public ::testing::TestWithParam<StreamCase> {};

TEST_P(UsbStream, CutsPackets)
{
    const StreamCase& c = GetParam();
    Stream s(c.decode, c.ringSize, c.bufferSize);
    EXPECT_EQ(s.feed(c.chunks), c.packets);
    EXPECT_EQ(s.held(), c.heldAfter);
}

// The length sits in a four-byte head here: 0x012C is 300, the 5 listed bytes plus 295 of fill, so
// the head is counted too. shortLong uses the same form for a total of 6.
const Bytes longForm = Bytes{0, 0, 1, 0x2C, 0x90} + repeat(7, 295);
const Bytes shortLong = Bytes{0, 0, 0, 6, 0x90, 1};

// The sizes force each path. With a 16-byte buffer the 20-byte packet arrives as 16 and 4 bytes
// and is dropped whole, and the pen after it still comes through. In the wrap case 8 + 8 bytes
// pass through a ring of 10, so the second pen cannot lie behind the first without reusing space.
// 0xFF announces 255 bytes, which a ring of 64 can never hold; waiting for them would stall the
// stream, so the byte is skipped.
INSTANTIATE_TEST_SUITE_P(Table, UsbStream, ::testing::Values(
    StreamCase{"PacketAloneInOneRead", localUsb, 4096, 200, {pen}, {pen}, 0},
    StreamCase{"TwoPacketsInOneRead", localUsb, 4096, 200, {pen + ok}, {pen, ok}, 0},
    StreamCase{"SplitOverReads", localUsb, 4096, 200,
               {Bytes(pen.begin(), pen.begin() + 3), Bytes(pen.begin() + 3, pen.end())}, {pen}, 0},
    StreamCase{"StrayZeroIsSkipped", localUsb, 4096, 200, {Bytes{0} + pen + ok}, {pen, ok}, 0},
    StreamCase{"LengthBeyondRingIsSkipped", localUsb, 64, 200, {Bytes{0xFF, 0xFF} + pen}, {pen}, 0},
    StreamCase{"PacketLargerThanBufferIsDropped", localUsb, 4096, 16,
               {Bytes{20} + repeat(1, 15), repeat(1, 4), pen}, {pen}, 0},
    StreamCase{"WrapsAtRingEnd", localUsb, 10, 16,
               {pen + Bytes(pen.begin(), pen.begin() + 1), Bytes(pen.begin() + 1, pen.end())}, {pen, pen}, 0},
    StreamCase{"IncompleteTailIsKept", localUsb, 4096, 200, {pen + Bytes{6, 0x32}}, {pen}, 2},
    StreamCase{"LongFormLargerThanBufferIsDroppedOnHub", hubUsb, 0x10000, 200,
               {Bytes(longForm.begin(), longForm.begin() + 200), Bytes(longForm.begin() + 200, longForm.end())},
               {}, 0},
    StreamCase{"ZeroLongLengthIsSkippedOnHub", hubUsb, 4096, 200, {Bytes{0, 0, 0, 0} + shortLong + pen},
               {shortLong, pen}, 0},
    StreamCase{"LongLengthBeyondRingIsSkippedOnHub", hubUsb, 64, 200, {Bytes{0, 0xFF, 0xFF, 0xFF} + pen},
               {pen}, 0}),
    [](const ::testing::TestParamInfo<StreamCase>& info) { return std::string(info.param.name); });

// The 300 bytes that are dropped with the table's 200-byte buffer are delivered, head included,
// when the buffer has 400.
TEST(UsbStream, LongFormPacketOfThreeHundredBytesOnHub)
{
    Stream s(hubUsb, 0x10000, 400);
    EXPECT_EQ(s.feed({Bytes(longForm.begin(), longForm.begin() + 200), Bytes(longForm.begin() + 200, longForm.end())}),
              std::vector<Bytes>{longForm});
}

class SerialStream : public ::testing::TestWithParam<StreamCase> {};

TEST_P(SerialStream, CutsPackets)
{
    const StreamCase& c = GetParam();
    Stream s(c.decode, c.ringSize, c.bufferSize);
    EXPECT_EQ(s.feed(c.chunks), c.packets);
    EXPECT_EQ(s.held(), c.heldAfter);
}

// The low seven bits of the first byte give the whole length, that byte included: 0x88 stands for
// 8 and 0x89 below for 9. The payload keeps bit 7 clear, so a set bit marks a header.
const Bytes calib = {0x88, 0x01, 0x1F, 'C', 'A', 'L', 'I', 'B'};
const Bytes serialPen = {0x89, 0x01, 0x01, 0x04, 0x10, 0x20, 0x01, 0x30, 0x40};

// Text without a header gets a three-byte head: 3 characters come out as 0x86, 0x01, 0x1F and the
// text, 6 bytes in all. Seven bits count up to 127, so one packet takes 124 characters and a run
// of 130 splits into 124 (0xFF) and 6 (0x89). In the cut-short case 0x89 promises 9 bytes, but the
// next header comes after 3, so those 3 are given up.
INSTANTIATE_TEST_SUITE_P(Table, SerialStream, ::testing::Values(
    StreamCase{"GeneralMessage", serial, 1024, 200, {calib}, {calib}, 0},
    StreamCase{"TextRunThenPacket", serial, 1024, 200, {Bytes{0x31, 0x32, 0x33, 0x87, 1, 2, 3, 4, 5, 6}},
               {Bytes{0x86, 0x01, 0x1F, 0x31, 0x32, 0x33}, Bytes{0x87, 1, 2, 3, 4, 5, 6}}, 0},
    StreamCase{"ZeroLengthHeaderIsSkipped", serial, 1024, 200, {Bytes{0x80} + calib}, {calib}, 0},
    StreamCase{"CutShortPacketIsDropped", serial, 1024, 200, {Bytes{0x89, 1, 2} + serialPen}, {serialPen}, 0},
    StreamCase{"LongTextRunIsSplit", serial, 1024, 200, {repeat('A', 130)},
               {Bytes{0xFF, 0x01, 0x1F} + repeat('A', 124), Bytes{0x89, 0x01, 0x1F} + repeat('A', 6)}, 0},
    StreamCase{"PacketLargerThanBufferIsDropped", serial, 1024, 6, {Bytes(calib.begin(), calib.begin() + 6),
               Bytes(calib.begin() + 6, calib.end()), Bytes{0x83, 1, 2}}, {Bytes{0x83, 1, 2}}, 0},
    StreamCase{"SplitOverReads", serial, 1024, 200, {Bytes{0x89, 1, 1}, Bytes{4, 0x10, 0x20, 1, 0x30, 0x40}},
               {serialPen}, 0},
    StreamCase{"IncompleteTailIsKept", serial, 1024, 200, {calib + Bytes{0x85, 1}}, {calib}, 2},
    StreamCase{"WrapsAtRingEnd", serial, 10, 16,
               {calib + Bytes(calib.begin(), calib.begin() + 1), Bytes(calib.begin() + 1, calib.end())},
               {calib, calib}, 0}),
    [](const ::testing::TestParamInfo<StreamCase>& info) { return std::string(info.param.name); });

TEST(UsbStreamProbe, ReportsTheNextPacketWithoutTakingIt)
{
    Bytes six = {6, 0x51, 1, 2, 3, 4};
    Bytes both = pen + six;
    Bytes buffer = both;
    buffer.resize(200);
    int readPos = 0, count = 0;
    Bytes ring(4096);
    boardex::RingView view{ring.data(), 4096, &readPos, &count};
    EXPECT_EQ(boardex::decodeUsbStream(view, 0, false, buffer.data(), int(both.size()), 200), 8);
    // A null buffer of size 0 asks for the length alone; the real read after it must then return
    // the same 6 bytes.
    EXPECT_EQ(boardex::decodeUsbStream(view, 0, false, nullptr, 0, 0), 6);
    EXPECT_EQ(count, 6) << "the probe takes nothing";
    EXPECT_EQ(boardex::decodeUsbStream(view, 0, false, buffer.data(), 0, 200), 6);
    EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + 6), six);
    EXPECT_EQ(boardex::decodeUsbStream(view, 0, false, nullptr, 0, 0), 0);
}

TEST(SerialStreamProbe, CountsTheAddedHead)
{
    int readPos = 0, count = 0;
    Bytes ring(1024);
    boardex::RingView view{ring.data(), 1024, &readPos, &count};
    Bytes buffer = {0x31, 0x32, 0x33, 0x87};
    buffer.resize(200);
    // The run and the start of a headed packet arrive; the probe sees the run's length with its head.
    EXPECT_EQ(boardex::decodeSerialStream(view, 0, nullptr, 0, 0), 0);
    // The probe has no buffer to bring bytes in, so the test fills the ring by hand. Index 0 is
    // right because readPos is 0, and count has to be set to match.
    std::copy(buffer.begin(), buffer.begin() + 4, ring.begin());
    count = 4;
    // 3 text bytes plus the 3 head bytes that a real read would add; the 0x87 behind them starts
    // another packet and is not counted.
    EXPECT_EQ(boardex::decodeSerialStream(view, 0, nullptr, 0, 0), 6);
    EXPECT_EQ(count, 4);
}

} // namespace
