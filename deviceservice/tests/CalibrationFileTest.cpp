/*
 * Checks how calibration files are classified, widened and read from disk. The classifying tests
 * build byte buffers in memory and compare kind, grid size and region pointer. The widening tests
 * turn 168-byte files of 32-bit values into full records and compare their calibration with that
 * of the 336-byte form. The last test makes real directory entries and checks that only regular
 * files are read and that the read never blocks.
 */
#include "Calibration.h"
#include "CalibrationFile.h"

#include "TestPeers.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <future>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

// Makes a grid file: the five letters, columns, rows, then filler. The header is written without a
// check, so length must be at least 7.
Bytes quads(unsigned char columns, unsigned char rows, size_t length)
{
    Bytes b(length, 0xA5);
    std::memcpy(b.data(), "QUADS", 5);
    b[5] = columns;
    b[6] = rows;
    return b;
}

TEST(CalibrationFile, ClassifiesByContentAndLength)
{
    using K = CalibrationFileKind;
    struct Case {
        const char* what;
        Bytes bytes;
        CalibrationFileKind kind;
    };
    // A grid is valid only at exactly 7 + columns * rows * 184 bytes: 3x3 gives 7 + 9 * 184 =
    // 1663, so 1662 and 1664 are corrupt. 10x10 has a matching length and is still refused, while
    // 9x9 passes. The QUADS letters outrank the length: 336 bytes with them are a corrupt grid,
    // not a whole-screen record.
    const Case cases[] = {
        {"empty", {}, K::TooShort},
        {"10 bytes", Bytes(10, 0), K::TooShort},
        {"QUADS header only", quads(0, 0, 7), K::TooShort},
        {"11 bytes", Bytes(11, 0), K::Corrupt},
        {"168 bytes", Bytes(168, 0), K::Whole168},
        {"336 bytes", Bytes(336, 0), K::Whole336},
        {"167 bytes", Bytes(167, 0), K::Corrupt},
        {"169 bytes", Bytes(169, 0), K::Corrupt},
        {"335 bytes", Bytes(335, 0), K::Corrupt},
        {"337 bytes", Bytes(337, 0), K::Corrupt},
        {"QUADX, 336 bytes", [] { Bytes b = quads(1, 1, 336); b[4] = 'X'; return b; }(), K::Whole336},
        {"QUADS 1x1", quads(1, 1, 191), K::Grid},
        {"QUADS 3x3", quads(3, 3, 1663), K::Grid},
        {"QUADS 3x3 + 1", quads(3, 3, 1664), K::Corrupt},
        {"QUADS 3x3 - 1", quads(3, 3, 1662), K::Corrupt},
        {"QUADS 9x9", quads(9, 9, 7 + 81 * 184), K::Grid},
        {"QUADS 0x3", quads(0, 3, 191), K::Corrupt},
        {"QUADS 3x0", quads(3, 0, 191), K::Corrupt},
        {"QUADS 10x10", quads(10, 10, 7 + 100 * 184), K::Corrupt},
        {"QUADS 255x255", quads(255, 255, 7 + 65025 * 184), K::Corrupt},
        {"QUADS, 336 bytes", quads(1, 1, 336), K::Corrupt},
    };
    for (const Case& t : cases) {
        const CalibrationFile f = ParseCalibrationFile(t.bytes.data(), t.bytes.size());
        EXPECT_EQ(f.kind, t.kind) << t.what;
        if (f.kind != K::Grid) {
            EXPECT_EQ(f.regions, nullptr) << t.what;
        }
    }
    // A null pointer counts as too short whatever length comes with it.
    EXPECT_EQ(ParseCalibrationFile(nullptr, 400).kind, K::TooShort);
}

// The regions are not copied: the pointer leads into the caller's buffer, just past the 7-byte
// header, so the buffer must outlive the result.
TEST(CalibrationFile, GridPointsAtItsRegions)
{
    const Bytes b = quads(3, 2, 7 + 6 * 184);
    const CalibrationFile f = ParseCalibrationFile(b.data(), b.size());
    ASSERT_EQ(f.kind, CalibrationFileKind::Grid);
    EXPECT_EQ(f.columns, 3);
    EXPECT_EQ(f.rows, 2);
    EXPECT_EQ(f.regionCount, 6u);
    EXPECT_EQ(f.regions, b.data() + 7);
}

// Values as the "\CALIB" block carries them: the low 32 bits, little-endian.
Bytes block32(const _CALIB_DATA& d)
{
    Bytes b;
    for (int i = 0; i < 42; ++i) {
        // The cast drops the upper half: both -8 and 0xFFFFFFF8 become F8 FF FF FF. 42 values of 4
        // bytes give the 168-byte form.
        const auto v = static_cast<uint32_t>(nuvra::calibValues(d)[i]);
        for (int k = 0; k < 4; ++k)
            b.push_back(static_cast<unsigned char>(v >> (8 * k)));
    }
    return b;
}

