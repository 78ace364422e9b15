/*
 * Pins down the byte layout of the Sennic command reports and the checks on their replies.
 * Commands built by the sennic functions are turned into their 64 wire bytes and compared with
 * hand-written hex, while replies are made up here with a correct checksum and then spoilt one
 * feature at a time. On the wire come the report number 4, the command, two more header bytes, the
 * checksum, and then area, offset and length as little-endian pairs before the data. The checksum
 * is the 8-bit sum of bytes 5 to 63.
 */
#include "SennicCommandReport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Takes two digits at a time, so "0410" gives 04 and 10; a single digit left at the end is
// ignored. Text that is not hex makes stoul throw.
std::vector<uint8_t> unhex(const std::string& text)
{
    std::vector<uint8_t> out;
    for (size_t i = 0; i + 1 < text.size(); i += 2)
        out.push_back(uint8_t(std::stoul(text.substr(i, 2), nullptr, 16)));
    return out;
}

std::vector<uint8_t> wire(const SennicCommandReport& r)
{
    auto report = r.report();
    return std::vector<uint8_t>(report.begin(), report.end());
}

// The zeros added here don't change a checksum, so the head can carry the final sum in its fifth
// byte.
std::vector<uint8_t> padded(const std::string& head)
{
    std::vector<uint8_t> v = unhex(head);
    v.resize(64, 0);
    return v;
}

