// The pen calibration solver: its rounding, tie and NaN rules, and the
// records it reports unusable.
#include "CalibrationSolver.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

using namespace pencal;

namespace {

// Captures that are the targets' affine image: raw = origin + scale * pixel.
void parallelogram(int width, int height, double points[4][2])
{
    const int ix = targetInset(width), iy = targetInset(height);
    const double tx[4] = {double(ix), double(width - ix), double(ix), double(width - ix)};
    const double ty[4] = {double(iy), double(iy), double(height - iy), double(height - iy)};
    for (int c = 0; c < 4; ++c) {
        points[c][0] = 500 + 5.0 * tx[c] + 0.3 * ty[c];
        points[c][1] = 800 + 0.2 * tx[c] + 7.0 * ty[c];
    }
}

// Every slot gets its own value, so a stray write or a shifted copy shows up in the tests that
// expect parts of the record to stay as they were.
_CALIB_DATA filled(int64_t value)
{
    _CALIB_DATA d;
    int64_t* v = nuvra::calibValues(d);
    for (int i = 0; i < 42; ++i)
        v[i] = value + i;
    return d;
}

} // namespace

TEST(CalibrationSolver, IfmaxradixTable)
{
    // From 1 upwards the radix is 29 minus the whole part of log2(x): 1023 gives 29 - 9 = 20 and
    // 1024 gives 19. Smaller, negative and NaN inputs get 29. For 1e12 the result would be 29 - 39
    // = -10, which is reported as -1.
    const struct {
        double x;
        int radix;
    } cases[] = {{0, 29}, {0.5, 29}, {1, 29}, {1.9, 29}, {2, 28}, {3, 28}, {4, 27}, {1023, 20},
                 {1024, 19}, {1080, 19}, {1920, 19}, {2560, 18}, {4096, 17}, {9774, 16}, {12000, 16},
                 {32767, 15}, {65535, 14}, {-5, 29}, {NAN, 29}, {1e12, -1}};
    for (const auto& c : cases)
        EXPECT_EQ(ifmaxradix(c.x), c.radix) << c.x;
}

TEST(CalibrationSolver, MatrixRoundingLeavesExactHalvesTruncated)
{
    // Rounding goes to the nearest integer, but an exact half goes towards zero: 1.6 gives 2, 1.5
    // gives 1 and -1.5 gives -1. A call such as lround would break the half cases.
    const struct {
        double scaled;
        long long stored;
    } cases[] = {{1.6, 2}, {-1.6, -2}, {1.5, 1}, {-1.5, -1}, {1.4, 1}, {-0.4, 0}, {0.6, 1}, {1e6 + 0.5, 1000000}};
    // ldexp changes the exponent alone, so scaling by 2^29 inside the call brings back exactly the
    // listed value and the halves stay exact.
    for (const auto& c : cases)
        EXPECT_EQ(roundToRadix(std::ldexp(c.scaled, -29), 29), c.stored) << c.scaled;
}

