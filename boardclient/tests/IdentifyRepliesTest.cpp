// Readers of identification answers: the values each family's answers give,
// and that none reads past an answer's length.
#include "IdentifyReplies.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Takes the left operand by value, so the copy is extended and returned while the caller's vectors
// stay as they were. Longer answers are built this way from a head and a tail.
Bytes operator+(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Copies by iterator, so a zero byte inside the string is kept and no terminator is added. The
// test of a zero byte inside an answer depends on that.
Bytes text(const std::string& s)
{
    return Bytes(s.begin(), s.end());
}

TEST(InstanceHash, MatchesTheDocumentedValues)
{
    // Bit 0x100 is set in each result: "a" is 0x61 and becomes 0x161, and empty text gives the
    // bare bit. An instance is therefore at least 256 and cannot be mistaken for a small slot
    // index.
    EXPECT_EQ(boardex::instanceHash(""), 0x100u);
    EXPECT_EQ(boardex::instanceHash("a"), 0x161u);
    uint32_t h = 0;
    for (char c : std::string("000000000001"))
        h = h * 33 + uint32_t(c);
    EXPECT_EQ(boardex::instanceHash("000000000001"), h | 0x100);
    // As a signed character 0xFF is -1, which widens to all ones. Read as unsigned it would give
    // 0x1FF, and the same text would get another instance.
    EXPECT_EQ(boardex::instanceHash("\xff"), uint32_t(-1)) << "characters are signed";
}

TEST(VersionNumber, FromVersionText)
{
    struct Case { const char* text; int number; };
    // The number is major times 100 plus minor: V3.41 gives 3 * 100 + 41 = 341. A missing minor
    // counts as 0, and text without a number gives 0.
    for (const Case& c : {Case{"V3.41", 341}, Case{"V10.05", 1005}, Case{"V8.00", 800}, Case{"V2", 200},
                          Case{"X", 0}, Case{"", 0}}) {
        // The buffer starts zeroed and at most seven characters are copied, so the eighth byte
        // stays a terminator.
        char v[8] = {};
        std::strncpy(v, c.text, 7);
        EXPECT_EQ(boardex::versionNumberOf(v), c.number) << c.text;
    }
}

TEST(VersionAnswer, ByKindOfSlot)
{
    char version[8], hid[32];
    // The first byte is the answer's length, 10, and the version text starts at offset 4. With the
    // fourth argument true, the text from offset 2 goes to hid instead and version becomes the
    // fixed "V8.00".
    Bytes usb = {10, '2', 'x', 'x', 'V', '3', '.', '4', '1', 0};
    ASSERT_TRUE(boardex::parseVersionAnswer(usb.data(), int(usb.size()), false, false, version, hid));
    EXPECT_STREQ(version, "V3.41");
    ASSERT_TRUE(boardex::parseVersionAnswer(usb.data(), int(usb.size()), false, true, version, hid));
    EXPECT_STREQ(version, "V8.00");
    EXPECT_STREQ(hid, "xxV3.41");
    // On a serial line the length has the top bit set, 0x80 + 10 = 0x8A, and the version text
    // starts at offset 5. No zero follows it, so the length alone ends the text.
    Bytes serial = {0x8A, 0x01, 0x1F, 'Q', '1', 'V', '2', '.', '3', '0'};
    ASSERT_TRUE(boardex::parseVersionAnswer(serial.data(), int(serial.size()), true, false, version, hid));
    EXPECT_STREQ(version, "V2.30");
    // Too short, or another kind of packet: not a version answer.
    EXPECT_FALSE(boardex::parseVersionAnswer(usb.data(), 4, false, false, version, hid));
    EXPECT_FALSE(boardex::parseVersionAnswer(serial.data(), 8, true, false, version, hid));
    // This packet is long enough, but its second byte is 0x21 and not '2', so it is refused by
    // kind.
    Bytes pen = {8, 0x21, 0, 1, 2, 3, 4, 5};
    EXPECT_FALSE(boardex::parseVersionAnswer(pen.data(), 8, false, false, version, hid));
    // A long text keeps seven characters.
    Bytes longText = {20, '2', 0, 0, 'V', '1', '2', '.', '3', '4', '5', '6', '7', '8'};
    // The length passed is 14 although the first byte says 20. Seven characters and the terminator
    // fill version exactly.
    ASSERT_TRUE(boardex::parseVersionAnswer(longText.data(), 14, false, false, version, hid));
    EXPECT_STREQ(version, "V12.345");
}

TEST(SerialNumbers, EachFamilysLayout)
{
    boardex::SerialNumber sn;
    // Family 3 on a serial line: seven-bit groups.
    Bytes line = {0x8A, 0x01, 0x00, 0, 0, 0, 0, 0, 0, 0};
    // A 1 in byte 1 gives low = 1, so that byte holds the lowest group. The instance is the hash
    // of the number written as twelve hex digits.
    ASSERT_TRUE(boardex::family3SerialLineAnswer(line.data(), 10, sn));
    EXPECT_EQ(sn.low, 1u);
    EXPECT_EQ(sn.high, 0u);
    EXPECT_EQ(sn.instance, boardex::instanceHash("000000000001"));
    Bytes line2 = {0x8A, 0x7F, 0, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0};
    // Bytes 2 and 9 are zero here, yet all 48 bits come out set, so the number lies in byte 1 and
    // bytes 3 to 8. Seven groups of seven make 49 bits, and the topmost is dropped.
    ASSERT_TRUE(boardex::family3SerialLineAnswer(line2.data(), 10, sn));
    EXPECT_EQ(sn.low, 0xFFFFFFFFu);
    EXPECT_EQ(sn.high, 0xFFFFu);
    EXPECT_FALSE(boardex::family3SerialLineAnswer(line.data(), 9, sn));

    // Family 3 over USB: little-endian.
    Bytes usb = {9, 'i', 0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0};
    ASSERT_TRUE(boardex::family3UsbAnswer(usb.data(), 9, sn));
    EXPECT_EQ(sn.low, 0x78563412u);
    EXPECT_EQ(sn.high, 0xBC9Au);
    // The hashed text follows the order of the bytes in the answer, not the order of high and low,
    // which would read bc9a78563412.
    EXPECT_EQ(sn.instance, boardex::instanceHash("123456789abc"));

    // Families 8, 13, 14: big-endian; HID slots may send a longer answer.
    ASSERT_TRUE(boardex::serialNumberAnswer(usb.data(), 9, false, sn));
    EXPECT_EQ(sn.low, 0x12345678u);
    EXPECT_EQ(sn.high, 0x9ABCu);
    char command[32];
    std::snprintf(command, sizeof command, "\\SN%04x%08x", sn.high, sn.low);
    EXPECT_STREQ(command, "\\SN9abc12345678");
    // Twelve bytes pass only with the flag set; without it the length must be 9. Eight bytes cut
    // off part of the number and fail even with the flag.
    Bytes longer = usb + Bytes{1, 2, 3};
    EXPECT_FALSE(boardex::serialNumberAnswer(longer.data(), 12, false, sn));
    EXPECT_TRUE(boardex::serialNumberAnswer(longer.data(), 12, true, sn));
    EXPECT_FALSE(boardex::serialNumberAnswer(usb.data(), 8, true, sn));

    // Families 5 and 20: the 'w' answer with the revision in its last four characters.
    Bytes hi = {10, 'w', 0x0A, 0x0B, 0x0C, 'x', '0', '1', '2', '3'};
    int qr = 0;
    // Three bytes form the number, so the instance text has six digits. The revision "0123" is
    // read as decimal, giving 123.
    ASSERT_TRUE(boardex::hiAnswer(hi.data(), 10, sn, qr));
    EXPECT_EQ(sn.low, 0x0A0B0Cu);
    EXPECT_EQ(sn.high, 0u);
    EXPECT_EQ(sn.instance, boardex::instanceHash("0a0b0c"));
    EXPECT_EQ(qr, 123);
    EXPECT_FALSE(boardex::hiAnswer(hi.data(), 4, sn, qr));
}

TEST(Revisions, BothAnswerForms)
{
    Bytes usb = {6, '2', '1', '2', '3', 0};
    // The three characters follow the '2' in the USB form and start at offset 3 in the serial
    // form.
    EXPECT_EQ(boardex::family3Revision(usb.data(), 6), 123);
    EXPECT_EQ(boardex::revisionAnswer(usb.data(), 6), 123);
    Bytes serial = {0x87, 0x01, 0x1F, '4', '5', '6', 0};
    EXPECT_EQ(boardex::family3Revision(serial.data(), 7), 456);
    // The digits may also come as plain values 1, 2, 3 instead of characters, with the same
    // result.
    Bytes digits = {5, '2', 1, 2, 3};
    EXPECT_EQ(boardex::revisionAnswer(digits.data(), 5), 123);
    EXPECT_EQ(boardex::revisionAnswer(usb.data(), 4), -1) << "the three characters must be there";
    EXPECT_EQ(boardex::family3Revision(usb.data(), 4), -1);
}

TEST(DeviceInfoAnswer, HardwareRevisionSizeAndModel)
{
    struct Case { std::string answer; int hr, bs, mod; };
    // The model counts only as a single last character, so "BT" leaves it blank. The case with a
    // zero byte gives its length explicitly, or the string would end at that byte.
    const Case cases[] = {
        {"xHV_B_78_A", 'B', 78, 'A'},
        {"xHV_B_78_BT", 'B', 78, ' '},
        {"xHV_C_65", 'C', 65, ' '},
        {"xHV_C_", 'C', 0, ' '},
        {"xHV_C_12345", ' ', 0, ' '},     // more than four digits: nothing taken
        {"xHV_Cxx", ' ', 0, ' '},         // no underscore after the revision
        {std::string("xHV_\0_78", 8), ' ', 0, ' '},
    };
    for (const Case& c : cases) {
        // The start values are those expected from a refused answer, so a parse that takes nothing
        // must leave all three as they are.
        int hr = ' ', bs = 0, mod = ' ';
        boardex::parseDeviceInfoAnswer(reinterpret_cast<const uint8_t*>(c.answer.data()), int(c.answer.size()),
                                           hr, bs, mod);
        EXPECT_EQ(hr, c.hr) << c.answer;
        EXPECT_EQ(bs, c.bs) << c.answer;
        EXPECT_EQ(mod, c.mod) << c.answer;
    }
}

TEST(AdditionalInfo, StaysInsideTheAnswer)
{
    // The length is passed apart from the body, so an answer can be made to end before its bytes
    // do. The -1 start values show which fields were never set.
    auto parse = [](const std::string& body, int length) {
        Bytes p = Bytes{uint8_t(length), 0xC0} + text(body);
        int bs = -1, bt = -1, hk = -1;
        boardex::parseAdditionalInfoBytes(p.data(), length, bs, bt, hk);
        return std::vector<int>{bs, bt, hk};
    };
    std::string all = "bs=<75> bt=<1> hk=<0>";
    // The two bytes in front of the body count towards the length, hence size + 2.
    EXPECT_EQ(parse(all, int(all.size()) + 2), (std::vector<int>{75, 1, 0}));
    EXPECT_EQ(parse("bs=<1234> bt=<x>", 18), (std::vector<int>{-1, -1, -1})) << "bad values are ignored";
    // The answer ends before hk's value: it is not read from beyond.
    EXPECT_EQ(parse(all, 17), (std::vector<int>{75, 1, -1}));
    std::string zero = std::string("bs=<5>", 6) + std::string(1, '\0') + "bt=<1>";
    EXPECT_EQ(parse(zero, int(zero.size()) + 2), (std::vector<int>{5, -1, -1})) << "a zero byte ends the text";
    // Two head bytes and 70 spaces put the field at byte 72.
    std::string far = std::string(70, ' ') + "bs=<9>";
    EXPECT_EQ(parse(far, int(far.size()) + 2), (std::vector<int>{-1, -1, -1})) << "only up to byte 63";
}

TEST(HidVersion, ComparesMajorThenMinor)
{
    // The major number decides first, so 7.0 passes against 6.7 although its minor is lower. A
    // leading letter is optional, and a third number is ignored.
    EXPECT_TRUE(boardex::versionAtLeast("V6.7", 6, 7));
    EXPECT_FALSE(boardex::versionAtLeast("V6.6", 6, 7));
    EXPECT_TRUE(boardex::versionAtLeast("v7.0", 6, 7));
    EXPECT_TRUE(boardex::versionAtLeast("1.3.2", 1, 3));
    EXPECT_FALSE(boardex::versionAtLeast("V6", 6, 0)) << "no dot";
}

} // namespace