TEST(CalibrationFile, WidensLittleEndianSigned32BitValues)
{
    Bytes b(168, 0);
    const unsigned char head[] = {0x01, 0x02, 0x03, 0x04, 0xF8, 0xFF, 0xFF, 0xFF,
                                  0xFF, 0xFF, 0xFF, 0x7F, 0x00, 0x00, 0x00, 0x80};
    std::memcpy(b.data(), head, sizeof head);
    // Offset 164 is 41 * 4, the last of the 42 values, so the whole length is covered.
    std::memcpy(b.data() + 164, "\x2A\x00\x00\x00", 4);
    _CALIB_DATA d;
    // Non-zero filler exposes an upper half that widening leaves unwritten; v[4] would then not
    // read 0.
    std::memset(&d, 0x55, sizeof d);
    WidenCalib32(b.data(), &d);
    const int64_t* v = nuvra::calibValues(d);
    EXPECT_EQ(v[0], 0x04030201);
    EXPECT_EQ(v[1], -8);
    EXPECT_EQ(v[2], 0x7FFFFFFF);
    EXPECT_EQ(v[3], -int64_t{0x80000000});
    EXPECT_EQ(v[4], 0);
    EXPECT_EQ(v[41], 42);
}

TEST(CalibrationFile, WholeScreenFilesOfBothSizesCalibrateIdentically)
{
    const _CALIB_DATA record = DefaultCalibData();
    Bytes file64(sizeof record);
    std::memcpy(file64.data(), &record, sizeof record);
    const Bytes file32 = block32(record);
    ASSERT_EQ(ParseCalibrationFile(file64.data(), file64.size()).kind, CalibrationFileKind::Whole336);
    ASSERT_EQ(ParseCalibrationFile(file32.data(), file32.size()).kind, CalibrationFileKind::Whole168);

    // The records may differ in their upper halves, since widening sign-extends what the 64-bit
    // form may hold as unsigned; the mapped points must still agree.
    _CALIB_DATA a, b;
    std::memcpy(&a, file64.data(), sizeof a);
    WidenCalib32(file32.data(), &b);
    int mapped = 0;
    for (unsigned short x = 0; x <= 13000; x += 650)
        for (unsigned short y = 0; y <= 9000; y += 450) {
            unsigned short ax = 0, ay = 0, bx = 0, by = 0;
            const bool okA = Calibrate(x, y, &ax, &ay, &a, false);
            const bool okB = Calibrate(x, y, &bx, &by, &b, false);
            EXPECT_TRUE(okA == okB && ax == bx && ay == by) << x << "," << y;
            mapped += okA;
        }
    // 21 steps on each axis give 441 points. More than 220 must map, or the comparison could pass
    // on failures alone.
    EXPECT_GT(mapped, 21 * 21 / 2);
}

TEST(CalibrationFile, OnlyRegularFilesAreRead)
{
    TempDir dir;
    const std::string regular = dir.path() + "/regular", fifo = dir.path() + "/fifo", link = dir.path() + "/link",
                      directory = dir.path() + "/directory", missing = dir.path() + "/missing",
                      large = dir.path() + "/large";
    { std::ofstream(regular, std::ios::binary) << std::string(168, 'c'); }
    { std::ofstream(large, std::ios::binary) << std::string(100000, 'l'); }
    ASSERT_EQ(mkfifo(fifo.c_str(), 0666), 0);
    // The link leads to a readable regular file, so a refusal can only be due to the link itself.
    ASSERT_EQ(symlink(regular.c_str(), link.c_str()), 0);
    ASSERT_EQ(mkdir(directory.c_str(), 0755), 0);

    struct Case { const std::string& path; bool present; int error; size_t size; };
    // The size is a lower bound for the content read with a limit of 1000 bytes; the check below
    // allows up to 4096 bytes more.
    const Case cases[] = {
        {regular, true, 0, 168},
        {large, true, 0, 1001},   // stops past the limit: too long for any valid file
        {fifo, false, ENOENT, 0},
        {link, false, ENOENT, 0},
        {directory, false, ENOENT, 0},
        {missing, false, ENOENT, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(CalibrationFilePresent(c.path.c_str()), c.present);
        // Starts non-empty, so that a failed read has to clear it.
        std::vector<unsigned char> content(5, 'x');
        // Opening a FIFO for reading can wait for a writer without end, so the read runs on its
        // own thread under a time limit.
        auto read = std::async(std::launch::async, [&] { return ReadCalibrationFile(c.path.c_str(), 1000, &content); });
        if (read.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
            ADD_FAILURE() << "the read blocks";
            // The future's destructor waits for the task, so without this the test would hang at
            // continue. With no reader the non-blocking open fails at once.
            close(open(c.path.c_str(), O_WRONLY | O_NONBLOCK));   // lets a reader stuck on the FIFO go
            continue;
        }
        EXPECT_EQ(read.get(), c.error);
        if (c.error == 0) {
            EXPECT_GE(content.size(), c.size);
            EXPECT_LE(content.size(), c.size + 4096);
        } else {
            EXPECT_TRUE(content.empty());
        }
    }
}

} // namespace
