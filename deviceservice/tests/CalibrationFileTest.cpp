#include "Calibration.h"
#include "CalibrationFile.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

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
    EXPECT_EQ(ParseCalibrationFile(nullptr, 400).kind, K::TooShort);
}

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
    std::memcpy(b.data() + 164, "\x2A\x00\x00\x00", 4);
    _CALIB_DATA d;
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
    EXPECT_GT(mapped, 21 * 21 / 2);
}

} // namespace