TEST(CalibrationSolver, BoxIsTruncatedAndRadicesFollowTheMagnitudes)
{
    double s[4][4] = {{2.5, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
    // The box takes the smallest and largest x and y. The NaN in the last corner is passed over,
    // so 20000.2 remains the largest x.
    const double corners[4][4] = {{9999.999999999998, -3.7, 1, 1}, {20000.2, -3.7, 1, 1},
                                  {9999.999999999998, 11000.9, 1, 1}, {NAN, 11000.9, 1, 1}};
    const double size[2] = {1920, 1080};
    _CALIB_DATA d = filled(7);
    ASSERT_TRUE(overconv(&d, s, corners, size));
    EXPECT_EQ(d.bbox[0], 9999);
    // Truncation goes towards zero, so -3.7 becomes -3 and not -4.
    EXPECT_EQ(d.bbox[1], -3);
    EXPECT_EQ(d.bbox[2], 20000);
    EXPECT_EQ(d.bbox[3], 11000);
    // The largest box magnitude is 20000, between 2^14 and 2^15, hence 29 - 14 = 15.
    EXPECT_EQ(d.bboxradix, 15);
    EXPECT_EQ(d.matrixradix, 28);   // magnitude 2.5
    EXPECT_EQ(d.matrix[0], roundToRadix(2.5, 28));
    EXPECT_EQ(d.clipepsilon, 0);
    EXPECT_EQ(d.viewport[0], 0);
    EXPECT_EQ(d.viewport[1], 0);
    EXPECT_EQ(d.viewport[2], 1920);
    EXPECT_EQ(d.viewport[3], 1080);
    EXPECT_EQ(d.viewportradix, 19);
    // Beyond index 27 nothing is written.
    for (int i = 28; i < 42; ++i)
        EXPECT_EQ(nuvra::calibValues(d)[i], 7 + i);

    // A NaN in the matrix makes the record unusable, unlike the NaN corner accepted above.
    s[0][0] = NAN;
    EXPECT_FALSE(overconv(&d, s, corners, size));
    // The matrix is made valid again so that the next refusal can come from the corners alone:
    // 1e10 lies above 2^33, which leaves no radix of zero or more.
    s[0][0] = 1;
    const double far[4][4] = {{1e10, 0, 1, 1}, {0, 0, 1, 1}, {0, 0, 1, 1}, {0, 0, 1, 1}};
    EXPECT_FALSE(overconv(&d, s, far, size));
}

TEST(CalibrationSolver, MaxdistLowestIndexWinsATie)
{
    const double centre[2] = {0, 0};
    const double p[4][2] = {{1, 0}, {0, 2}, {-2, 0}, {0, 1}};
    double d[4];
    // The distances are squared: 1, 4, 4 and 1. Points 1 and 2 tie at 4 and the lower index is
    // returned.
    EXPECT_EQ(maxdist(d, centre, p), 1);
    EXPECT_DOUBLE_EQ(d[2], 4);
    const double nan[4][2] = {{NAN, 0}, {NAN, 0}, {0, 0}, {NAN, 0}};
    // Comparisons with NaN are false, so the answer stays at index 0 although point 2 is the one
    // with a finite distance.
    EXPECT_EQ(maxdist(d, centre, nan), 0);
}

TEST(CalibrationSolver, LudecompSolvesAndReportsAZeroRow)
{
    double a[4][4] = {{2, 1, 0, 0}, {1, 3, 1, 0}, {0, 1, 4, 1}, {0, 0, 1, 5}};
    // solve writes its answers over the right-hand sides, so untouched copies are kept to multiply
    // the result back.
    const double original[4][4] = {{2, 1, 0, 0}, {1, 3, 1, 0}, {0, 1, 4, 1}, {0, 0, 1, 5}};
    double b[4][4] = {{1, 2, 3, 4}, {0, 0, 0, 1}, {5, 0, 0, 0}, {1, 1, 1, 1}};
    const double rhs[4][4] = {{1, 2, 3, 4}, {0, 0, 0, 1}, {5, 0, 0, 0}, {1, 1, 1, 1}};
    ASSERT_TRUE(solve(a, b));
    // Each row of b is a separate right-hand side: row r holds the x for which the original matrix
    // times x gives row r of rhs.
    for (int r = 0; r < 4; ++r)
        for (int i = 0; i < 4; ++i) {
            double sum = 0;
            for (int j = 0; j < 4; ++j)
                sum += original[i][j] * b[r][j];
            EXPECT_NEAR(sum, rhs[r][i], 1e-12);
        }

    // The zero row comes second, so a decomposition that noticed it only on reaching that row
    // could already have changed the first. Matrix and index must come back untouched.
    double zero[4][4] = {{1, 2, 3, 4}, {0, 0, 0, 0}, {1, 0, 0, 0}, {0, 1, 0, 0}};
    double copy[4][4];
    std::memcpy(copy, zero, sizeof copy);
    int index[4] = {-7, -7, -7, -7};
    double parity = 0;
    EXPECT_EQ(ludecomp(zero, index, &parity), 0);
    EXPECT_EQ(std::memcmp(zero, copy, sizeof copy), 0);
    EXPECT_EQ(index[0], -7);
}

TEST(CalibrationSolver, PlaneGivesTheDeterminants)
{
    // The plane z = -1 through three points: 0*X + 0*Y + p2*Z + p3*W with p3 = p2.
    const double m[4][4] = {{-1, -1, -1, 1}, {1, -1, -1, 1}, {-1, 1, -1, 1}, {0, 0, 0, 0}};
    double p[4];
    ASSERT_TRUE(plane(p, m));
    EXPECT_NEAR(p[0], 0, 1e-12);
    EXPECT_NEAR(p[1], 0, 1e-12);
    // Without this check an all-zero result would pass. The plane's scale and sign are left open.
    EXPECT_NE(p[2], 0);
    EXPECT_NEAR(p[2], p[3], 1e-12);
}

TEST(CalibrationSolver, FullHdScreenParallelogram)
{
    double points[4][2];
    parallelogram(1920, 1080, points);
    _CALIB_DATA d = filled(100);
    ASSERT_TRUE(calibration(1920, 1080, points, &d));
    EXPECT_EQ(d.viewport[2], 1920);
    EXPECT_EQ(d.viewport[3], 1080);
    EXPECT_EQ(d.viewportradix, 19);
    EXPECT_EQ(d.clipepsilon, 0);
    EXPECT_LE(d.matrixradix, 29);
    for (int i = 28; i < 42; ++i)
        EXPECT_EQ(nuvra::calibValues(d)[i], 100 + i) << i;
    // Screen corners of the affine map: raw = origin + scale * pixel.
    EXPECT_NEAR(double(d.bbox[0]), 500, 1.5);
    EXPECT_NEAR(double(d.bbox[1]), 800, 1.5);
    EXPECT_NEAR(double(d.bbox[2]), 500 + 5.0 * 1920 + 0.3 * 1080, 1.5);
    EXPECT_NEAR(double(d.bbox[3]), 800 + 0.2 * 1920 + 7.0 * 1080, 1.5);
}

TEST(CalibrationSolver, TheDepthIterationStepsAreTheClosedForm)
{
    double m[4][4] = {};
    // Depths 1 and t on the first diagonal cross the axis at -2t / (1 + t).
    gencorners(0, 1.0, m);
    gencorners(3, 0.5, m);
    // With t = 0.5 this is -1 / 1.5, about -0.667.
    EXPECT_NEAR(axisCrossing(m, 0), -2 * 0.5 / 1.5, 1e-15);
    // Equal depths: the axis is crossed at that depth.
    gencorners(3, 1.0, m);
    EXPECT_DOUBLE_EQ(axisCrossing(m, 0), -1.0);
    // Entries 1 and 2 belong to the second diagonal. They are squared distances, so their ratio 1
    // / 9 gives b = 1 / 3.
    const double d[4] = {4, 1, 9, 1};
    ASSERT_TRUE(z2intersect(-0.8, 0, d, m));
    // Fixed point a = -w (1 + b) / (2b) with b = sqrt(d[1] / d[2]).
    const double b = 1.0 / 3.0, a = 0.8 * (1 + b) / (2 * b);
    EXPECT_NEAR(m[2][2], -a, 1e-9);
    EXPECT_NEAR(m[1][2], -a * b, 1e-9);
}

TEST(CalibrationSolver, UnusableCapturesLeaveTheRecordAlone)
{
    double good[4][2];
    parallelogram(1280, 1024, good);
    struct Case {
        const char* name;
        void (*change)(double p[4][2]);
        int width;
    };
    // Each entry spoils one thing in a good capture. Swapping corners 0 and 1 turns the diagonals
    // into sides, and the 1e-9 offset puts a point just off the line, so a test for exact
    // collinearity would miss it.
    const Case cases[] = {
        {"point 3 at the centre", [](double p[4][2]) { p[3][0] = (p[0][0] + p[3][0]) / 2; p[3][1] = (p[0][1] + p[3][1]) / 2; }, 1280},
        {"corner 1 on the centre (b = 0)", [](double p[4][2]) { p[1][0] = (p[0][0] + p[3][0]) / 2; p[1][1] = (p[0][1] + p[3][1]) / 2; }, 1280},
        {"two corners swapped", [](double p[4][2]) { std::swap(p[0][0], p[1][0]); std::swap(p[0][1], p[1][1]); }, 1280},
        {"all the same point", [](double p[4][2]) { for (int c = 0; c < 4; ++c) { p[c][0] = 100; p[c][1] = 100; } }, 1280},
        {"three collinear", [](double p[4][2]) { p[1][0] = (p[0][0] + p[3][0]) / 2; p[1][1] = (p[0][1] + p[3][1]) / 2 + 1e-9; }, 1280},
        {"NaN coordinate", [](double p[4][2]) { p[2][1] = NAN; }, 1280},
        {"infinite coordinate", [](double p[4][2]) { p[2][0] = INFINITY; }, 1280},
        {"outside the board range", [](double p[4][2]) { p[3][0] = 70000; }, 1280},
        {"negative coordinate", [](double p[4][2]) { p[0][1] = -1; }, 1280},
        {"vertical diagonal", [](double p[4][2]) { p[3][0] = p[0][0]; }, 1280},
        {"no screen", [](double[4][2]) {}, 0},
    };
    for (const Case& c : cases) {
        double p[4][2];
        // Starting from a fresh copy keeps one case's damage out of the next.
        std::memcpy(p, good, sizeof p);
        c.change(p);
        _CALIB_DATA d = filled(3);
        const _CALIB_DATA before = d;
        EXPECT_FALSE(calibration(c.width, 1024, p, &d)) << c.name;
        // The whole record is compared, since a caller may still be using the old calibration when
        // a new one is refused.
        EXPECT_EQ(std::memcmp(&d, &before, sizeof d), 0) << c.name;
    }
}

TEST(CalibrationSolver, ScreensTooSmallForInsetTargetsAreRefused)
{
    double points[4][2];
    parallelogram(1920, 1080, points);
    _CALIB_DATA d{};
    // One side at a time is a single pixel below the limit while the other stays large, so a check
    // of width or height alone would fail here.
    EXPECT_FALSE(calibration(1920, kMinScreenSize - 1, points, &d));
    EXPECT_FALSE(calibration(kMinScreenSize - 1, 1080, points, &d));
}
