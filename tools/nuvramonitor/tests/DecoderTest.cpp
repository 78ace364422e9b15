// The decoders as tables of packets: every type, and packets too short for
// their fields.
#include "DataPacket.h"
#include "SerialDecoder.h"
#include "USBDecoder.h"

#include <gtest/gtest.h>

namespace {

// Takes ints so that values above 127, such as 0x89, need no cast in the tables; `char(v)` keeps
// the low eight bits.
QByteArray bytes(std::initializer_list<int> list)
{
    QByteArray b;
    for (int v : list)
        b.append(char(v));
    return b;
}

// The table is static, so the returned reference stays valid for the whole run, longer than any
// decoder built from it. The gaps between the keys are needed by the rows for states without a
// name.
const QMap<unsigned int, QString>& states()
{
    static const QMap<unsigned int, QString> table = {{0, "NVS_Unknown"}, {1, "NVS_Idle"}, {4, "NVS_Voting"},
                                                      {100, "NVS_ServerEcho"}};
    return table;
}

// Runs one packet through a decoder and returns a copy of its lines. The record lives on this
// function's stack and is gone afterwards.
QStringList decode(Decoder& decoder, const QByteArray& packet, bool* result = nullptr)
{
    _DataPacket p(0x123, reinterpret_cast<const unsigned char*>(packet.constData()), uint(packet.size()));
    const bool r = decoder.decode(&p);
    if (result)
        *result = r;
    // Checked for each packet in this file: `decode` returns true exactly when it left at least
    // one line.
    EXPECT_EQ(r, !decoder.lines.isEmpty());
    return decoder.lines;
}

// Both decoder tables use this row type. An empty `lines` means the packet must be refused, which
// through the check in `decode` also requires a false result.
struct Case {
    const char* name;
    QByteArray packet;
    QStringList lines;
};

// GoogleTest finds this by the argument's namespace, so it has to stay beside `Case`. Without it a
// failure would print the raw bytes of the struct.
void PrintTo(const Case& c, std::ostream* os)
{
    *os << c.name;
}

class SerialDecoderTable : public ::testing::TestWithParam<Case> {};

TEST_P(SerialDecoderTable, GivesTheLinesOfThePacket)
{
    SerialDecoder decoder;
    EXPECT_EQ(decode(decoder, GetParam().packet), GetParam().lines);
}

// Serial coordinates come in pieces of 2, 7 and 7 bits. In the first row x is 3 * 16384 + 127 *
// 128 + 127 = 65535 and y is 1 * 16384 + 2 * 128 + 3 = 16643. The pen number sits above the low
// three bits of byte 6: 0x78 >> 3 = 15. The case names become test names, so they must be unique
// and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Packets, SerialDecoderTable,
    ::testing::Values(
        Case{"BoardPenAllBitsOfX", bytes({0x89, 0x05, 0x21, 0x03 | 0x04 | 0x20, 0x7F, 0x7F, 0x08 | 0x01, 0x02, 0x03}),
             {"Board 5 Pen ID 1: (65535, 16643)\tL: ON, R:off, Px: 1"}},
        Case{"SlatePenType2RightButton", bytes({0x89, 0x85, 0x02, 0x08, 0x00, 0x10, 0x78, 0x00, 0x00}),
             {"Slate 5 Pen ID 15: (16, 0)\tL: off, R:ON, Px: 0"}},
        Case{"Type3GivesNothing", bytes({0x89, 0x01, 0x03, 0, 0, 0, 0, 0, 0}), {}},
        Case{"PenOneByteShort", bytes({0x89, 0x01, 0x21, 0, 0, 0, 0, 0}), {}},
        Case{"HeaderOnly", bytes({0x89}), {}}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

class UsbDecoderTable : public ::testing::TestWithParam<Case> {};

// A new decoder for each row, so no row can pass on lines left by another one.
TEST_P(UsbDecoderTable, GivesTheLinesOfThePacket)
{
    USBDecoder decoder(states());
    EXPECT_EQ(decode(decoder, GetParam().packet), GetParam().lines);
}

// Pen and touch fields have the low byte first: 0x34, 0x12 is 4660. The counts have the high byte
// first: 0x01, 0x02 is 258. Byte 7 of a pen packet holds pen and state: 0x0D is pen 1 with bits 0
// and 2 set. Touch contacts take seven bytes after a two-byte head, so 16 bytes carry two, and 15
// leave the second incomplete. In a vote, 0x03, 0x02, 0x81 gives 0x010203 = 66051, without the top
// bit of the third byte, and letter byte 0x04 has bit 2 set, which is 'C'.
INSTANTIATE_TEST_SUITE_P(
    Packets, UsbDecoderTable,
    ::testing::Values(
        Case{"PenTipInRange", bytes({8, 0x21, 0, 0x34, 0x12, 0x00, 0x10, 0x0D}),
             {"Board 0 Pen ID 1: (4660, 4096)\tL: ON, R:off, Px: 1"}},
        Case{"SlatePen", bytes({8, 0x01, 3, 1, 0, 2, 0, 0x12}), {"Slate 3 Pen ID 2: (1, 2)\tL: off, R:ON, Px: 0"}},
        Case{"Pen22", bytes({8, 0x22, 7, 0, 0, 0, 0, 0x18}), {"Board 7 Pen ID 3: (0, 0)\tL: off, R:off, Px: 0"}},
        Case{"LongFormPenReadsFromThePacketStart", bytes({0, 0, 0, 9, 0x21, 0x20, 0x01, 0x0D, 9}),
             {"Board 0 Pen ID 1: (8457, 288)\tL: ON, R:off, Px: 1"}},
        Case{"PenSevenBytes", bytes({7, 0x21, 0, 0, 0, 0, 0}), {}},
        Case{"PenModes", bytes({6, 0x31, 0x39, 0x02, 0, 0x05}),
             {"Pen 1 Exclusive\tPressure, Pressure Not sent", "Pen 2 Multiple\tSwitch, Pressure Sent",
              "Pen 3 \tPressure, Pressure Not sent"}},
        Case{"PenModesShort", bytes({5, 0x31, 0x39, 0x02, 0}), {}},
        Case{"StateNamed", bytes({4, 0x42, 0, 4}), {"State\tNVS_Voting"}},
        Case{"State100", bytes({4, 0x42, 0, 100}), {"State\tNVS_ServerEcho"}},
        Case{"State200IsLookedUpAs101", bytes({4, 0x42, 0, 200}), {"State\t"}},
        Case{"StateWithoutName", bytes({4, 0x42, 0, 50}), {"State\t"}},
        Case{"StateShort", bytes({3, 0x42, 0}), {}},
        Case{"Gesture", bytes({2, 0x43}), {"Gesture"}},
        Case{"TouchTwoContacts", bytes({16, 0x45, 0x81, 1, 0, 2, 0, 3, 0, 0x02, 0xFF, 0x7F, 0, 0x80, 0x10, 0}),
             {"Touch 1: (1,2)\tRadius 3, ON", "Touch 2: (32767,32768)\tRadius 16, Off"}},
        Case{"TouchLastContactShortIsLeftOut", bytes({15, 0x45, 0x81, 1, 0, 2, 0, 3, 0, 0x02, 1, 0, 1, 0, 1}),
             {"Touch 1: (1,2)\tRadius 3, ON"}},
        Case{"TouchNoContact", bytes({2, 0x45}), {}},
        Case{"Counts", bytes({10, 0x51, 0x01, 0x02, 0x00, 0x10, 3, 4, 5, 6}),
             {"Votes 258 / 16\tBoards 3 / 4 Slates 5 / 6"}},
        Case{"CountsShort", bytes({9, 0x51, 0x01, 0x02, 0x00, 0x10, 3, 4, 5}), {}},
        Case{"VoteC", bytes({9, 0x65, 0x03, 0x02, 0x81, 0, 0, 0, 0x04}), {"Vote 'C'\tID 66051"}},
        Case{"VoteLowestBitWins", bytes({9, 0x65, 0, 0, 0, 0, 0, 0, 0x06}), {"Vote 'B'\tID 0"}},
        Case{"VoteWithoutLetter", bytes({9, 0x65, 0, 0, 0, 0, 0, 0, 0xC0}), {"Vote '?'\tID 0"}},
        Case{"VoteShort", bytes({8, 0x65, 0, 0, 0, 0, 0, 0}), {}},
        Case{"UnknownType", bytes({4, 0x77, 1, 2}), {}},
        Case{"NoTypeByte", bytes({1}), {}},
        Case{"LongFormWithoutType", bytes({0, 0, 0, 9}), {}},
        Case{"Empty", QByteArray(), {}}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// One decoder is used twice on purpose: the gesture leaves a line, and the unknown type after it
// must remove that line, or the caller would show the old text for the new packet.
TEST(Decoder, EachCallStartsFromAnEmptyList)
{
    USBDecoder decoder(states());
    bool result = false;
    decode(decoder, bytes({2, 0x43}), &result);
    EXPECT_TRUE(result);
    decode(decoder, bytes({4, 0x77, 1, 2}), &result);
    EXPECT_FALSE(result);
    EXPECT_TRUE(decoder.lines.isEmpty());
}

TEST(DataPacket, CopiesTheBytesAndTakesTheirChecksum)
{
    unsigned char raw[] = {8, 0x21, 0, 1, 2, 3, 4, 5};
    _DataPacket a(0x1f00, raw, sizeof raw);
    // Changed between the two records, so `a` must still hold the old 1 while `b` gets the 9.
    raw[3] = 9;
    _DataPacket b(0x1f00, raw, sizeof raw);
    EXPECT_EQ(a.data.size(), 8);
    EXPECT_EQ(a.length, 8u);
    EXPECT_EQ(a.device, 0x1f00);
    EXPECT_EQ(quint8(a.data[3]), 1) << "a copy, not the caller's buffer";
    EXPECT_EQ(a.checksum, qChecksum(a.data.constData(), 8));
    // A change inside a single byte always alters a 16-bit CRC, so this can't fail through a
    // chance collision.
    EXPECT_NE(a.checksum, b.checksum);
    EXPECT_TRUE(a.time.isValid());
}

} // namespace
