// The chunk assembler and the report reader over bytes.
#include "SensorChunkAssembler.h"
#include "SensorReportBuilder.h"

#include <gtest/gtest.h>

using sensortest::chunks;
using sensortest::frame;
using sensortest::side;

namespace {

SensorChunkAssembler::Result feed(SensorChunkAssembler& a, const std::vector<uint8_t>& report)
{
    return a.add(report.data(), report.size());
}

// Sides with adjoining sensor ranges: 0 to 59, 60 to 119, 120 to 209 and 210 to 299. The last one
// has an empty list.
std::vector<uint8_t> someFrame()
{
    return frame(side(0, 60, {5, 6, 30}), side(60, 60, {70}), side(120, 90, {125, 200}), side(210, 90, {}));
}

} // namespace

TEST(SensorChunkAssembler, WholeReportInOrderIsCompleteAtTheLastChunkOnly)
{
    const std::vector<uint8_t> f = someFrame();
    const auto c = chunks(f);
    // Four blocks of 1007 bytes make 4028. A 64-byte input report has 5 header bytes and carries
    // 59 of them, so 68 chunks hold 4012 and the 69th the remaining 16.
    ASSERT_EQ(c.size(), 69u);
    SensorChunkAssembler a;
    for (size_t i = 0; i + 1 < c.size(); ++i)
        ASSERT_EQ(feed(a, c[i]), SensorChunkAssembler::Stored) << i;
    EXPECT_EQ(feed(a, c.back()), SensorChunkAssembler::Complete);
    // Completion puts the index back to 0, which lets the next report follow without a restart()
    // call.
    EXPECT_EQ(a.chunkIndex(), 0u);
    EXPECT_TRUE(std::equal(f.begin(), f.end(), a.report().bytes.begin()));

    // A second report is assembled into the same buffer.
    const std::vector<uint8_t> g = frame(side(0, 60, {}), side(0, 60, {}), side(0, 90, {}), side(0, 90, {}));
    const auto d = chunks(g);
    for (size_t i = 0; i + 1 < d.size(); ++i)
        ASSERT_EQ(feed(a, d[i]), SensorChunkAssembler::Stored) << i;
    EXPECT_EQ(feed(a, d.back()), SensorChunkAssembler::Complete);
    EXPECT_TRUE(std::equal(g.begin(), g.end(), a.report().bytes.begin()));
}

TEST(SensorChunkAssembler, AssemblyRules)
{
    const auto c = chunks(someFrame());
    // Changes one byte in a copy of chunk i, so the good chunks stay usable for the other cases.
    auto with = [&](size_t i, size_t at, uint8_t value) {
        std::vector<uint8_t> p = c[i];
        p[at] = value;
        return p;
    };
    struct Case {
        const char* name;
        unsigned before;                 // chunks fed first, in order
        std::vector<uint8_t> report;
        size_t length;                   // bytes handed over (SIZE_MAX: all)
        SensorChunkAssembler::Result result;
        // Tells two kinds of Ignored apart: a report that is too short or has a wrong id, code or
        // kind leaves the index alone, while a chunk out of turn sets it back to 0.
        unsigned indexAfter;
    };
    const size_t all = SIZE_MAX;
    // The last two cases belong together: completion needs both the 69th chunk and the mark 12.
    // 0xCD has 12 in its upper four bits and 0xBD has 11, so 0xCD at chunk 40 and 0xBD at chunk 68
    // are merely stored.
    const Case cases[] = {
        {"first chunk", 0, c[0], all, SensorChunkAssembler::Stored, 1},
        {"empty", 0, c[0], 0, SensorChunkAssembler::Ignored, 0},
        {"under five bytes", 3, c[3], 4, SensorChunkAssembler::Ignored, 3},
        {"five bytes: header only", 3, c[3], 5, SensorChunkAssembler::Stored, 4},
        {"first chunk without its kind byte", 0, c[0], 5, SensorChunkAssembler::Ignored, 0},
        {"other report id", 2, with(2, 0, 1), all, SensorChunkAssembler::Ignored, 2},
        {"other code", 2, with(2, 1, 0x33), all, SensorChunkAssembler::Ignored, 2},
        {"byte 3 not 0x11", 2, with(2, 3, 0x01), all, SensorChunkAssembler::Ignored, 2},
        {"kind byte 4 in chunk 0", 0, with(0, 5, 4), all, SensorChunkAssembler::Ignored, 0},
        {"kind byte 3 in chunk 0", 0, with(0, 5, 3), all, SensorChunkAssembler::Stored, 1},
        {"chunk 5 where 4 is due", 4, c[5], all, SensorChunkAssembler::Ignored, 0},
        {"repeated chunk", 4, c[3], all, SensorChunkAssembler::Ignored, 0},
        {"chunk 3 marked last", 3, with(3, 2, 0x3D), all, SensorChunkAssembler::Ignored, 0},
        {"from chunk 14 the number is not tested", 14, with(14, 2, 0x7F), all, SensorChunkAssembler::Stored, 15},
        {"last chunk without 12", 68, with(68, 2, 0xBD), all, SensorChunkAssembler::Stored, 69},
        {"last mark too early", 40, with(40, 2, 0xCD), all, SensorChunkAssembler::Stored, 41},
    };
    for (const Case& k : cases) {
        // A fresh assembler for each case, so no index carries over from the case before.
        SensorChunkAssembler a;
        for (unsigned i = 0; i < k.before; ++i)
            ASSERT_EQ(feed(a, c[i]), SensorChunkAssembler::Stored) << k.name << " " << i;
        // Cuts SIZE_MAX down to the report's real size; smaller lengths hand over only the front
        // of the report.
        const size_t n = std::min(k.length, k.report.size());
        EXPECT_EQ(a.add(k.report.data(), n), k.result) << k.name;
        EXPECT_EQ(a.chunkIndex(), k.indexAfter) << k.name;
    }
}

