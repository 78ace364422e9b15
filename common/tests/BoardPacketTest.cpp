/*
 * Checks the USB and serial packet functions against packets written out byte by byte. Header
 * reading is driven by a table, each row becoming one test; the decoders, contact records, prefix,
 * message texts and builders are tested by topic. The readers get a pointer and the number of
 * bytes at hand, and must refuse a span that is null or too short with -1, 0, false or an empty
 * text. What the message builders write is read back with the matching readers.
 */
#include "BoardPacket.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

using namespace nuvra;

namespace {

using Bytes = std::vector<uint8_t>;

// The vector starts zeroed, and the 0 left in byte 0 marks the long form. Bytes 1 to 3 hold the
// length, high byte first: 300 becomes 00 01 2C. n must be at least 5, or the writes run past the
// end.
Bytes longPacket(uint32_t n, uint8_t type)
{
    Bytes p(n);
    p[1] = uint8_t(n >> 16);
    p[2] = uint8_t(n >> 8);
    p[3] = uint8_t(n);
    p[4] = type;
    return p;
}

struct HeaderCase {
    const char* name;
    Bytes bytes;
    int type;          // packetType
    uint32_t length;   // usbPacketLength
};

// Type and length are judged separately. Four bytes are enough for a long length (0x012C = 300)
// but not for the type in byte 4. The length is the declared one: the largest case has five bytes
// at hand yet reports 0xFFFFFF. A declared 4 is less than the five-byte header, so the length is 0
// while the type is still read.
const HeaderCase kHeaderCases[] = {
    {"Pen", {8, 0x21, 0, 1, 2, 3, 4, 5}, kPacketPen, 8},
    {"LengthOnly", {1}, -1, 1},
    {"Empty", {}, -1, 0},
    {"LongForm", longPacket(300, kPacketHubRegistration), kPacketHubRegistration, 300},
    {"LongFormLargest", {0, 0xFF, 0xFF, 0xFF, 0x90}, 0x90, kMaxLongPacket},
    {"LongFormLengthCut", {0, 0, 1}, -1, 0},
    {"LongFormTypeMissing", {0, 0, 1, 0x2C}, -1, 300},
    {"LongFormDeclaresTooLittle", {0, 0, 0, 4, 0x90}, 0x90, 0},
};

// GoogleTest finds this overload by argument type and prints the case's name instead of dumping
// its bytes.
void PrintTo(const HeaderCase& c, std::ostream* os) { *os << c.name; }

class PacketHeader : public testing::TestWithParam<HeaderCase> {};

TEST_P(PacketHeader, TypeAndLength)
{
    const HeaderCase& c = GetParam();
    EXPECT_EQ(packetType(c.bytes.data(), c.bytes.size()), c.type);
    EXPECT_EQ(usbPacketLength(c.bytes.data(), c.bytes.size()), c.length);
}

INSTANTIATE_TEST_SUITE_P(Usb, PacketHeader, testing::ValuesIn(kHeaderCases),
                         [](const testing::TestParamInfo<HeaderCase>& info) { return std::string(info.param.name); });

// The lengths given to the decoders would hold a whole pen packet or contact record, so the
// refusal must come from the pointer.
TEST(BoardPacket, NullSpansAreRefused)
{
    PenSample pen;
    SerialPenSample serialPen;
    TouchContact touch;
    EraserContact eraser;
    EXPECT_EQ(packetType(nullptr, 8), -1);
    EXPECT_EQ(usbPacketLength(nullptr, 8), 0u);
    EXPECT_EQ(serialPacketLength(nullptr, 8), 0u);
    EXPECT_EQ(serialPacketType(nullptr, 8), -1);
    EXPECT_FALSE(decodeUsbPen(nullptr, 9, pen));
    EXPECT_FALSE(decodeSerialPen(nullptr, 9, serialPen));
    EXPECT_FALSE(touchContact(nullptr, 9, 0, touch));
    EXPECT_FALSE(eraserContact(nullptr, 11, 0, eraser));
    EXPECT_EQ(prefixLength(nullptr, 8), 0u);
    EXPECT_TRUE(usbMessageText(nullptr, 8).empty());
    EXPECT_TRUE(serialMessageText(nullptr, 8).empty());
}

TEST(BoardPacket, UsbPenFields)
{
    // flags 0x1D: tip, in range, pen 3; sequence number 0x42.
    const Bytes pen{9, kPacketPen, 0x00, 0x34, 0x12, 0x78, 0x56, 0x1D, 0x42};
    // Coordinates are low byte first: 34 12 is 0x1234. Bit 1 of the flags is the barrel button,
    // clear in 0x1D and the only bit set in the slate's 0x02.
    PenSample s;
    ASSERT_TRUE(decodeUsbPen(pen.data(), pen.size(), s));
    EXPECT_EQ(s.x, 0x1234);
    EXPECT_EQ(s.y, 0x5678);
    EXPECT_TRUE(s.tip);
    EXPECT_FALSE(s.barrel);
    EXPECT_TRUE(s.inRange);
    EXPECT_EQ(s.pen, 3);
    EXPECT_TRUE(s.hasSequence);
    EXPECT_EQ(s.sequence, 0x42);

    // The slate number is 0x85 without its top bit. The sample is reused on purpose: this packet
    // has no sequence byte, so decoding must clear the hasSequence left true by the first packet.
    const Bytes slate{8, kPacketSlatePen, 0x85, 0xFF, 0x7F, 0, 0, 0x02};
    ASSERT_TRUE(decodeUsbPen(slate.data(), slate.size(), s));
    EXPECT_EQ(s.slate, 5);
    EXPECT_EQ(s.x, 0x7FFF);
    EXPECT_TRUE(s.barrel);
    EXPECT_FALSE(s.tip);
    EXPECT_FALSE(s.hasSequence);

    // Byte 0 still declares 9, but the seven bytes at hand decide.
    EXPECT_FALSE(decodeUsbPen(pen.data(), 7, s));
}

TEST(BoardPacket, SerialPenSevenBitGroups)
{
    // x = 1 << 14 | 0x7F << 7 | 0x7F = 0x7FFF; y = 0x24 << 7 | 0x34 = 0x1234; buttons 3.
    const Bytes pen{0x89, 0x01, kSerialPen, 0x0D, 0x7F, 0x7F, 0x00, 0x24, 0x34};
    // Byte 3 is shared: in 0x0D the lowest bit is the top of x, and 0x0D >> 2 gives buttons 3.
    SerialPenSample s;
    ASSERT_TRUE(decodeSerialPen(pen.data(), pen.size(), s));
    EXPECT_EQ(s.x, 0x7FFF);
    EXPECT_EQ(s.y, 0x1234);
    EXPECT_EQ(s.buttons, 3);
    EXPECT_EQ(serialPacketType(pen.data(), pen.size()), kSerialPen);
    EXPECT_FALSE(decodeSerialPen(pen.data(), 8, s));
}

TEST(BoardPacket, TouchAndEraserRecords)
{
    // One contact down, one lifted, and a stray byte that makes no record.
    const Bytes touch{17, kPacketTouch, 0x80, 0x10, 0x00, 0x20, 0x00, 0x05, 0x00,
                      0x03, 0xFF, 0x7F, 0x00, 0x01, 0x00, 0x00, 0x99};
    // Two header bytes, then seven per contact: (17 - 2) / 7 = 2, with one byte left over. In a
    // record's first byte the top bit means down and the rest is the id.
    ASSERT_EQ(touchContactCount(touch.size()), 2u);
    TouchContact t;
    ASSERT_TRUE(touchContact(touch.data(), touch.size(), 0, t));
    EXPECT_EQ(t.id, 0);
    EXPECT_TRUE(t.down);
    EXPECT_EQ(t.x, 0x10);
    EXPECT_EQ(t.y, 0x20);
    EXPECT_EQ(t.radius, 5);
    ASSERT_TRUE(touchContact(touch.data(), touch.size(), 1, t));
    EXPECT_EQ(t.id, 3);
    EXPECT_FALSE(t.down);
    EXPECT_EQ(t.x, 0x7FFF);
    EXPECT_EQ(t.y, 0x100);
    EXPECT_EQ(t.radius, 0);
    EXPECT_FALSE(touchContact(touch.data(), touch.size(), 2, t));
    // The second record ends at 2 + 2 * 7 = 16, so 15 bytes cut it.
    EXPECT_FALSE(touchContact(touch.data(), 15, 1, t));
    // Shorter than the header: the count must be 0, not an unsigned wrap-around.
    EXPECT_EQ(touchContactCount(1), 0u);

    const Bytes eraser{11, kPacketEraser, 0x82, 1, 0, 2, 0, 3, 0, 4, 0};
    // An eraser record takes nine bytes, 2 + 9 = 11, because width and height replace the radius.
    ASSERT_EQ(eraserContactCount(eraser.size()), 1u);
    EraserContact e;
    ASSERT_TRUE(eraserContact(eraser.data(), eraser.size(), 0, e));
    EXPECT_EQ(e.id, 2);
    EXPECT_TRUE(e.down);
    EXPECT_EQ(e.x, 1);
    EXPECT_EQ(e.y, 2);
    EXPECT_EQ(e.width, 3);
    EXPECT_EQ(e.height, 4);
    EXPECT_FALSE(eraserContact(eraser.data(), 10, 0, e));
}

TEST(BoardPacket, PrefixedPacketReadsAsItsTail)
{
    // The outer length 7 covers the prefix and an inner packet with its own length 4, so the
    // prefix is 7 - 4 = 3 bytes.
    const Bytes prefixed{7, 'A', 0x00, 4, kPacketMessage, 'O', 'K'};
    size_t skip = prefixLength(prefixed.data(), prefixed.size());
    ASSERT_EQ(skip, kPrefixLength);
    const uint8_t* inner = prefixed.data() + skip;
    size_t innerLength = prefixed.size() - skip;
    EXPECT_EQ(packetType(inner, innerLength), kPacketMessage);
    EXPECT_EQ(usbMessageText(inner, innerLength), "OK");

    // The 'A' alone is not enough: two bytes cannot hold the prefix, so nothing is skipped.
    const Bytes shortA{2, 'A'};
    EXPECT_EQ(prefixLength(shortA.data(), shortA.size()), 0u);
}

TEST(BoardPacket, SerialGeneralMessage)
{
    // The first byte is 0x80 plus the total length, here 8. The text starts after three header
    // bytes.
    const Bytes calib{0x88, 0x01, 0x1F, 0x43, 0x41, 0x4C, 0x49, 0x42};
    EXPECT_EQ(serialPacketLength(calib.data(), calib.size()), 8u);
    EXPECT_EQ(serialPacketType(calib.data(), calib.size()), kSerialMessage);
    EXPECT_EQ(serialMessageText(calib.data(), calib.size()), "CALIB");

    // Truncated spans and header-less bytes are refused.
    EXPECT_EQ(serialPacketType(calib.data(), 2), -1);
    EXPECT_TRUE(serialMessageText(calib.data(), 2).empty());
    // Once the header is whole, a cut packet yields the characters present: 5 - 3 = 2.
    EXPECT_EQ(serialMessageText(calib.data(), 5), "CA");
    // Starts inside the text, at 0x43, whose clear top bit means that no packet begins here.
    EXPECT_EQ(serialPacketLength(calib.data() + 3, 5), 0u);
    const Bytes pen{0x89, 0x01, kSerialPen, 0, 0, 0, 0, 0, 0};
    EXPECT_TRUE(serialMessageText(pen.data(), pen.size()).empty());
}

TEST(BoardPacket, BuildersRoundTrip)
{
    uint8_t out[256];
    ASSERT_EQ(buildUsbMessage("CALIB", out, sizeof out), 7u);
    EXPECT_EQ(Bytes(out, out + 7), (Bytes{7, 0x32, 'C', 'A', 'L', 'I', 'B'}));
    EXPECT_EQ(usbMessageText(out, 7), "CALIB");

    ASSERT_EQ(buildSerialMessage("?CALIB", out, sizeof out), 9u);
    EXPECT_EQ(Bytes(out, out + 9), (Bytes{0x89, 0x01, 0x1F, '?', 'C', 'A', 'L', 'I', 'B'}));
    EXPECT_EQ(serialMessageText(out, 9), "?CALIB");

    ASSERT_EQ(buildReenumerationNotice(out, sizeof out), 3u);
    EXPECT_EQ(Bytes(out, out + 3), (Bytes{3, kPacketReenumerated, 1}));

    // Texts that do not fit the packet or the buffer, and 8-bit serial text.
    EXPECT_EQ(buildUsbMessage(std::string(253, 'x'), out, sizeof out), 255u);
    // One byte holds the length, so 253 + 2 = 255 is the most. 256 would fit the buffer but not
    // that byte.
    EXPECT_EQ(buildUsbMessage(std::string(254, 'x'), out, sizeof out), 0u);
    // Seven bits hold the serial length: 124 + 3 = 127 is the most.
    EXPECT_EQ(buildSerialMessage(std::string(124, 'x'), out, sizeof out), 127u);
    EXPECT_EQ(buildSerialMessage(std::string(125, 'x'), out, sizeof out), 0u);
    // A text byte with its top bit set would look like the start of a packet on the serial line.
    EXPECT_EQ(buildSerialMessage("\xC4", out, sizeof out), 0u);
    EXPECT_EQ(buildUsbMessage("CALIB", out, 6), 0u);
    EXPECT_EQ(buildReenumerationNotice(out, 2), 0u);
}

} // namespace
