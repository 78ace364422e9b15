/*
 * Checks the functions that build and decode the 64-byte reports of a gesture board. A received
 * report is first classified by its marker bytes and length; only then do its contents make sense
 * to the decoders for contacts, mode letters and the two kinds of geometry. The tests build byte
 * arrays by offset and aim at the limits: counts too large, text ending at the last byte, and
 * sizes of zero. Decoders that refuse their input must leave the caller's output as it was.
 */
#include "GestureBoardReport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace gestureboard;

namespace {

std::vector<uint8_t> report(std::initializer_list<std::pair<int, uint8_t>> bytes)
{
    // The rest stays zero, so a row shows just the bytes that matter to it.
    std::vector<uint8_t> r(64, 0);
    r[0] = 0xA3;
    for (auto [at, v] : bytes)
        r[size_t(at)] = v;
    return r;
}

TEST(GestureBoardReport, CommandReports)
{
    auto r = commandReport(Release);
    std::vector<uint8_t> expected(64, 0);
    expected[0] = 0xA3, expected[1] = 0x55, expected[2] = 0xF0, expected[3] = 0xFF;
    EXPECT_EQ(std::vector<uint8_t>(r.begin(), r.end()), expected);
}

TEST(GestureBoardReport, Classification)
{
    // Valid as a one-contact report except for its first byte, so that byte alone must cause the
    // refusal.
    auto other = report({{61, 1}});
    other[0] = 0xA2;
    // Ten contacts of six bytes fill bytes 1 to 60, and byte 61 holds their number. An eleventh
    // would reach into the number itself, so counts above 10 are ignored, as are reports with byte
    // 62 or 63 set or with fewer than 64 bytes.
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        size_t length;
        ReportKind kind;
    } cases[] = {
        {"information", report({{1, 2}}), 64, ReportKind::Information},
        {"one contact", report({{61, 1}}), 64, ReportKind::Contacts},
        {"ten contacts", report({{61, 10}}), 64, ReportKind::Contacts},
        {"eleven contacts", report({{61, 11}}), 64, ReportKind::Ignored},
        {"255 contacts", report({{61, 255}}), 64, ReportKind::Ignored},
        {"no contacts", report({}), 64, ReportKind::Ignored},
        {"byte 62 set", report({{61, 2}, {62, 1}}), 64, ReportKind::Ignored},
        {"byte 63 set", report({{61, 2}, {63, 1}}), 64, ReportKind::Ignored},
        {"another first byte", other, 64, ReportKind::Ignored},
        {"short", report({{61, 1}}), 63, ReportKind::Ignored},
    };
    for (const Case& c : cases)
        EXPECT_EQ(classify(c.bytes.data(), c.length), c.kind) << c.name;
}

TEST(GestureBoardReport, ModeLetters)
{
    auto text = [](size_t at, const std::string& s) {
        std::vector<uint8_t> r(64, 0);
        std::copy(s.begin(), s.end(), r.begin() + at);
        return r;
    };
    // 9 is neither of the two modes; finding it unchanged shows that a failed search does not
    // write the output.
    struct Case {
        const char* name;
        std::vector<uint8_t> reply;
        bool found;
        int mode;
    } cases[] = {
        {"underscore even, N", text(4, "_N"), true, 1},
        {"underscore odd, n", text(5, "_n"), true, 1},
        {"underscore even, m", text(10, "_m"), true, 0},
        {"underscore odd, M", text(7, "_M"), true, 0},
        {"no underscore", text(4, "MN"), false, 9},
        {"underscore then another letter", text(4, "_X"), false, 9},
        {"underscore at 63", text(63, "_"), false, 9},
        {"the first match wins", text(2, "_N_M"), true, 1},
    };
    for (const Case& c : cases) {
        int mode = 9;
        EXPECT_EQ(modeOf(c.reply.data(), c.reply.size(), &mode), c.found) << c.name;
        EXPECT_EQ(mode, c.mode) << c.name;
    }
    // The underscore is the last byte within the given length of 63, so its letter would lie
    // outside, although the vector has one more byte.
    std::vector<uint8_t> edge = text(62, "_");
    int mode = 9;
    EXPECT_FALSE(modeOf(edge.data(), 63, &mode));   // never past the end
}