TEST(SensorChunkAssembler, SeventiethChunkRestartsAndIsDropped)
{
    auto c = chunks(someFrame());
    c.back()[2] = 0xBD;   // not marked with 12: no end
    SensorChunkAssembler a;
    for (const auto& p : c)
        ASSERT_EQ(feed(a, p), SensorChunkAssembler::Stored);
    ASSERT_EQ(a.chunkIndex(), 69u);
    const auto before = a.report().bytes;
    // Dropped although it is a valid first chunk: with the index at 69 it only causes the restart,
    // and the buffer keeps its bytes.
    EXPECT_EQ(feed(a, c[0]), SensorChunkAssembler::Ignored);
    EXPECT_EQ(a.chunkIndex(), 0u);
    EXPECT_EQ(a.report().bytes, before);
}

TEST(SensorChunkAssembler, CutChunksCopyOnlyWhatTheyCarryAndTheLastOnlyTheReportsEnd)
{
    std::vector<uint8_t> f(sensors::kReportSize, 0xAA);
    // This byte lands at position 5 of chunk 0, where the kind is checked, so it needs an accepted
    // value instead of the filler.
    f[0] = 1;
    auto c = chunks(f);
    for (auto& p : c)
        p.resize(64, 0x55);   // the last chunk's tail beyond the report
    SensorChunkAssembler a;
    for (size_t i = 0; i < c.size(); ++i) {
        // Chunk 7 starts at 7 * 59 = 413, so its 10 bytes fill 413 to 422 and byte 423 keeps the
        // zero of the fresh buffer.
        const size_t n = i == 7 ? 5 + 10 : c[i].size();   // chunk 7 carries only 10 bytes
        a.add(c[i].data(), n);
    }
    const auto& r = a.report().bytes;
    EXPECT_EQ(r[7 * 59 + 9], 0xAA);
    EXPECT_EQ(r[7 * 59 + 10], 0x00) << "no bytes beyond the report's length are copied";
    EXPECT_EQ(r[sensors::kReportSize - 1], 0xAA);
}

TEST(SensorReport, CountedEntriesOrientationAndLimits)
{
    // Entries at first + 1 and first + count - 2 are never counted; k = 2 and k = count - 3 are.
    sensors::SensorReport r;
    // Left starts at 100 with 40 sensors, so 102 and 137 give the outermost counted indices 2 and
    // 37, and 120 listed twice counts twice. Up starts at 10: 9 lies before its first sensor and
    // 5000 far past its last, so both are left out.
    const auto f = frame(side(100, 40, {101, 102, 137, 138, 120, 120}), side(0, 4, {0, 1, 2, 3}),
                         side(10, 60, {9, 12, 67, 68, 5000}), side(0, 60, {}));
    std::copy(f.begin(), f.end(), r.bytes.begin());
    EXPECT_EQ(r.side(sensors::Left).countedIndices(), (std::vector<int>{2, 37, 20, 20}));
    EXPECT_TRUE(r.side(sensors::Right).countedIndices().empty()) << "four sensors or fewer count nothing";
    EXPECT_EQ(r.side(sensors::Up).countedIndices(), (std::vector<int>{2, 57}));
    // Four from the left, none from the right and two from the top.
    EXPECT_EQ(r.total(), 6);
    EXPECT_TRUE(r.landscape());

    // Overwrites the bytes of the same object: the results must follow the current bytes, not the
    // earlier reading.
    const auto g = frame(side(0, 60, {}), side(0, 60, {}), side(0, 60, {}), side(0, 60, {}));
    std::copy(g.begin(), g.end(), r.bytes.begin());
    EXPECT_FALSE(r.landscape()) << "equal counts: portrait";
    EXPECT_EQ(r.total(), 0);
}

TEST(SensorReport, DamagedCountAboveFiveHundredReadsOnlyTheBlocksList)
{
    std::vector<uint16_t> many;
    // Values 2 to 101 all lie in the counted range of a 200-sensor side, 2 to 197, so each of the
    // 500 entries adds to the total.
    for (int i = 0; i < 500; ++i)
        many.push_back(uint16_t(2 + i % 100));
    auto f = frame(side(0, 200, many, 60000), side(0, 200, {}), side(0, 300, {}), side(0, 300, {}));
    sensors::SensorReport r;
    std::copy(f.begin(), f.end(), r.bytes.begin());
    const sensors::SideBlock left = r.side(sensors::Left);
    // The header value is kept as sent; only the list is limited. 500 entries of two bytes after
    // the 7 header bytes fill the 1007-byte block exactly, so one more would come from the right
    // side's header.
    EXPECT_EQ(left.damaged, 60000);
    EXPECT_EQ(left.entries.size(), 500u);
    EXPECT_EQ(r.total(), 500);
    EXPECT_EQ(r.side(sensors::Right).count, 200) << "the next block is not read as the list";
}