TEST(SennicCommandReport, RecordsOnTheWire)
{
    const uint8_t hotkeys[53] = {1, 2, 3};
    uint8_t calibration[36];
    for (int i = 0; i < 36; ++i)
        calibration[i] = uint8_t(i + 1);
    // The sums can be checked by hand. For area 2 at 53 with length 11, 2 + 53 + 11 = 66, which is
    // 0x42. For the hotkey write, 0x0c + 0x59 + 0x04 + 0x35 + 1 + 2 + 3 = 164, which is 0xa4; its
    // other 50 data bytes are zero.
    struct Case {
        const char* name;
        SennicCommandReport record;
        std::vector<uint8_t> expected;
    } cases[] = {
        {"identity", sennic::command(sennic::GetIdentity), padded("0410010000")},
        {"calibration read of area 24", sennic::areaCommand(sennic::ReadCalibrationArea, 24, 0, 0),
         padded("043101" "00" "18" "1800")},
        {"area 2 read at 53", sennic::areaCommand(sennic::ReadConfigurationArea, 2, 53, 11),
         padded("044001" "00" "42" "0200" "3500" "0b00")},
        {"hotkey write", sennic::areaCommand(sennic::WriteConfigurationArea, 12, 1113, 53, hotkeys, 53),
         padded("044101" "00" "a4" "0c00" "5904" "3500" "010203")},
        {"area 0x1234 carries both bytes", sennic::areaCommand(sennic::ReadConfigurationArea, 0x1234, 0, 0),
         padded("044001" "00" "46" "3412")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(wire(c.record), c.expected) << c.name;

    // Calibration write: 0x32, area, offset 0, length 40, the six fixed bytes and 36 of the caller's.
    SennicCommandReport w = sennic::calibrationWrite(24, calibration);
    std::vector<uint8_t> expected = unhex("04320100" "00" "1800" "0000" "2800" "000000" "99fcfc");
    for (int i = 0; i < 36; ++i)
        expected.push_back(uint8_t(i + 1));
    expected.resize(64, 0);
    // Worked out separately from the code under test: area and length give 64, the fixed bytes 657
    // and the numbers 1 to 36 give 666. The total of 1387 keeps only its low 8 bits, 107.
    uint8_t sum = 0;
    for (size_t i = 5; i < 64; ++i)
        sum = uint8_t(sum + expected[i]);
    expected[4] = sum;
    EXPECT_EQ(wire(w), expected);
}

TEST(SennicCommandReport, DataBeyond53BytesIsCut)
{
    // The record leaves out the report number, so its indexes are one lower than on the wire: data
    // fills 10 to 62 and the checksum is at 3. Of the 80 bytes offered, 53 fit.
    std::vector<uint8_t> data(80, 0xEE);
    SennicCommandReport r = sennic::areaCommand(sennic::WriteConfigurationArea, 1, 0, 53, data.data(), data.size());
    for (size_t i = 10; i < 63; ++i)
        ASSERT_EQ(r.bytes[i], 0xEE);
    EXPECT_EQ(r.bytes[3], sennic::recordChecksum(r.data()));
}

// Builds a full reply whose checksum is right, so that a test case fails only for the feature it
// spoils. The fields start at byte 5 and must be at most 59 bytes long, since the copy does not
// grow the buffer.
std::vector<uint8_t> reply(uint8_t code, const std::vector<uint8_t>& fields, uint8_t b2 = 1, uint8_t b3 = 0x11)
{
    std::vector<uint8_t> r(64, 0);
    r[0] = 4;
    r[1] = code;
    r[2] = b2;
    r[3] = b3;
    std::copy(fields.begin(), fields.end(), r.begin() + 5);
    uint8_t s = 0;
    for (size_t i = 5; i < 64; ++i)
        s = uint8_t(s + r[i]);
    r[4] = s;
    return r;
}

TEST(SennicCommandReport, ReplyChecks)
{
    auto good = reply(0x10, {0, 0x62});
    auto spoilt = good;
    // A change in the very last byte shows that the sum covers the whole report: it becomes 0xA2
    // while byte 4 still says 0x62.
    spoilt[63] ^= 0x40;
    auto wrongId = good;
    wrongId[0] = 3;
    // Bytes 2 and 3 separate the two checks. The pair 1 and 0x11 passes both, whereas 0x3F with
    // 0x11, or two zeros, passes only the plain one.
    auto sensor = reply(0x46, {1, 2, 3}, 0x3F, 0x11);
    auto calibration = reply(0x31, {0x18}, 0, 0);   // the updater takes it without bytes 2 and 3
    // 59 times 255 is 15045, of which 197 remains in 8 bits.
    auto wrapsAround = reply(0x40, std::vector<uint8_t>(59, 0xFF));   // the sum keeps 8 bits
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        size_t length;
        bool valid, strict;
    } cases[] = {
        {"identity", good, 64, true, true},
        {"checksum off", spoilt, 64, false, false},
        {"report 3", wrongId, 64, false, false},
        {"sensor packet", sensor, 64, true, false},
        {"bytes 2 and 3 zero", calibration, 64, true, false},
        {"sum wraps", wrapsAround, 64, true, true},
        {"short reply", std::vector<uint8_t>(good.begin(), good.begin() + 20), 20, false, false},
        {"one byte short", std::vector<uint8_t>(good.begin(), good.begin() + 63), 63, false, false},
        {"empty", {}, 0, false, false},
    };
    for (const Case& c : cases) {
        // Exactly the bytes given, so a read past the end shows under the sanitizers.
        std::vector<uint8_t> exact(c.bytes.begin(), c.bytes.begin() + c.length);
        EXPECT_EQ(sennic::replyValid(exact.data(), exact.size()), c.valid) << c.name;
        EXPECT_EQ(sennic::replyValidStrict(exact.data(), exact.size()), c.strict) << c.name;
    }
    // A null pointer must be refused even when the length claims a full report.
    EXPECT_FALSE(sennic::replyValid(nullptr, 64));
}

TEST(SennicCommandReport, CalibrationBytesAreTakenOnlyFromArea24AtOffset0WithThePrefix)
{
    std::vector<uint8_t> data = unhex("000000" "99fcfc");
    for (int i = 0; i < 36; ++i)
        data.push_back(uint8_t(0xA0 + i));
    // Puts the six header bytes before the data: area, offset and the length 40, each low byte
    // first. With the 42 data bytes that makes 48, within the 59 that reply() can take.
    auto fields = [&](uint16_t area, uint16_t offset, const std::vector<uint8_t>& d) {
        std::vector<uint8_t> f = {uint8_t(area), uint8_t(area >> 8), uint8_t(offset), uint8_t(offset >> 8), 40, 0};
        f.insert(f.end(), d.begin(), d.end());
        return f;
    };
    auto badPrefix = data;
    badPrefix[4] = 0xFD;
    struct Case {
        const char* name;
        std::vector<uint8_t> reply;
        bool taken;
    } cases[] = {
        {"area 24", reply(0x31, fields(24, 0, data)), true},
        {"area 23", reply(0x31, fields(23, 0, data)), false},
        {"offset 1", reply(0x31, fields(24, 1, data)), false},
        {"prefix spoilt", reply(0x31, fields(24, 0, badPrefix)), false},
    };
    for (const Case& c : cases) {
        uint8_t out[36] = {};
        EXPECT_EQ(sennic::calibrationFromReply(c.reply.data(), c.reply.size(), out), c.taken) << c.name;
        if (c.taken) {
            // The six prefix bytes are checked but not handed out; the caller gets the 36 after
            // them.
            EXPECT_EQ(std::vector<uint8_t>(out, out + 36), std::vector<uint8_t>(data.begin() + 6, data.end()));
        }
    }
}

// A piece is an offset and a length. An exact multiple of 53 leaves no empty piece at the end, and
// a length of zero gives no pieces; the layout area ends with 318 + 19 = 337.
TEST(SennicCommandReport, AreasTravelInPiecesOf53)
{
    using P = sennic::Piece;
    struct Case {
        size_t length;
        std::vector<P> pieces;
    } cases[] = {
        {sennic::kSpecificAreaSize, {{0, 41}}},
        {sennic::kHardwareAreaSize, {{0, 53}, {53, 11}}},
        {sennic::kLayoutAreaSize, {{0, 53}, {53, 53}, {106, 53}, {159, 53}, {212, 53}, {265, 53}, {318, 19}}},
        {53, {{0, 53}}},
        {0, {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(sennic::pieces(c.length), c.pieces) << c.length;
    // The 22nd piece starts at 21 * 53 = 1113, the offset used in the hotkey write above.
    EXPECT_EQ(sennic::pieces(sennic::kHotkeyAreaSize).size(), 22u);
}

// Vendor and product numbers are in two separate arrays and belong together only by index, so an
// entry has to be added or moved in both at the same place.
TEST(SennicCommandReport, IdTablesAreIndexAligned)
{
    const std::pair<unsigned, unsigned> expected[] = {{0x0D48, 0x000E}, {0x0D48, 0x000F}, {0x0D48, 0x0010},
                                                      {0x2309, 0x1005}};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(sennic::SennicVendorID[i], expected[i].first);
        EXPECT_EQ(sennic::SennicProductID[i], expected[i].second);
    }
}

} // namespace