TEST(GestureBoardReport, QbtBlocksAreBounded)
{
    // Byte 4 is the number of segments, byte 6 how many of them are vertical, and the counts start
    // at byte 9. A block of 22 bytes therefore has room for 13 counts.
    auto block = [](int n, int ny, std::vector<uint8_t> counts) {
        std::vector<uint8_t> b(22, 0);
        b[4] = uint8_t(n), b[6] = uint8_t(ny);
        for (size_t i = 0; i < counts.size() && 9 + i < 22; ++i)
            b[9 + i] = counts[i];
        return b;
    };
    // The vertical segments come first. For 5 segments with 2 vertical, y is 10 + 20 = 30 and x is
    // 30 + 40 + 50 = 120. Numbers that are too large are cut: 200 segments to 13, and 9 vertical
    // ones to the 2 segments there are.
    struct Case {
        const char* name;
        std::vector<uint8_t> block;
        int x, y, segments, vertical;
    } cases[] = {
        {"5 segments, 2 vertical", block(5, 2, {10, 20, 30, 40, 50}), 120, 30, 5, 2},
        {"all vertical", block(2, 2, {7, 8}), 0, 15, 2, 2},
        {"more vertical than segments", block(2, 9, {7, 8, 9}), 0, 15, 2, 2},
        {"more than 13 segments", block(200, 3, std::vector<uint8_t>(13, 1)), 10, 3, 13, 3},
        {"empty", block(0, 0, {}), 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        QbtGeometry g = qbtGeometry(c.block.data());
        EXPECT_EQ(g.x_light_num, c.x) << c.name;
        EXPECT_EQ(g.y_light_num, c.y) << c.name;
        EXPECT_EQ(g.segments, c.segments) << c.name;
        EXPECT_EQ(g.verticalSegments, c.vertical) << c.name;
    }
}

TEST(GestureBoardReport, CorvelGeometryWithAZeroIsNotTaken)
{
    // Four 16-bit values, low byte first: 0x0640 is 1600 and 0x03B0 is 944.
    const uint8_t good[8] = {0x40, 0x06, 0xB0, 0x03, 0xFF, 0x7F, 0xFF, 0x7F};
    CorvelGeometry g;
    ASSERT_TRUE(corvelGeometry(good, &g));
    EXPECT_EQ(g.width_mm, 1600);
    EXPECT_EQ(g.height_mm, 944);
    EXPECT_EQ(g.maxXcord, 0x7FFF);
    // Sets one of the four values to zero at a time; a single zero makes the whole geometry
    // unusable.
    for (int zero = 0; zero < 4; ++zero) {
        uint8_t bad[8];
        std::copy(good, good + 8, bad);
        bad[2 * zero] = bad[2 * zero + 1] = 0;
        CorvelGeometry kept{1, 2, 3, 4};
        EXPECT_FALSE(corvelGeometry(bad, &kept)) << zero;
        EXPECT_EQ(kept.width_mm, 1) << zero;
    }
}

TEST(GestureBoardReport, ContactsAreReadFromTheirSixBytes)
{
    // The second contact starts at byte 7, six after the first; its coordinates are left at zero.
    auto r = report({{1, 7}, {2, 3}, {3, 0x34}, {4, 0x12}, {5, 0x78}, {6, 0x56}, {7, 6}, {8, 9}, {61, 2}});
    auto list = contacts(r.data());
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].status, 7);
    EXPECT_EQ(list[0].id, 3);
    EXPECT_EQ(list[0].x, 0x1234);
    EXPECT_EQ(list[0].y, 0x5678);
    EXPECT_EQ(list[1].status, 6);
    EXPECT_EQ(list[1].id, 9);
}

} // namespace
