#include "Calibration.h"
#include "Log.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

using nuvra::calibValues;

// ---- The transforms as they were before the speed-up -----------------------------
//
// The reference for the comparisons below, copied unchanged from the code that
// computed every point before: the long division in 32 rounds and the linear
// quad search. Any difference in a result, or in which points fail to map, is a
// fault of the faster code.
namespace reference {

namespace {

// The reference logs nothing.
template <typename... Args>
void referenceLog(Args...) {}

using u64 = uint64_t;
using i128 = __int128;

// Record values are untrusted: where a product or sum of them could leave the
// 64-bit range, wrap (as the hardware would) instead of overflowing.
int64_t wadd(int64_t a, int64_t b) { return static_cast<int64_t>(static_cast<u64>(a) + static_cast<u64>(b)); }
int64_t wsub(int64_t a, int64_t b) { return static_cast<int64_t>(static_cast<u64>(a) - static_cast<u64>(b)); }
int64_t wmul(int64_t a, int64_t b) { return static_cast<int64_t>(static_cast<u64>(a) * static_cast<u64>(b)); }
int64_t wneg(int64_t a) { return static_cast<int64_t>(u64{0} - static_cast<u64>(a)); }
// Truncating division, b != 0; INT64_MIN / -1 wraps.
int64_t wdiv(int64_t a, int64_t b) { return b == -1 ? wneg(a) : a / b; }

u64 magnitude(int64_t v) { return v < 0 ? u64{0} - static_cast<u64>(v) : static_cast<u64>(v); }
int64_t low32(u64 v) { return static_cast<int32_t>(static_cast<uint32_t>(v)); }

// The precisions of the pipeline must keep 2^n a positive 64-bit value.
bool validPrecision(int64_t n) { return n >= 0 && n <= 62; }

// Values outside the normalised range only come from inconsistent records;
// clamp them rather than let them wrap to the far side of the screen.
unsigned short toOutput(int64_t v)
{
    return static_cast<unsigned short>(std::clamp<int64_t>(v, 0, kCalibOutputMax));
}

int64_t ceilHalf(int64_t g) { return g / 2 + ((g > 0 && (g & 1)) ? 1 : 0); }


constexpr int64_t kSlateWidth = 12000;
constexpr int64_t kSlateHeight = 8800;
constexpr int64_t kGridHeight = 12000;   // the grid's y axis runs 12000 - raw y

} // namespace

namespace calib {

int64_t scale(int64_t a, int64_t b, int64_t c);
int64_t powe(int64_t v, int64_t n);
bool ptInPolygon(int64_t px, int64_t py, const _calibration_point polygon[5]);
int64_t isLeft(int64_t x0, int64_t y0, int64_t x1, int64_t y1, int64_t px, int64_t py);
bool transformToRect(int64_t dx, int64_t dy, const _calibration_quad_region& region, int64_t* outX, int64_t* outY);
int selectQuad(int64_t px, int64_t py, const _calibration_quad_region* regions, int count, int64_t* dx,
               int64_t* dy);

int64_t IMulDiv32(int64_t a, int64_t b, int64_t c)
{
    if (a == 0 || b == 0 || c == 0)
        return 0;
    if (c == 1)
        return low32(static_cast<u64>(a) * static_cast<u64>(b));
    if (a == 1)
        return wdiv(b, c);
    if (b == 1)
        return wdiv(a, c);
    if (a == c)
        return b;
    if (b == c)
        return a;
    const int64_t q = low32(static_cast<u64>(
        scale(static_cast<int64_t>(magnitude(a)), static_cast<int64_t>(magnitude(b)),
              static_cast<int64_t>(magnitude(c)))));
    const bool negative = ((a < 0) ^ (b < 0) ^ (c < 0)) != 0;
    return negative ? -q : q;
}

int64_t scale(int64_t a, int64_t b, int64_t c)
{
    // c is taken as unsigned: IMulDiv32 passes |INT64_MIN| as 2^63.
    const u64 divisor = static_cast<u64>(c);
    if (divisor == 0)
        return 0;
    const u64 a1 = (static_cast<u64>(a) >> 16) & 0xFFFF, a0 = static_cast<u64>(a) & 0xFFFF;
    const u64 b1 = (static_cast<u64>(b) >> 16) & 0xFFFF, b0 = static_cast<u64>(b) & 0xFFFF;
    const u64 p10 = a1 * b0, p01 = a0 * b1;
    // The carries out of the low word are dropped on purpose: the results
    // must match the boards' stored calibrations bit for bit.
    u64 high = a1 * b1 + (p10 >> 16) + (p01 >> 16);
    u64 low = (a0 * b0 + ((p10 & 0xFFFF) << 16) + ((p01 & 0xFFFF) << 16)) & 0xFFFFFFFF;
    // The product is below 2^64 and high never exceeds a prefix of it, so
    // the shifts cannot overflow.
    u64 quotient = 0;
    for (int round = 0; round < 32; ++round) {
        high = (high << 1) | ((low >> 31) & 1);
        low = (low << 1) & 0xFFFFFFFF;
        // Subtracting the divisor as often as it fits, in one step.
        quotient = (quotient << 1) + high / divisor;
        high %= divisor;
    }
    return static_cast<int64_t>(quotient);
}

int64_t powe(int64_t v, int64_t n)
{
    if (n < 0 || n > 63)
        return 0;
    return static_cast<int64_t>(static_cast<u64>(v) << n);
}

int64_t convert(int64_t q, int64_t p, int64_t c)
{
    if (q >= p)
        return powe(c, wsub(q, p));
    if (c == 0)
        return 0;
    const u64 shift = static_cast<u64>(p) - static_cast<u64>(q);
    const u64 m = magnitude(c);
    if (c > 0) {
        if (shift >= 64)
            return 0;   // c < 2^63 is below half of 2^64
        const u64 s = u64{1} << shift;
        const u64 quotient = m >> shift, remainder = m & (s - 1);
        return static_cast<int64_t>(quotient + (remainder >= s - remainder ? 1 : 0));
    }
    const u64 quotient = shift >= 64 ? 0 : m >> shift;
    return -static_cast<int64_t>(quotient) - 1;
}

void if4vectormul(const int64_t matrix[16], const int64_t in[4], int64_t out[4])
{
    for (int i = 0; i < 4; ++i) {
        // Each product is at most 32 bits, so the sum cannot overflow.
        int64_t sum = 0;
        for (int j = 0; j < 4; ++j)
            sum += IMulDiv32(in[j], matrix[4 * i + j], 1);
        out[i] = sum;
    }
}

bool ifhomogenize(int64_t v[4], int64_t p)
{
    if (v[3] == 0)
        return false;
    const int64_t w = powe(1, p);
    for (int i = 0; i < 3; ++i)
        v[i] = IMulDiv32(v[i], w, v[3]);
    v[3] = w;
    return true;
}

bool cvvclip(const int64_t v[4], int64_t p, int64_t k)
{
    if (!validPrecision(p) || v[2] >= 0)
        return false;
    auto abs128 = [](i128 x) { return x < 0 ? -x : x; };
    const i128 w = i128{1} << p, z = v[2], kk = k;
    return kk >= -w - z && kk >= z + abs128(v[0]) && kk >= z + abs128(v[1]);
}

void cvvproject(int64_t v[4], int64_t p)
{
    const int64_t w = powe(1, p), depth = wneg(v[2]);
    v[0] = IMulDiv32(v[0], w, depth);
    v[1] = IMulDiv32(v[1], w, depth);
}

bool formatex(const int64_t v[4], const _CALIB_DATA& data, int64_t* outX, int64_t* outY)
{
    const int64_t* d = calibValues(data);
    const int64_t p = d[21];
    const int64_t q = static_cast<int32_t>(static_cast<uint32_t>(d[27]));
    const int64_t spanX = wsub(d[30], d[28]), spanY = wsub(d[31], d[29]);
    if (!validPrecision(q) || spanX == 0 || spanY == 0)
        return false;
    const int64_t one = powe(1, q);
    // -1..1 becomes 0..2^(q+1), then twice the viewport pixel.
    const int64_t dx = wadd(convert(q, p, v[0]), one);
    const int64_t dy = wadd(convert(q, p, v[1]), one);
    const int64_t gx = ceilHalf(IMulDiv32(dx, d[25], one));
    const int64_t gy = ceilHalf(IMulDiv32(dy, d[26], one));
    *outX = IMulDiv32(kCalibOutputMax, gx, spanX);
    *outY = IMulDiv32(kCalibOutputMax, gy, spanY);
    return true;
}

int64_t isLeft(int64_t x0, int64_t y0, int64_t x1, int64_t y1, int64_t px, int64_t py)
{
    // Exact in 128 bits for coordinates of up to 62 bits; only the sign is used.
    const i128 cross = (i128{x1} - x0) * (i128{py} - y0) - (i128{px} - x0) * (i128{y1} - y0);
    if (cross > INT64_MAX)
        return INT64_MAX;
    if (cross < INT64_MIN)
        return INT64_MIN;
    return static_cast<int64_t>(cross);
}

bool ptInPolygon(int64_t px, int64_t py, const _calibration_point polygon[5])
{
    int winding = 0;
    for (int i = 0; i < 4; ++i) {
        const int64_t x0 = polygon[i].x, y0 = polygon[i].y;
        const int64_t x1 = polygon[i + 1].x, y1 = polygon[i + 1].y;
        if (y0 <= py) {
            if (py < y1 && isLeft(x0, y0, x1, y1, px, py) > 0)
                ++winding;
        } else if (y1 <= py && isLeft(x0, y0, x1, y1, px, py) < 0) {
            --winding;
        }
    }
    return winding != 0;
}

int selectQuad(int64_t px, int64_t py, const _calibration_quad_region* regions, int count,
               int64_t* dx, int64_t* dy)
{
    for (int i = 0; i < count; ++i) {
        const _calibration_quad_region& r = regions[i];
        const int64_t rx = px - r.origin[0], ry = py - r.origin[1];
        if (ptInPolygon(rx, ry, r.corners)) {
            *dx = rx;
            *dy = ry;
            return i;
        }
    }
    for (int i = 0; i < count; ++i) {
        const _calibration_quad_region& r = regions[i];
        if (r.hitRect[0] <= px && px < r.hitRect[2] && r.hitRect[1] <= py && py < r.hitRect[3]) {
            *dx = px - r.origin[0];
            *dy = py - r.origin[1];
            return i;
        }
    }
    return -1;
}

bool transformToRect(int64_t dx, int64_t dy, const _calibration_quad_region& region,
                     int64_t* outX, int64_t* outY)
{
    auto h = [&region](int row, int column) { return region.inverse[3 * column + row]; };
    auto homogeneous = [&](int row) { return wadd(wadd(wmul(h(row, 0), dx), wmul(h(row, 1), dy)), h(row, 2)); };
    const int64_t den = homogeneous(2);
    if (den == 0)
        return false;
    // The cell's unit square in 1/4096 steps, spread over its pixel range.
    auto pixel = [&](int row, int64_t lo, int64_t hi) {
        const int64_t unit = wdiv(wmul(homogeneous(row), 4096), den);
        return wadd(lo, wmul(unit, hi - lo + 1) / 4096);
    };
    int64_t nx = pixel(0, region.pixelRect[0], region.pixelRect[2]);
    int64_t ny = pixel(1, region.pixelRect[1], region.pixelRect[3]);
    referenceLog(5, kLogPacket, "raw nx ny (%d,%d)\n", static_cast<int>(nx), static_cast<int>(ny));
    const int64_t width = int64_t{region.screenRect[2]} - region.screenRect[0] + 1;
    const int64_t height = int64_t{region.screenRect[3]} - region.screenRect[1] + 1;
    nx = std::min(nx, width);
    ny = std::min(ny, height);
    // Results are relative to the screen, so a point at or beyond the
    // left (top) edge lands on pixel 0 of the screen.
    *outX = nx > 0 ? nx : 0;
    *outY = ny > 0 ? ny : 0;
    return true;
}

} // namespace calib

bool Calibrate(unsigned short x, unsigned short y, unsigned short* outX, unsigned short* outY,
               const _CALIB_DATA* data, bool slate)
{
    using namespace calib;
    if (!outX || !outY)
        return false;
    if (slate) {
        *outX = toOutput(IMulDiv32(x, kCalibOutputMax, kSlateWidth));
        *outY = toOutput(IMulDiv32(kSlateHeight - y, kCalibOutputMax, kSlateHeight));
        return true;
    }
    if (!data)
        return false;
    const int64_t* d = calibValues(*data);
    const int64_t p = d[21];
    if (!validPrecision(p))
        return false;

    // A point outside the box is computed at the box's middle and its axis
    // then pinned to the screen edge.
    const int64_t x0 = d[0], y0 = d[1], x1 = d[2], y1 = d[3];
    int64_t bx = x, by = y;
    int forcedX = -1, forcedY = -1;
    if (bx < x0) {
        bx = wadd(x0, wsub(x1, x0) / 2);
        forcedX = 0;
    } else if (bx > x1) {
        bx = wsub(x1, wsub(x1, x0) / 2);
        forcedX = kCalibOutputMax;
    }
    if (by < y0) {
        by = wadd(y0, wsub(y1, y0) / 2);
        forcedY = kCalibOutputMax;
    } else if (by > y1) {
        by = wsub(y1, wsub(y1, y0) / 2);
        forcedY = 0;
    }

    const int64_t in[4] = {bx, by, 1, 1};
    int64_t v[4];
    if4vectormul(&d[5], in, v);
    if (!ifhomogenize(v, p) || !cvvclip(v, p, d[22]))
        return false;
    cvvproject(v, p);
    int64_t nx, ny;
    if (!formatex(v, *data, &nx, &ny))
        return false;
    *outX = forcedX >= 0 ? static_cast<unsigned short>(forcedX) : toOutput(nx);
    *outY = forcedY >= 0 ? static_cast<unsigned short>(forcedY) : toOutput(ny);
    return true;
}

bool CalibrateEx(unsigned short x, unsigned short y, unsigned short* outX, unsigned short* outY,
                 unsigned char columns, unsigned char rows, const _calibration_quad_region* regions,
                 bool slate)
{
    using namespace calib;
    if (!outX || !outY)
        return false;
    if (slate) {
        *outX = toOutput(int64_t{x} * kCalibOutputMax / kSlateWidth);
        *outY = toOutput((kSlateHeight - y) * kCalibOutputMax / kSlateHeight);
        return true;
    }
    const int count = columns * rows;
    if (!regions || count < 1 || count > nuvra::kMaxQuadRegions)
        return false;

    const int64_t px = x, py = kGridHeight - y;
    int64_t dx = 0, dy = 0;
    const int index = selectQuad(px, py, regions, count, &dx, &dy);
    if (index < 0) {
        referenceLog(4, kLogPacket, "Unknown Quad %d %d %d\n", static_cast<int>(px), static_cast<int>(py), count);
        return false;
    }
    const _calibration_quad_region& region = regions[index];
    int64_t cx, cy;
    if (!transformToRect(dx, dy, region, &cx, &cy))
        return false;

    if (columns > 1 && rows > 1) {
        // Neighbouring cells disagree slightly along a shared edge; meeting
        // halfway hides the step when the pen crosses it.
        const int row = index / columns, column = index % columns;
        auto average = [&](int other, const char* side) {
            const _calibration_quad_region& r = regions[other];
            int64_t ox, oy;
            if (!transformToRect(px - r.origin[0], py - r.origin[1], r, &ox, &oy))
                return;
            referenceLog(5, kLogPacket, "averaging with quad %s %d,%d %d,%d\n", side, static_cast<int>(ox),
                  static_cast<int>(oy), static_cast<int>(cx), static_cast<int>(cy));
            cx = (ox + cx) >> 1;
            cy = (oy + cy) >> 1;
        };
        if (cx <= int64_t{region.pixelRect[0]} + 1 && column > 0)
            average(index - 1, "on left");
        if (cy <= int64_t{region.pixelRect[1]} + 1 && row > 0)
            average(index - columns, "above");
        if (cx >= int64_t{region.pixelRect[2]} - 1 && column < columns - 1)
            average(index + 1, "on right");
        if (cy >= int64_t{region.pixelRect[3]} - 1 && row < rows - 1)
            average(index + columns, "below");
    }

    referenceLog(5, kLogPacket, "Pixel Coords Quad is %d x,y (%d,%d)\n", index, static_cast<int>(cx),
          static_cast<int>(cy));
    const int64_t width = int64_t{region.screenRect[2]} - region.screenRect[0] + 1;
    const int64_t height = int64_t{region.screenRect[3]} - region.screenRect[1] + 1;
    if (width != 0)
        cx = cx * kCalibOutputMax / width;
    if (height != 0)
        cy = cy * kCalibOutputMax / height;
    *outX = toOutput(cx);
    *outY = toOutput(cy);
    return true;
}


} // namespace reference

namespace {

constexpr int64_t k2p28 = int64_t{1} << 28;
constexpr int64_t k2p29 = int64_t{1} << 29;
constexpr int64_t kMin64 = std::numeric_limits<int64_t>::min();
constexpr int64_t kMax64 = std::numeric_limits<int64_t>::max();

struct Point {
    double x, y;
};

struct Mapped {
    bool ok;
    unsigned short x, y;
};

Mapped calibrate(const _CALIB_DATA& d, unsigned short x, unsigned short y, bool slate = false)
{
    Mapped m{false, 0xFFFF, 0xFFFF};
    m.ok = Calibrate(x, y, &m.x, &m.y, &d, slate);
    return m;
}

// ---- Arithmetic helpers -----------------------------------------------------

TEST(CalibrationArithmetic, IMulDiv32)
{
    struct Case {
        int64_t a, b, c, expected;
    };
    const Case cases[] = {
        {0, 5, 7, 0}, {5, 0, 7, 0}, {5, 7, 0, 0},                 // any zero
        {-3, 4, 1, -12},                                          // c = 1: plain product...
        {0x10000, 0x10000, 1, 0},                                 // ...truncated to 32 bits
        {0x7FFFFFFF, 2, 1, -2},
        {1, 0x100000005, 1, 5},                                   // c = 1 wins over a = 1
        {1, -7, 2, -3}, {-7, 1, 2, -3}, {1, 7, -2, -3},           // a or b = 1: divide toward zero
        {1, int64_t{1} << 40, 3, 366503875925},                   // ...in 64 bits
        {9, -5, 9, -5}, {-5, 9, 9, -5},                           // a = c, b = c
        {6, 7, 4, 10}, {-6, 7, 4, -10}, {-6, -7, 4, 10},          // general: 42 / 4 toward zero
        {6, 7, -4, -10}, {-6, 7, -4, 10}, {-6, -7, -4, -10},
        {0xFFFFFFFF, 0xFFFFFFFF, int64_t{1} << 32, -3},           // lost carry, then 32-bit sign
        {-int64_t{0xFFFFFFFF}, 0xFFFFFFFF, int64_t{1} << 32, 3},
        {1, kMin64, -1, kMin64},                                  // wraps, no trap
        {kMin64, kMin64, 3, 0},                                   // low 32 bits of |a|, |b| are 0
    };
    for (const Case& t : cases)
        EXPECT_EQ(calib::IMulDiv32(t.a, t.b, t.c), t.expected) << t.a << " * " << t.b << " / " << t.c;
}

TEST(CalibrationArithmetic, ScaleDividesTheCarrylessProduct)
{
    struct Case {
        int64_t a, b, c, expected;
    };
    const Case cases[] = {
        {6, 7, 4, 10},
        {0xFFFF, 0xFFFF, 1, 0xFFFE0001},                          // exact below 2^32
        {0x12345678, 0x9ABC, 0x1000, 0xB00DA73B},                 // no carry: exact
        // 0xFFFFFFFF^2 = 0xFFFFFFFE_00000001; the dropped carry leaves 0xFFFFFFFD_00000001.
        {0xFFFFFFFF, 0xFFFFFFFF, int64_t{1} << 32, 0xFFFFFFFD},
        {0xFFFFFFFF, 0xFFFFFFFF, 2, 0x7FFFFFFE80000000},          // quotient counted in 64 bits
        {0x1'00000006, 0x2'00000007, 4, 10},                      // only the low 32 bits count
        {5, 7, int64_t{1} << 40, 0},
        {0xFFFFFFFF, 0xFFFFFFFF, kMin64, 1},                      // c = 2^63 taken unsigned
        {5, 7, 0, 0},
    };
    for (const Case& t : cases)
        EXPECT_EQ(calib::scale(t.a, t.b, t.c), t.expected) << t.a << " * " << t.b << " / " << t.c;
}

TEST(CalibrationArithmetic, ShiftsAndPrecisionChanges)
{
    EXPECT_EQ(calib::powe(3, 4), 48);
    EXPECT_EQ(calib::powe(-1, 4), -16);
    EXPECT_EQ(calib::powe(1, 29), k2p29);
    EXPECT_EQ(calib::powe(1, 64), 0);
    EXPECT_EQ(calib::powe(1, -1), 0);

    struct Case {
        int64_t q, p, c, expected;
    };
    const Case cases[] = {
        {19, 29, 0, 0},
        {19, 29, 1536, 2}, {19, 29, 1535, 1}, {19, 29, 1024, 1},  // positive: half up
        {19, 29, -1536, -2}, {19, 29, -1535, -2},                 // negative: toward zero, minus 1
        {19, 29, -1024, -2}, {19, 29, -1, -1},
        {29, 19, 3, 3072}, {29, 19, -3, -3072}, {19, 19, 5, 5},   // q >= p: shift left
        {0, 64, kMax64, 0}, {0, 64, -5, -1},                      // divisor beyond 64 bits
    };
    for (const Case& t : cases)
        EXPECT_EQ(calib::convert(t.q, t.p, t.c), t.expected) << t.q << " " << t.p << " " << t.c;
}

// ---- Whole-screen transform ---------------------------------------------------

// Screen position the record's matrix gives (x, y), in plain floating point:
// v = M (x, y, 1, 1), then ((1 + X / -Z) / 2 * width, (1 + Y / -Z) / 2 * height).
Point projectedPixel(const _CALIB_DATA& d, double x, double y)
{
    const int64_t* v = calibValues(d);
    const double in[4] = {x, y, 1, 1};
    double r[4];
    for (int i = 0; i < 4; ++i) {
        r[i] = 0;
        for (int j = 0; j < 4; ++j)
            r[i] += static_cast<int32_t>(v[5 + 4 * i + j]) * in[j];
    }
    return {(1 + r[0] / -r[2]) / 2 * v[25], (1 + r[1] / -r[2]) / 2 * v[26]};
}

// The output is a whole viewport pixel spread over the screen span: accept
// the pixels within tolerance of the exact one.
void expectAxis(unsigned short out, double pixel, int64_t span, double tolerance, const char* axis)
{
    const double lo = std::ceil(pixel - tolerance), hi = std::floor(pixel + tolerance);
    EXPECT_GE(out, std::floor(32767 * lo / span)) << axis << " pixel " << pixel;
    EXPECT_LE(out, std::floor(32767 * hi / span)) << axis << " pixel " << pixel;
}

// Every point of the box whose exact pixel lies on the screen maps to it;
// every point clearly off the screen is clipped.
void expectMatchesProjection(const _CALIB_DATA& d, double tolerance)
{
    const int64_t* v = calibValues(d);
    auto onScreen = [](double p, double size, double margin) { return p >= margin && p <= size - margin; };
    int mapped = 0;
    for (int i = 0; i <= 16; ++i) {
        for (int j = 0; j <= 16; ++j) {
            const auto x = static_cast<unsigned short>(v[0] + (v[2] - v[0]) * i / 16);
            const auto y = static_cast<unsigned short>(v[1] + (v[3] - v[1]) * j / 16);
            const Point p = projectedPixel(d, x, y);
            const Mapped m = calibrate(d, x, y);
            SCOPED_TRACE(testing::Message() << "board " << x << "," << y << " pixel " << p.x << "," << p.y);
            if (!onScreen(p.x, v[25], -0.01) || !onScreen(p.y, v[26], -0.01)) {
                EXPECT_FALSE(m.ok);
            } else if (onScreen(p.x, v[25], 0.01) && onScreen(p.y, v[26], 0.01)) {
                ASSERT_TRUE(m.ok);
                ++mapped;
                expectAxis(m.x, p.x, v[30] - v[28], tolerance, "x");
                expectAxis(m.y, p.y, v[31] - v[29], tolerance, "y");
            }
        }
    }
    EXPECT_GT(mapped, 17 * 17 / 2);
}

// A keystoned map onto a 32767-pixel screen, so that one output unit is one
// pixel; w = 2^28 makes the homogenisation rescale.
_CALIB_DATA keystoneRecord()
{
    _CALIB_DATA d = DefaultCalibData();
    int64_t* v = calibValues(d);
    const int64_t m[16] = {
        17896, 2440, 0, -118112000,
        1342, -24403, 0, 99321200,
        -5592, -3050, 0, -134217728,
        0, 0, 0, k2p28,
    };
    for (int i = 0; i < 16; ++i)
        v[5 + i] = m[i];
    v[0] = 0, v[1] = 0, v[2] = 12000, v[3] = 8800;
    v[25] = v[26] = 32767;
    v[27] = 15;
    v[28] = 100, v[29] = 50, v[30] = 100 + 32767, v[31] = 50 + 32767;
    return d;
}

TEST(WholeScreen, DefaultRecordMatchesProjectiveMath)
{
    // Exact to the pixel: only a pixel centre within 0.05 of a half may round either way.
    expectMatchesProjection(DefaultCalibData(), 0.55);
}

TEST(WholeScreen, KeystoneRecordMatchesProjectiveMath)
{
    expectMatchesProjection(keystoneRecord(), 1.0);
}

TEST(WholeScreen, DefaultMatrixActsAsSigned32BitValues)
{
    _CALIB_DATA stored = DefaultCalibData(), widened = stored;
    EXPECT_EQ(calibValues(stored)[7], int64_t{0xFFFFFFF8});
    for (int i = 5; i <= 20; ++i)
        calibValues(widened)[i] = static_cast<int32_t>(calibValues(stored)[i]);
    int mapped = 0;
    for (unsigned short x = 0; x <= 12000; x += 1000)
        for (unsigned short y = 0; y <= 8800; y += 800) {
            const Mapped a = calibrate(stored, x, y), b = calibrate(widened, x, y);
            EXPECT_TRUE(a.ok == b.ok && a.x == b.x && a.y == b.y) << x << "," << y;
            mapped += a.ok;
        }
    EXPECT_GT(mapped, 13 * 12 / 2);
}

TEST(WholeScreen, PointsOutsideTheBoxArePinnedToTheEdges)
{
    _CALIB_DATA d = DefaultCalibData();
    int64_t* v = calibValues(d);
    v[0] = 1000, v[1] = 800, v[2] = 11000, v[3] = 8000;   // middle 6000, 4400
    struct Case {
        unsigned short x, y;
        int outX, outY;                  // -1: as computed for (asX, asY)
        unsigned short asX, asY;
    };
    const Case cases[] = {
        {500, 3000, 0, -1, 6000, 3000},
        {500, 7900, 0, -1, 6000, 7900},
        {11500, 3000, 0x7FFF, -1, 6000, 3000},
        {4000, 500, -1, 0x7FFF, 4000, 4400},
        {4000, 8500, -1, 0, 4000, 4400},
        {500, 500, 0, 0x7FFF, 0, 0},
        {65535, 65535, 0x7FFF, 0, 0, 0},
    };
    for (const Case& t : cases) {
        const Mapped m = calibrate(d, t.x, t.y), inside = calibrate(d, t.asX, t.asY);
        ASSERT_TRUE(m.ok && inside.ok) << t.x << "," << t.y;
        EXPECT_EQ(m.x, t.outX >= 0 ? t.outX : inside.x) << t.x << "," << t.y;
        EXPECT_EQ(m.y, t.outY >= 0 ? t.outY : inside.y) << t.x << "," << t.y;
    }
}

TEST(WholeScreen, SlatePointsBypassBothTransforms)
{
    struct Case {
        unsigned short x, y, outX, outY;
    };
    const Case cases[] = {
        {6000, 4400, 16383, 16383},
        {0, 8800, 0, 0},
        {12000, 0, 0x7FFF, 0x7FFF},
        {13000, 9000, 0x7FFF, 0},        // beyond the slate: held at the edges
    };
    for (const Case& t : cases) {
        unsigned short x = 1, y = 1, gx = 1, gy = 1;
        EXPECT_TRUE(Calibrate(t.x, t.y, &x, &y, nullptr, true));
        EXPECT_TRUE(CalibrateEx(t.x, t.y, &gx, &gy, 0, 0, nullptr, true));
        EXPECT_EQ(x, t.outX) << t.x << "," << t.y;
        EXPECT_EQ(y, t.outY) << t.x << "," << t.y;
        EXPECT_EQ(gx, t.outX) << t.x << "," << t.y;
        EXPECT_EQ(gy, t.outY) << t.x << "," << t.y;
    }
}

TEST(WholeScreen, ClipVolume)
{
    // Constant rows give v = (a, b, c, w) whatever the point.
    struct Case {
        int64_t a, b, c, w, k;
        bool maps;
        int outX;                        // -1: not checked
    };
    const Case cases[] = {
        {0, 0, -k2p28, k2p29, 0, true, 16383},
        {0, 0, 0, k2p29, 0, false, -1},                      // on the eye plane
        {0, 0, 5, k2p29, 0, false, -1},                      // behind the eye
        {0, 0, -k2p29, k2p29, 0, true, -1},                  // far plane
        {0, 0, -k2p29 - 1, k2p29, 0, false, -1},
        {0, 0, -k2p29 - 1, k2p29, 1, true, -1},              // widened by K
        {0, 0, -k2p28, k2p28, 0, true, -1},                  // far plane after rescaling to w = 2^29
        {0, 0, -k2p28 - 1, k2p28, 0, false, -1},
        {k2p28, 0, -k2p28, k2p29, 0, true, 0x7FFF},          // right side plane
        {-k2p28, 0, -k2p28, k2p29, 0, true, 0},              // left side plane
        {k2p28 + 1, 0, -k2p28, k2p29, 0, false, -1},
        {k2p28 + 1, 0, -k2p28, k2p29, 1, true, 0x7FFF},
        {0, -k2p28 - 1, -k2p28, k2p29, 0, false, -1},
    };
    for (const Case& t : cases) {
        _CALIB_DATA d = DefaultCalibData();
        int64_t* v = calibValues(d);
        for (int i = 5; i <= 20; ++i)
            v[i] = 0;
        v[8] = t.a, v[12] = t.b, v[16] = t.c, v[20] = t.w, v[22] = t.k;
        const Mapped m = calibrate(d, 6000, 4400);
        EXPECT_EQ(m.ok, t.maps) << t.a << " " << t.b << " " << t.c << " K " << t.k;
        if (t.maps && t.outX >= 0) {
            EXPECT_EQ(m.x, t.outX) << t.a << " " << t.b << " " << t.c << " K " << t.k;
        }
    }
}

TEST(WholeScreen, UnusableRecordsDoNotMap)
{
    struct Case {
        int index;
        int64_t value;
    };
    const Case cases[] = {
        {20, 0},                       // w = 0 (row 3 all zero)
        {30, 0},                       // empty screen span
        {31, 0},
        {21, 63}, {21, -1},            // projective precision
        {27, 63}, {27, 0xFFFFFFFF},    // output precision (low 32 bits: -1)
    };
    for (const Case& t : cases) {
        _CALIB_DATA d = DefaultCalibData();
        calibValues(d)[t.index] = t.value;
        EXPECT_FALSE(calibrate(d, 6000, 4400).ok) << "index " << t.index << " = " << t.value;
    }

    _CALIB_DATA high = DefaultCalibData();
    calibValues(high)[27] = 0x7'00000013;   // only the low 32 bits of Q count
    const Mapped a = calibrate(high, 3000, 2000), b = calibrate(DefaultCalibData(), 3000, 2000);
    EXPECT_TRUE(a.ok && a.x == b.x && a.y == b.y);
}

TEST(WholeScreen, ExtremeRecordsStayInRange)
{
    for (int64_t fill : {kMin64, kMax64, int64_t{-1}, int64_t{0x7FFFFFFF}, int64_t{0x80000000}}) {
        _CALIB_DATA d;
        int64_t* v = calibValues(d);
        for (int i = 0; i < 42; ++i)
            v[i] = (i & 1) ? fill : ~fill;
        v[21] = 29;
        v[27] = 19;
        for (unsigned short x : {0, 1, 6000, 65535}) {
            const Mapped m = calibrate(d, x, x);
            if (m.ok) {
                EXPECT_TRUE(m.x <= 0x7FFF && m.y <= 0x7FFF) << fill;
            }
            int px, py;
            unsigned short dx, dy;
            CalibToPixel(d, x, x, px, py);
            CalibToDesktop(d, x, x, dx, dy);
            EXPECT_TRUE(dx <= 0x7FFF || dx == x) << fill;
        }
    }
}

// ---- Screen and desktop mapping ----------------------------------------------

TEST(ScreenMapping, PixelAndDesktopCoordinates)
{
    // A 1920 x 1080 screen left of the primary one (desktop 3840 wide from -1920).
    _CALIB_DATA left = DefaultCalibData();
    int64_t* l = calibValues(left);
    l[25] = 1920, l[26] = 1080, l[28] = -1920, l[29] = 0, l[30] = 0, l[31] = 1080;
    l[32] = 0, l[33] = 0, l[38] = 3840, l[39] = 1080;
    // The same screen right of the primary one (desktop origin 0).
    _CALIB_DATA right = left;
    int64_t* r = calibValues(right);
    r[28] = 1920, r[30] = 3840, r[32] = 1920;

    struct Case {
        const _CALIB_DATA* d;
        unsigned short nx, ny;
        int px, py;
        unsigned short dx, dy;
    };
    const _CALIB_DATA def = DefaultCalibData();
    const Case cases[] = {
        {&def, 0, 0, 0, 0, 0, 0},
        {&def, 0x7FFF, 0x7FFF, 1024, 768, 0x7FFF, 0x7FFF},
        {&def, 16383, 16383, 512, 384, 16383, 16383},
        {&def, 32751, 0, 1024, 0, 32751, 0},        // 1023.5 exactly in single precision
        {&left, 0, 0, -1920, 0, 0, 0},               // rounds down on negative pixels
        {&left, 16383, 16383, -960, 540, 8191, 16383},
        {&right, 0, 0, 1920, 0, 16383, 0},
        {&right, 16384, 0x7FFF, 2880, 1080, 24575, 0x7FFF},
        {&right, 0x7FFF, 0x7FFF, 3840, 1080, 0x7FFF, 0x7FFF},
    };
    for (const Case& t : cases) {
        int px = 0, py = 0;
        unsigned short dx = 0, dy = 0;
        CalibToPixel(*t.d, t.nx, t.ny, px, py);
        CalibToDesktop(*t.d, t.nx, t.ny, dx, dy);
        EXPECT_EQ(px, t.px) << t.nx << "," << t.ny;
        EXPECT_EQ(py, t.py) << t.nx << "," << t.ny;
        EXPECT_EQ(dx, t.dx) << t.nx << "," << t.ny;
        EXPECT_EQ(dy, t.dy) << t.nx << "," << t.ny;
    }

    // An axis without a screen or desktop size passes through.
    _CALIB_DATA empty = right;
    calibValues(empty)[25] = 0;
    calibValues(empty)[39] = 0;
    unsigned short dx = 0, dy = 0;
    CalibToDesktop(empty, 1234, 4321, dx, dy);
    EXPECT_EQ(dx, 1234);
    EXPECT_EQ(dy, 4321);
}

// ---- Quad grid ------------------------------------------------------------------

struct Mat3 {
    double m[3][3];
};

Mat3 operator*(const Mat3& a, const Mat3& b)
{
    Mat3 r{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            for (int k = 0; k < 3; ++k)
                r.m[i][j] += a.m[i][k] * b.m[k][j];
    return r;
}

Mat3 inverse(const Mat3& a)
{
    const auto& m = a.m;
    Mat3 r;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            // Cofactor of m[j][i], so that r is the adjugate.
            const int r0 = (j + 1) % 3, r1 = (j + 2) % 3, c0 = (i + 1) % 3, c1 = (i + 2) % 3;
            r.m[i][j] = m[r0][c0] * m[r1][c1] - m[r0][c1] * m[r1][c0];
        }
    const double det = m[0][0] * r.m[0][0] + m[0][1] * r.m[1][0] + m[0][2] * r.m[2][0];
    for (auto& row : r.m)
        for (double& e : row)
            e /= det;
    return r;
}

Point apply(const Mat3& h, Point p)
{
    const auto& m = h.m;
    const double w = m[2][0] * p.x + m[2][1] * p.y + m[2][2];
    return {(m[0][0] * p.x + m[0][1] * p.y + m[0][2]) / w, (m[1][0] * p.x + m[1][1] * p.y + m[1][2]) / w};
}

// A keystoned board: screen pixel -> board point in grid space (x, 12000 - raw y).
const Mat3 kScreenToBoard{{{4.4, 0.3, 1500}, {0.2, 7.5, 1400}, {4e-5, 2e-5, 1}}};
const Mat3 kBoardToScreen = inverse(kScreenToBoard);

constexpr int kScreenLeft = 1920, kScreenWidth = 1920, kScreenHeight = 1080;

// Regions as the calibration program writes them for kBoardToScreen, except
// that cell i's own mapping adds offsets[i] pixels (so that neighbours
// disagree along their seams).
std::vector<_calibration_quad_region> buildGrid(int columns, int rows, const std::vector<Point>& offsets = {},
                                                bool widenOuterCells = true)
{
    std::vector<_calibration_quad_region> regions(columns * rows);
    for (int row = 0; row < rows; ++row) {
        for (int column = 0; column < columns; ++column) {
            const int index = row * columns + column;
            _calibration_quad_region& r = regions[index];
            r = {};
            const int x0 = column * kScreenWidth / columns, x1 = (column + 1) * kScreenWidth / columns - 1;
            const int y0 = row * kScreenHeight / rows, y1 = (row + 1) * kScreenHeight / rows - 1;
            r.pixelRect[0] = x0, r.pixelRect[1] = y0, r.pixelRect[2] = x1, r.pixelRect[3] = y1;

            const Point pixels[4] = {{double(x0), double(y0)}, {x1 + 1.0, double(y0)},
                                     {x1 + 1.0, y1 + 1.0}, {double(x0), y1 + 1.0}};
            long board[4][2];
            for (int i = 0; i < 4; ++i) {
                const Point b = apply(kScreenToBoard, pixels[i]);
                board[i][0] = std::lround(b.x);
                board[i][1] = std::lround(b.y);
            }
            r.origin[0] = board[0][0];
            r.origin[1] = board[0][1];
            long minX = board[0][0], maxX = minX, minY = board[0][1], maxY = minY;
            for (int i = 0; i < 5; ++i) {
                r.corners[i].x = board[i % 4][0] - r.origin[0];
                r.corners[i].y = board[i % 4][1] - r.origin[1];
                minX = std::min(minX, board[i % 4][0]), maxX = std::max(maxX, board[i % 4][0]);
                minY = std::min(minY, board[i % 4][1]), maxY = std::max(maxY, board[i % 4][1]);
            }
            const bool widen = widenOuterCells;
            r.hitRect[0] = (widen && column == 0) ? 0 : minX;
            r.hitRect[1] = (widen && row == 0) ? 0 : minY;
            r.hitRect[2] = (widen && column == columns - 1) ? 20000 : maxX + 1;
            r.hitRect[3] = (widen && row == rows - 1) ? 12000 : maxY + 1;
            r.desktopSize[0] = kScreenLeft + kScreenWidth;
            r.desktopSize[1] = kScreenHeight;
            r.screenRect[0] = kScreenLeft, r.screenRect[1] = 0;
            r.screenRect[2] = kScreenLeft + kScreenWidth - 1, r.screenRect[3] = kScreenHeight - 1;

            // Board point relative to the origin -> cell pixel -> the cell's unit square.
            const Point off = index < int(offsets.size()) ? offsets[index] : Point{0, 0};
            const double w = x1 - x0 + 1, h = y1 - y0 + 1;
            const Mat3 toUnit{{{1 / w, 0, -x0 / w}, {0, 1 / h, -y0 / h}, {0, 0, 1}}};
            const Mat3 shift{{{1, 0, off.x}, {0, 1, off.y}, {0, 0, 1}}};
            const Mat3 fromOrigin{{{1, 0, double(r.origin[0])}, {0, 1, double(r.origin[1])}, {0, 0, 1}}};
            const Mat3 inv = toUnit * shift * kBoardToScreen * fromOrigin;
            double largest = 0;
            for (const auto& rowValues : inv.m)
                for (double e : rowValues)
                    largest = std::max(largest, std::fabs(e));
            for (int c = 0; c < 3; ++c)
                for (int rr = 0; rr < 3; ++rr)
                    r.inverse[3 * c + rr] = std::llround(inv.m[rr][c] / largest * double(1 << 30));
        }
    }
    return regions;
}

// A board point whose exact screen pixel is near the wanted one.
struct Probe {
    unsigned short x, y;   // raw board coordinates
    Point pixel;           // exact pixel of kBoardToScreen
};

Probe probeAt(Point wanted)
{
    const Point b = apply(kScreenToBoard, wanted);
    const long bx = std::lround(b.x), by = std::lround(b.y);
    return {static_cast<unsigned short>(bx), static_cast<unsigned short>(12000 - by),
            apply(kBoardToScreen, {double(bx), double(by)})};
}

// The grid works in 1/4096 of a cell and truncates, and each seam average
// halves with truncation: 2 pixels cover both.
constexpr double kGridTolerance = 2.0;

void expectGridPixel(const std::vector<_calibration_quad_region>& regions, int columns, int rows,
                     const Probe& probe, Point expected)
{
    unsigned short x = 0, y = 0;
    ASSERT_TRUE(CalibrateEx(probe.x, probe.y, &x, &y, columns, rows, regions.data(), false))
        << "board " << probe.x << "," << probe.y;
    EXPECT_NEAR(x * double(kScreenWidth) / 32767, expected.x, kGridTolerance) << "board " << probe.x << "," << probe.y;
    EXPECT_NEAR(y * double(kScreenHeight) / 32767, expected.y, kGridTolerance) << "board " << probe.x << "," << probe.y;
}

TEST(QuadGrid, PtInPolygonIsHalfOpen)
{
    const _calibration_point square[5] = {{0, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 0}};
    const _calibration_point reversed[5] = {{0, 0}, {0, 10}, {10, 10}, {10, 0}, {0, 0}};
    struct Case {
        int64_t x, y;
        bool inside;
    };
    const Case cases[] = {
        {5, 5, true}, {15, 5, false}, {-1, 5, false}, {5, -1, false}, {5, 11, false},
        {0, 5, true}, {5, 0, true},      // the low-x and low-y edges belong to the square,
        {10, 5, false}, {5, 10, false},  // the high ones to its neighbours
    };
    for (const Case& t : cases) {
        EXPECT_EQ(calib::ptInPolygon(t.x, t.y, square), t.inside) << t.x << "," << t.y;
        EXPECT_EQ(calib::ptInPolygon(t.x, t.y, reversed), t.inside) << t.x << "," << t.y;
    }
}

TEST(QuadGrid, MapsEveryCellToItsPixels)
{
    const auto regions = buildGrid(3, 3);
    for (int i = 0; i <= 12; ++i)
        for (int j = 0; j <= 8; ++j) {
            const Probe p = probeAt({0.5 + i * (kScreenWidth - 1.0) / 12, 0.5 + j * (kScreenHeight - 1.0) / 8});
            expectGridPixel(regions, 3, 3, p, p.pixel);
        }
}

TEST(QuadGrid, OutsideEveryQuadUsesTheHitRectOrFails)
{
    // Left of the board's quadrilateral: region 0 extrapolates and pins x to
    // the screen's left edge (pixel 0 of a screen that starts at 1920).
    const Probe near = probeAt({-30, 500});   // within region 0's bounding box
    const Probe far = probeAt({-200, 500});   // only within the widened one
    const auto tight = buildGrid(2, 2, {}, false), widened = buildGrid(2, 2);
    expectGridPixel(tight, 2, 2, near, {0, near.pixel.y});
    expectGridPixel(widened, 2, 2, near, {0, near.pixel.y});
    expectGridPixel(widened, 2, 2, far, {0, far.pixel.y});

    unsigned short x = 7, y = 7;
    EXPECT_FALSE(CalibrateEx(far.x, far.y, &x, &y, 2, 2, tight.data(), false));
    EXPECT_EQ(x, 7);
    EXPECT_EQ(y, 7);
}

Point plus(Point a, Point b) { return {a.x + b.x, a.y + b.y}; }
Point mean(Point a, Point b) { return {(a.x + b.x) / 2, (a.y + b.y) / 2}; }

TEST(QuadGrid, SeamOfTwoByTwoIsTheAverageOfBothRegions)
{
    const std::vector<Point> offsets = {{0, 0}, {40, 20}, {300, 300}, {300, 300}};
    const auto regions = buildGrid(2, 2, offsets);

    const Probe seam = probeAt({959.5, 300});   // region 0, at its right edge
    expectGridPixel(regions, 2, 2, seam, mean(seam.pixel, plus(seam.pixel, offsets[1])));

    const Probe inner = probeAt({900, 300});
    expectGridPixel(regions, 2, 2, inner, inner.pixel);

    // A neighbour that cannot map the point is left out.
    auto broken = regions;
    broken[1].inverse[2] = broken[1].inverse[5] = broken[1].inverse[8] = 0;
    expectGridPixel(broken, 2, 2, seam, seam.pixel);

    // A single row has no seams to smooth.
    expectGridPixel(buildGrid(2, 1, offsets), 2, 1, seam, seam.pixel);
}

TEST(QuadGrid, ThreeByTwoRegionFourAveragesWithThreeOneAndFiveOnly)
{
    const Point far{300, 300};   // regions 0 and 2 must never contribute
    const std::vector<Point> offsets = {far, {8, -16}, far, {-24, 12}, {0, 0}, {32, 20}};
    const auto regions = buildGrid(3, 2, offsets);
    const Point& above = offsets[1];
    const Point& left = offsets[3];
    const Point& right = offsets[5];

    // Top-left corner: the left average moves y below the top band, so the
    // region above is no longer consulted.
    const Probe topLeft = probeAt({640.5, 540.5});
    expectGridPixel(regions, 3, 2, topLeft, mean(topLeft.pixel, plus(topLeft.pixel, left)));

    // Top-right corner: above first, then right, each on the previous result.
    const Probe topRight = probeAt({1279.5, 540.5});
    const Point afterAbove = mean(topRight.pixel, plus(topRight.pixel, above));
    expectGridPixel(regions, 3, 2, topRight, mean(afterAbove, plus(topRight.pixel, right)));

    // Bottom edge of the last row: nothing below.
    const Probe bottom = probeAt({960, 1078.6});
    expectGridPixel(regions, 3, 2, bottom, bottom.pixel);
}

TEST(QuadGrid, DegenerateGridsNeverCrash)
{
    const Probe p = probeAt({400, 300});
    unsigned short x = 0, y = 0;
    const auto one = buildGrid(1, 1);
    EXPECT_TRUE(CalibrateEx(p.x, p.y, &x, &y, 1, 1, one.data(), false));

    EXPECT_FALSE(CalibrateEx(p.x, p.y, &x, &y, 0, 1, one.data(), false));
    EXPECT_FALSE(CalibrateEx(p.x, p.y, &x, &y, 1, 1, nullptr, false));
    std::vector<_calibration_quad_region> many(82, one[0]);
    EXPECT_FALSE(CalibrateEx(p.x, p.y, &x, &y, 2, 41, many.data(), false));
    EXPECT_TRUE(CalibrateEx(p.x, p.y, &x, &y, 9, 9, many.data(), false));

    auto flat = one;   // zero perspective denominator
    flat[0].inverse[2] = flat[0].inverse[5] = flat[0].inverse[8] = 0;
    EXPECT_FALSE(CalibrateEx(p.x, p.y, &x, &y, 1, 1, flat.data(), false));

    auto empty = one;   // zero screen size: nothing to normalise against
    empty[0].screenRect[2] = empty[0].screenRect[0] - 1;
    empty[0].screenRect[3] = empty[0].screenRect[1] - 1;
    EXPECT_TRUE(CalibrateEx(p.x, p.y, &x, &y, 1, 1, empty.data(), false));
    EXPECT_EQ(x, 0);
    EXPECT_EQ(y, 0);

    for (int64_t fill : {kMin64, kMax64, int64_t{-1}}) {
        std::vector<_calibration_quad_region> wild(4);
        for (auto& r : wild) {
            for (int i = 0; i < 4; ++i)
                r.pixelRect[i] = r.screenRect[i] = (i & 1) ? INT32_MIN : INT32_MAX;
            r.origin[0] = INT32_MIN, r.origin[1] = INT32_MAX;
            r.hitRect[0] = 0, r.hitRect[1] = -100000, r.hitRect[2] = 70000, r.hitRect[3] = 100000;
            for (auto& c : r.corners)
                c = {INT32_MAX, INT32_MIN};
            for (int64_t& h : r.inverse)
                h = fill;
        }
        for (unsigned short v : {0, 6000, 65535})
            if (CalibrateEx(v, v, &x, &y, 2, 2, wild.data(), false)) {
                EXPECT_TRUE(x <= 0x7FFF && y <= 0x7FFF);
            }
    }
}

// ---- The faster transforms against the reference --------------------------------

struct Outcome {
    bool ok;
    unsigned short x, y;
    bool operator==(const Outcome& o) const { return ok == o.ok && x == o.x && y == o.y; }
};

std::ostream& operator<<(std::ostream& os, const Outcome& o)
{
    return os << (o.ok ? "maps to " : "fails, outputs ") << o.x << "," << o.y;
}

// Outputs start at a value no transform writes, so that a write on failure shows.
Outcome wholeNow(const _CALIB_DATA& d, unsigned short x, unsigned short y, bool slate)
{
    Outcome o{false, 0xFFFF, 0xFFFF};
    o.ok = Calibrate(x, y, &o.x, &o.y, &d, slate);
    return o;
}

Outcome wholeReference(const _CALIB_DATA& d, unsigned short x, unsigned short y, bool slate)
{
    Outcome o{false, 0xFFFF, 0xFFFF};
    o.ok = reference::Calibrate(x, y, &o.x, &o.y, &d, slate);
    return o;
}

// 0, +-1, small, 32-bit and 64-bit values: what a broken record may hold.
int64_t wildValue(std::mt19937_64& random)
{
    switch (random() % 8) {
    case 0: return 0;
    case 1: return 1;
    case 2: return -1;
    case 3: return int64_t(random() % 64);
    case 4: return int64_t(random() % 40001) - 20000;
    case 5: return static_cast<int32_t>(random());
    case 6: return int64_t(random() % 2) ? kMin64 : kMax64;
    default: return static_cast<int64_t>(random());
    }
}

_CALIB_DATA randomWholeRecord(std::mt19937_64& random)
{
    _CALIB_DATA d = random() % 2 ? DefaultCalibData() : keystoneRecord();
    int64_t* v = calibValues(d);
    if (random() % 4 == 0) {
        // Degenerate: any field may hold anything.
        for (int i = 0; i < 42; ++i)
            if (random() % 3 == 0)
                v[i] = wildValue(random);
        return d;
    }
    auto jitter = [&](int64_t value, int percent) {
        const int64_t span = std::max<int64_t>(1, std::llabs(static_cast<int32_t>(value)) * percent / 100);
        return static_cast<int32_t>(value) + int64_t(random() % uint64_t(2 * span + 1)) - span;
    };
    for (int i = 5; i <= 20; ++i)
        v[i] = jitter(v[i], 3);
    v[0] = int64_t(random() % 400), v[1] = int64_t(random() % 400);
    v[2] = 11000 + int64_t(random() % 2000), v[3] = 8000 + int64_t(random() % 1600);
    v[22] = random() % 3 == 0 ? int64_t(random() % 4096) : 0;
    v[25] = 1 + int64_t(random() % 4096), v[26] = 1 + int64_t(random() % 4096);
    v[27] = 8 + int64_t(random() % 16);
    v[28] = int64_t(random() % 8000) - 4000, v[29] = int64_t(random() % 4000) - 2000;
    v[30] = v[28] + v[25], v[31] = v[29] + v[26];
    return d;
}

unsigned short randomCoordinate(std::mt19937_64& random, int near)
{
    // Mostly around the board, sometimes anywhere in 16 bits.
    if (random() % 4 == 0)
        return static_cast<unsigned short>(random());
    return static_cast<unsigned short>(std::max<int64_t>(0, int64_t(random() % uint64_t(near + 1000)) - 500));
}

TEST(FastTransforms, WholeScreenTableMatchesReference)
{
    const _CALIB_DATA records[] = {DefaultCalibData(), keystoneRecord()};
    const unsigned short points[][2] = {
        {0, 0}, {6000, 4400}, {12000, 8800}, {12001, 8801}, {65535, 65535}, {0, 65535},
        {1, 1}, {11999, 8799}, {3000, 2200}, {9000, 6600}, {6000, 0}, {0, 4400},
    };
    for (const _CALIB_DATA& d : records)
        for (const auto& p : points)
            for (bool slate : {false, true})
                EXPECT_EQ(wholeNow(d, p[0], p[1], slate), wholeReference(d, p[0], p[1], slate))
                    << p[0] << "," << p[1] << (slate ? " slate" : "");
}

TEST(FastTransforms, WholeScreenRandomPointsMatchReference)
{
    std::mt19937_64 random(20261217);
    int differences = 0, mapped = 0;
    constexpr int kRecords = 5000, kPointsPerRecord = 1000;
    for (int r = 0; r < kRecords && differences < 10; ++r) {
        const _CALIB_DATA d = randomWholeRecord(random);
        for (int i = 0; i < kPointsPerRecord; ++i) {
            const unsigned short x = randomCoordinate(random, 12000), y = randomCoordinate(random, 8800);
            const bool slate = i % 64 == 0;
            const Outcome now = wholeNow(d, x, y, slate), before = wholeReference(d, x, y, slate);
            mapped += before.ok;
            if (!(now == before)) {
                ++differences;
                ADD_FAILURE() << "record " << r << " point " << x << "," << y << ": " << now << ", before " << before;
                break;
            }
        }
    }
    EXPECT_EQ(differences, 0);
    // Both mapping and failing points were compared.
    EXPECT_GT(mapped, kRecords * kPointsPerRecord / 4);
    EXPECT_LT(mapped, kRecords * kPointsPerRecord);
}

// A grid as the calibration program writes it, or a broken one.
std::vector<_calibration_quad_region> randomGrid(std::mt19937_64& random, int* columns, int* rows)
{
    *columns = 1 + int(random() % 9);
    *rows = 1 + int(random() % 9);
    std::vector<Point> offsets(size_t(*columns * *rows));
    for (Point& o : offsets)
        o = {double(random() % 9) - 4, double(random() % 9) - 4};
    std::vector<_calibration_quad_region> regions = buildGrid(*columns, *rows, offsets, random() % 2 == 0);
    if (random() % 3 != 0)
        return regions;
    // Degenerate: overlapping, crossed or empty quadrilaterals, odd matrices and
    // rectangles, and grid sizes beyond the regions present.
    for (_calibration_quad_region& r : regions) {
        auto* words = reinterpret_cast<int32_t*>(&r);
        for (int k = 0; k < 28; ++k)
            if (random() % 6 == 0)
                words[k] = int32_t(wildValue(random) % 30000);
        for (int64_t& h : r.inverse)
            if (random() % 8 == 0)
                h = wildValue(random);
    }
    if (random() % 8 == 0)
        *columns = int(random() % 12), *rows = int(random() % 12);
    regions.resize(size_t(nuvra::kMaxQuadRegions));
    return regions;
}

TEST(FastTransforms, GridTableMatchesReference)
{
    for (int size : {1, 2, 3, 9}) {
        const std::vector<_calibration_quad_region> regions = buildGrid(size, size, {}, true);
        QuadGrid grid;
        grid.assign(uint8_t(size), uint8_t(size), regions.data());
        const unsigned short points[][2] = {{0, 0}, {6000, 4400}, {12000, 8800}, {65535, 65535},
                                            {1500, 10600}, {8000, 2000}, {19999, 1}, {6000, 12000}};
        for (const auto& p : points) {
            for (bool slate : {false, true}) {
                Outcome before{false, 0xFFFF, 0xFFFF}, plain = before, indexed = before;
                before.ok = reference::CalibrateEx(p[0], p[1], &before.x, &before.y, uint8_t(size), uint8_t(size),
                                                   regions.data(), slate);
                plain.ok = CalibrateEx(p[0], p[1], &plain.x, &plain.y, uint8_t(size), uint8_t(size), regions.data(),
                                       slate);
                indexed.ok = CalibrateEx(p[0], p[1], &indexed.x, &indexed.y, grid, slate);
                EXPECT_EQ(plain, before) << size << "x" << size << " at " << p[0] << "," << p[1];
                EXPECT_EQ(indexed, before) << size << "x" << size << " at " << p[0] << "," << p[1];
            }
        }
    }
}

TEST(FastTransforms, GridRandomPointsAndStrokesMatchReference)
{
    std::mt19937_64 random(1217);
    int differences = 0, mapped = 0, compared = 0;
    constexpr int kGrids = 2500, kPointsPerGrid = 2000;
    for (int g = 0; g < kGrids && differences == 0; ++g) {
        int columns = 0, rows = 0;
        const std::vector<_calibration_quad_region> regions = randomGrid(random, &columns, &rows);
        QuadGrid grid;
        grid.assign(uint8_t(columns), uint8_t(rows), regions.data());
        // Half the points at random, half a pen stroke wandering from one of them.
        unsigned short x = 0, y = 0;
        for (int i = 0; i < kPointsPerGrid; ++i) {
            if (i % 2 == 0 || i % 500 == 1) {
                x = randomCoordinate(random, 20000);
                y = randomCoordinate(random, 12000);
            } else {
                x = static_cast<unsigned short>(x + int(random() % 61) - 30);
                y = static_cast<unsigned short>(y + int(random() % 61) - 30);
            }
            const bool slate = i % 128 == 0;
            Outcome before{false, 0xFFFF, 0xFFFF}, plain = before, indexed = before;
            before.ok = reference::CalibrateEx(x, y, &before.x, &before.y, uint8_t(columns), uint8_t(rows),
                                               regions.data(), slate);
            plain.ok = CalibrateEx(x, y, &plain.x, &plain.y, uint8_t(columns), uint8_t(rows), regions.data(), slate);
            indexed.ok = CalibrateEx(x, y, &indexed.x, &indexed.y, grid, slate);
            ++compared;
            mapped += before.ok;
            if (!(plain == before) || !(indexed == before)) {
                ++differences;
                ADD_FAILURE() << "grid " << g << " (" << columns << "x" << rows << ") point " << x << "," << y
                              << ": linear " << plain << ", indexed " << indexed << ", before " << before;
                break;
            }
        }
    }
    EXPECT_EQ(differences, 0);
    EXPECT_EQ(compared, kGrids * kPointsPerGrid);
    EXPECT_GT(mapped, compared / 4);
    EXPECT_LT(mapped, compared);
}

} // namespace
