#include "Calibration.h"

#include "Log.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

using nuvra::calibValues;

namespace {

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

int toInt(double v)
{
    if (v <= static_cast<double>(INT_MIN))
        return INT_MIN;
    if (v >= static_cast<double>(INT_MAX))
        return INT_MAX;
    return static_cast<int>(v);
}

constexpr int64_t kSlateWidth = 12000;
constexpr int64_t kSlateHeight = 8800;
constexpr int64_t kGridHeight = 12000;   // the grid's y axis runs 12000 - raw y

// The stages below are written once, inline, so that the transforms run them
// without calls and the exported calib:: functions stay the same code.
#define CALIB_INLINE inline __attribute__((always_inline))

// The product of the low 32 bits of a and b in 16-bit halves, the carries
// out of the low word dropped on purpose: the results must match the boards'
// stored calibrations bit for bit. high stays below 2^32, so high:low is one
// 64-bit value.
CALIB_INLINE u64 carrylessProduct(u64 a, u64 b)
{
    // The low word's partial sums never exceed the whole product, so a
    // product below 2^32 lost nothing.
    const u64 whole = (a & 0xFFFFFFFF) * (b & 0xFFFFFFFF);
    if (whole >> 32 == 0)
        return whole;
    const u64 a1 = (a >> 16) & 0xFFFF, a0 = a & 0xFFFF;
    const u64 b1 = (b >> 16) & 0xFFFF, b0 = b & 0xFFFF;
    const u64 p10 = a1 * b0, p01 = a0 * b1;
    const u64 high = a1 * b1 + (p10 >> 16) + (p01 >> 16);
    const u64 low = (a0 * b0 + ((p10 & 0xFFFF) << 16) + ((p01 & 0xFFFF) << 16)) & 0xFFFFFFFF;
    return (high << 32) | low;
}

// The same for b = 2^n, 0 <= n <= 63. The low word's two partial sums then
// occupy bits below 16 + n and from 16 + n to 31, so no carry is lost; from
// n = 32 on the low 32 bits of b are 0.
CALIB_INLINE u64 carrylessProductPow2(u64 a, int64_t n)
{
    return n >= 32 ? 0 : (a & 0xFFFFFFFF) << n;
}

// dividend / divisor (divisor != 0) by the cheapest exact route.
CALIB_INLINE u64 divide(u64 dividend, u64 divisor)
{
    if ((divisor & (divisor - 1)) == 0)
        return dividend >> __builtin_ctzll(divisor);
    if (((dividend | divisor) >> 32) == 0)
        return static_cast<uint32_t>(dividend) / static_cast<uint32_t>(divisor);
    return dividend / divisor;
}

// The general case of IMulDiv32 from the carry-less product of |a| and |b|.
CALIB_INLINE int64_t signedQuotient(u64 dividend, int64_t c, bool negative)
{
    const int64_t q = low32(divide(dividend, magnitude(c)));
    return negative ? -q : q;
}

CALIB_INLINE int64_t mulDiv(int64_t a, int64_t b, int64_t c)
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
    return signedQuotient(carrylessProduct(magnitude(a), magnitude(b)), c, ((a < 0) ^ (b < 0) ^ (c < 0)) != 0);
}

// mulDiv(a, w, c) for w = 2^p, 0 <= p <= 62, and c != 0.
CALIB_INLINE int64_t mulPow2Div(int64_t a, int64_t p, int64_t w, int64_t c)
{
    if (a == 0)
        return 0;
    if (c == 1)
        return low32(static_cast<u64>(a) << p);
    if (a == 1)
        return wdiv(w, c);
    if (p == 0)
        return wdiv(a, c);
    if (a == c)
        return w;
    if (w == c)
        return a;
    return signedQuotient(carrylessProductPow2(magnitude(a), p), c, ((a < 0) ^ (c < 0)) != 0);
}

// mulDiv(a, b, one) for one = 2^q, 0 <= q <= 62.
CALIB_INLINE int64_t mulDivPow2(int64_t a, int64_t b, int64_t q, int64_t one)
{
    if (a == 0 || b == 0)
        return 0;
    if (q == 0)
        return low32(static_cast<u64>(a) * static_cast<u64>(b));
    if (a == 1)
        return b / one;
    if (b == 1)
        return a / one;
    if (a == one)
        return b;
    if (b == one)
        return a;
    const int64_t r = low32(carrylessProduct(magnitude(a), magnitude(b)) >> q);
    return ((a < 0) ^ (b < 0)) ? -r : r;
}

CALIB_INLINE int64_t shiftLeft(int64_t v, int64_t n)
{
    if (n < 0 || n > 63)
        return 0;
    return static_cast<int64_t>(static_cast<u64>(v) << n);
}

CALIB_INLINE int64_t rescale(int64_t q, int64_t p, int64_t c)
{
    if (q >= p)
        return shiftLeft(c, wsub(q, p));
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

// Brings v to w = 2^p, 0 <= p <= 62, for v[3] != 0. Where v[3] is w
// already (an affine record) every coordinate stays as it is.
CALIB_INLINE void homogenize(int64_t v[4], int64_t p)
{
    const int64_t c = v[3], w = int64_t{1} << p;
    if (c != w || p == 0) {
        for (int i = 0; i < 3; ++i)
            v[i] = mulPow2Div(v[i], p, w, c);
    }
    v[3] = w;
}

CALIB_INLINE bool inClipVolume(const int64_t v[4], int64_t p, int64_t k)
{
    if (!validPrecision(p) || v[2] >= 0)
        return false;
    auto abs128 = [](i128 x) { return x < 0 ? -x : x; };
    const i128 w = i128{1} << p, z = v[2], kk = k;
    return kk >= -w - z && kk >= z + abs128(v[0]) && kk >= z + abs128(v[1]);
}

// inClipVolume for |v[i]| <= 2^33 and w = 2^p <= 2^62: no sum leaves 64 bits.
CALIB_INLINE bool inClipVolumeNear(const int64_t v[4], int64_t w, int64_t k)
{
    const int64_t z = v[2];
    return z < 0 && k >= -w - z && k >= z + std::abs(v[0]) && k >= z + std::abs(v[1]);
}

// Divides x and y by -z; z < 0 and 0 <= p <= 62.
CALIB_INLINE void projectDepth(int64_t v[4], int64_t p)
{
    const int64_t w = int64_t{1} << p, depth = wneg(v[2]);
    v[0] = mulPow2Div(v[0], p, w, depth);
    v[1] = mulPow2Div(v[1], p, w, depth);
}

CALIB_INLINE bool toViewport(const int64_t v[4], const int64_t* d, int64_t* outX, int64_t* outY)
{
    const int64_t p = d[21];
    const int64_t q = static_cast<int32_t>(static_cast<uint32_t>(d[27]));
    const int64_t spanX = wsub(d[30], d[28]), spanY = wsub(d[31], d[29]);
    if (!validPrecision(q) || spanX == 0 || spanY == 0)
        return false;
    const int64_t one = int64_t{1} << q;
    // -1..1 becomes 0..2^(q+1), then twice the viewport pixel.
    const int64_t dx = wadd(rescale(q, p, v[0]), one);
    const int64_t dy = wadd(rescale(q, p, v[1]), one);
    const int64_t gx = ceilHalf(mulDivPow2(dx, d[25], q, one));
    const int64_t gy = ceilHalf(mulDivPow2(dy, d[26], q, one));
    *outX = mulDiv(kCalibOutputMax, gx, spanX);
    *outY = mulDiv(kCalibOutputMax, gy, spanY);
    return true;
}

// Winding-number test for |px|, |py| <= 2^62: every difference below then
// fits in 64 bits and each product in 128, and only signs are compared.
CALIB_INLINE bool windingHolds(int64_t px, int64_t py, const _calibration_point polygon[5])
{
    int winding = 0;
    for (int i = 0; i < 4; ++i) {
        const int64_t x0 = polygon[i].x, y0 = polygon[i].y;
        const int64_t x1 = polygon[i + 1].x, y1 = polygon[i + 1].y;
        auto left = [&] { return i128{x1 - x0} * (py - y0) - i128{px - x0} * (y1 - y0); };
        if (y0 <= py) {
            if (py < y1 && left() > 0)
                ++winding;
        } else if (y1 <= py && left() < 0) {
            --winding;
        }
    }
    return winding != 0;
}

// Corners are 32-bit: a coordinate beyond 2^61 lies on the same side of
// every edge, and outside every edge's y range, as any other beyond them.
CALIB_INLINE int64_t nearCorners(int64_t v)
{
    constexpr int64_t kFar = int64_t{1} << 61;
    return std::clamp(v, -kFar, kFar);
}

// Whether the quadrilateral of region r holds the absolute point (px, py).
CALIB_INLINE bool regionHolds(const _calibration_quad_region& r, int64_t px, int64_t py)
{
    return windingHolds(nearCorners(px) - r.origin[0], nearCorners(py) - r.origin[1], r.corners);
}

CALIB_INLINE bool mapToRect(int64_t dx, int64_t dy, const _calibration_quad_region& region, int64_t* outX,
                            int64_t* outY, bool trace)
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
    if (trace)
        hvlog(5, kLogPacket, "raw nx ny (%d,%d)\n", static_cast<int>(nx), static_cast<int>(ny));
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

} // namespace

namespace calib {

int64_t IMulDiv32(int64_t a, int64_t b, int64_t c)
{
    return mulDiv(a, b, c);
}

int64_t scale(int64_t a, int64_t b, int64_t c)
{
    // c is taken as unsigned: IMulDiv32 passes |INT64_MIN| as 2^63.
    const u64 divisor = static_cast<u64>(c);
    if (divisor == 0)
        return 0;
    return static_cast<int64_t>(divide(carrylessProduct(static_cast<u64>(a), static_cast<u64>(b)), divisor));
}

int64_t powe(int64_t v, int64_t n)
{
    return shiftLeft(v, n);
}

int64_t convert(int64_t q, int64_t p, int64_t c)
{
    return rescale(q, p, c);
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
    return inClipVolume(v, p, k);
}

void cvvproject(int64_t v[4], int64_t p)
{
    const int64_t w = powe(1, p), depth = wneg(v[2]);
    v[0] = IMulDiv32(v[0], w, depth);
    v[1] = IMulDiv32(v[1], w, depth);
}

bool formatex(const int64_t v[4], const _CALIB_DATA& data, int64_t* outX, int64_t* outY)
{
    return toViewport(v, calibValues(data), outX, outY);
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
    return windingHolds(nearCorners(px), nearCorners(py), polygon);
}

int selectQuad(int64_t px, int64_t py, const _calibration_quad_region* regions, int count,
               int64_t* dx, int64_t* dy)
{
    for (int i = 0; i < count; ++i) {
        const _calibration_quad_region& r = regions[i];
        if (regionHolds(r, px, py)) {
            *dx = px - r.origin[0];
            *dy = py - r.origin[1];
            return i;
        }
    }
    return selectHitRect(px, py, regions, count, dx, dy);
}

int selectHitRect(int64_t px, int64_t py, const _calibration_quad_region* regions, int count, int64_t* dx,
                  int64_t* dy)
{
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
    return mapToRect(dx, dy, region, outX, outY, logEnabled(5, kLogPacket));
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

    // if4vectormul of (bx, by, 1, 1): each product truncated to 32 bits.
    const uint32_t ux = static_cast<uint32_t>(bx), uy = static_cast<uint32_t>(by);
    auto row = [&](int i) {
        const int64_t* m = &d[5 + 4 * i];
        return int64_t{static_cast<int32_t>(ux * static_cast<uint32_t>(m[0]))} +
               static_cast<int32_t>(uy * static_cast<uint32_t>(m[1])) + static_cast<int32_t>(m[2]) +
               static_cast<int32_t>(m[3]);
    };
    int64_t v[4];
    v[3] = row(3);
    if (v[3] == 0)
        return false;
    v[0] = row(0);
    v[1] = row(1);
    v[2] = row(2);
    // Each row is a sum of four 32-bit values; only a record that is not
    // affine rescales them.
    const bool affine = v[3] == int64_t{1} << p && p != 0;
    homogenize(v, p);
    if (!(affine ? inClipVolumeNear(v, v[3], d[22]) : inClipVolume(v, p, d[22])))
        return false;
    projectDepth(v, p);
    int64_t nx, ny;
    if (!toViewport(v, d, &nx, &ny))
        return false;
    *outX = forcedX >= 0 ? static_cast<unsigned short>(forcedX) : toOutput(nx);
    *outY = forcedY >= 0 ? static_cast<unsigned short>(forcedY) : toOutput(ny);
    return true;
}

namespace {

struct GridPoint {
    const _calibration_quad_region* regions;
    int index, columns, rows;
    int64_t px, py;   // absolute board units
    bool trace;
};

enum Side { kLeft, kAbove, kRight, kBelow };

// Averages (cx, cy) with the neighbour on that side, where the grid has one.
// Only points near an edge come here, so it stays out of line.
__attribute__((noinline)) void meetNeighbour(const GridPoint& p, Side side, int64_t* cx, int64_t* cy)
{
    static const char* const kNames[] = {"on left", "above", "on right", "below"};
    const int row = p.index / p.columns, column = p.index % p.columns;
    const bool present[] = {column > 0, row > 0, column < p.columns - 1, row < p.rows - 1};
    const int step[] = {-1, -p.columns, 1, p.columns};
    if (!present[side])
        return;
    const _calibration_quad_region& r = p.regions[p.index + step[side]];
    int64_t ox, oy;
    if (!mapToRect(p.px - r.origin[0], p.py - r.origin[1], r, &ox, &oy, p.trace))
        return;
    if (p.trace)
        hvlog(5, kLogPacket, "averaging with quad %s %d,%d %d,%d\n", kNames[side], static_cast<int>(ox),
              static_cast<int>(oy), static_cast<int>(*cx), static_cast<int>(*cy));
    *cx = (ox + *cx) >> 1;
    *cy = (oy + *cy) >> 1;
}

template <typename Select>
bool mapGridPoint(unsigned short x, unsigned short y, unsigned short* outX, unsigned short* outY,
                  unsigned char columns, unsigned char rows, const _calibration_quad_region* regions,
                  bool slate, Select select)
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
    const int index = select(px, py, &dx, &dy);
    if (index < 0) {
        hvlog(4, kLogPacket, "Unknown Quad %d %d %d\n", static_cast<int>(px), static_cast<int>(py), count);
        return false;
    }
    const _calibration_quad_region& region = regions[index];
    const bool trace = logEnabled(5, kLogPacket);
    int64_t cx, cy;
    if (!mapToRect(dx, dy, region, &cx, &cy, trace))
        return false;

    if (columns > 1 && rows > 1) {
        // Neighbouring cells disagree slightly along a shared edge; meeting
        // halfway hides the step when the pen crosses it.
        const GridPoint point{regions, index, columns, rows, px, py, trace};
        if (cx <= int64_t{region.pixelRect[0]} + 1)
            meetNeighbour(point, kLeft, &cx, &cy);
        if (cy <= int64_t{region.pixelRect[1]} + 1)
            meetNeighbour(point, kAbove, &cx, &cy);
        if (cx >= int64_t{region.pixelRect[2]} - 1)
            meetNeighbour(point, kRight, &cx, &cy);
        if (cy >= int64_t{region.pixelRect[3]} - 1)
            meetNeighbour(point, kBelow, &cx, &cy);
    }

    if (trace)
        hvlog(5, kLogPacket, "Pixel Coords Quad is %d x,y (%d,%d)\n", index, static_cast<int>(cx),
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

} // namespace

bool CalibrateEx(unsigned short x, unsigned short y, unsigned short* outX, unsigned short* outY,
                 unsigned char columns, unsigned char rows, const _calibration_quad_region* regions,
                 bool slate)
{
    const int count = columns * rows;
    return mapGridPoint(x, y, outX, outY, columns, rows, regions, slate,
                        [&](int64_t px, int64_t py, int64_t* dx, int64_t* dy) {
                            return calib::selectQuad(px, py, regions, count, dx, dy);
                        });
}

bool CalibrateEx(unsigned short x, unsigned short y, unsigned short* outX, unsigned short* outY,
                 const QuadGrid& grid, bool slate)
{
    return mapGridPoint(x, y, outX, outY, grid.columns(), grid.rows(), grid.regions(), slate,
                        [&](int64_t px, int64_t py, int64_t* dx, int64_t* dy) {
                            return grid.select(px, py, dx, dy);
                        });
}

// ---- Quad grid index ------------------------------------------------------------

void QuadGrid::assign(unsigned char columns, unsigned char rows, const _calibration_quad_region* regions)
{
    columns_ = columns;
    rows_ = rows;
    regions_ = regions;
    const int count = columns * rows;
    count_ = regions && count <= nuvra::kMaxQuadRegions ? count : 0;
    hint_ = 0;
    open_ = Mask{};
    extent_ = Box{INT64_MAX, INT64_MAX, INT64_MIN, INT64_MIN};
    for (int i = 0; i < count_; ++i) {
        // The winding number is 0 for a point left of, right of, above or
        // below every vertex, and the half-open edge rule keeps it 0 on the
        // box's right column and top row as well.
        const _calibration_quad_region& r = regions[i];
        Box b{INT64_MAX, INT64_MAX, INT64_MIN, INT64_MIN};
        for (const _calibration_point& c : r.corners) {
            b.x0 = std::min<int64_t>(b.x0, c.x);
            b.y0 = std::min<int64_t>(b.y0, c.y);
            b.x1 = std::max<int64_t>(b.x1, c.x);
            b.y1 = std::max<int64_t>(b.y1, c.y);
        }
        b = Box{b.x0 + r.origin[0], b.y0 + r.origin[1], b.x1 + r.origin[0], b.y1 + r.origin[1]};
        if (r.corners[4].x != r.corners[0].x || r.corners[4].y != r.corners[0].y) {
            // An open chain's crossings need not cancel left or right of it:
            // only an edge spanning the point's y counts.
            boxes_[i] = Box{INT64_MIN, b.y0, INT64_MAX, b.y1};
            open_.bits[i >> 6] |= uint64_t{1} << (i & 63);
            continue;
        }
        boxes_[i] = b;
        if (b.x0 < b.x1 && b.y0 < b.y1) {
            extent_.x0 = std::min(extent_.x0, b.x0);
            extent_.y0 = std::min(extent_.y0, b.y0);
            extent_.x1 = std::max(extent_.x1, b.x1);
            extent_.y1 = std::max(extent_.y1, b.y1);
        }
    }
    std::memset(cells_, 0, sizeof cells_);
    std::memset(fine_, 0, sizeof fine_);
    if (extent_.x0 >= extent_.x1)
        return;   // no closed quadrilateral holds any point
    // Power-of-two cells, so that finding a point's cell is two shifts; a
    // fine cell then lies within one coarse cell.
    auto shiftFor = [](int64_t span, int cells) {
        int shift = 0;
        while (((span - 1) >> shift) >= cells)
            ++shift;
        return shift;
    };
    shiftX_ = shiftFor(extent_.x1 - extent_.x0, kCells);
    shiftY_ = shiftFor(extent_.y1 - extent_.y0, kCells);
    fineShiftX_ = shiftFor(extent_.x1 - extent_.x0, kFineCells);
    fineShiftY_ = shiftFor(extent_.y1 - extent_.y0, kFineCells);
    for (int i = 0; i < count_; ++i) {
        const Box& b = boxes_[i];
        if (b.x0 >= b.x1 || b.y0 >= b.y1 || (open_.bits[i >> 6] >> (i & 63) & 1))
            continue;
        const int64_t cx0 = (b.x0 - extent_.x0) >> shiftX_, cx1 = (b.x1 - 1 - extent_.x0) >> shiftX_;
        const int64_t cy0 = (b.y0 - extent_.y0) >> shiftY_, cy1 = (b.y1 - 1 - extent_.y0) >> shiftY_;
        for (int64_t cy = cy0; cy <= cy1; ++cy)
            for (int64_t cx = cx0; cx <= cx1; ++cx)
                cells_[cy * kCells + cx].bits[i >> 6] |= uint64_t{1} << (i & 63);
    }
    fillFineRaster();
}

void QuadGrid::fillFineRaster()
{
    // A coarse cell that one region holds whole gives all its fine cells at
    // once; the others are tried one fine cell at a time.
    const int per = shiftX_ - fineShiftX_, perY = shiftY_ - fineShiftY_;
    for (int pass = 0; pass < 2; ++pass) {
        const int sx = pass == 0 ? shiftX_ : fineShiftX_, sy = pass == 0 ? shiftY_ : fineShiftY_;
        const int64_t columns = ((extent_.x1 - extent_.x0 - 1) >> sx) + 1;
        const int64_t rows = ((extent_.y1 - extent_.y0 - 1) >> sy) + 1;
        for (int64_t cy = 0; cy < rows; ++cy) {
            const int64_t y0 = extent_.y0 + (cy << sy);
            const int64_t y1 = std::min(extent_.y1, y0 + (int64_t{1} << sy));
            for (int64_t cx = 0; cx < columns; ++cx) {
                const int64_t x0 = extent_.x0 + (cx << sx);
                const int64_t x1 = std::min(extent_.x1, x0 + (int64_t{1} << sx));
                if (pass == 1 && fine_[cy * kFineCells + cx])
                    continue;
                const int holder = firstHolder(x0, y0, x1, y1);
                if (holder < 0)
                    continue;
                if (pass == 1) {
                    fine_[cy * kFineCells + cx] = static_cast<uint8_t>(holder + 1);
                    continue;
                }
                const int64_t fx1 = std::min<int64_t>(kFineCells, (cx + 1) << per);
                const int64_t fy1 = std::min<int64_t>(kFineCells, (cy + 1) << perY);
                for (int64_t fy = cy << perY; fy < fy1; ++fy)
                    for (int64_t fx = cx << per; fx < fx1; ++fx)
                        fine_[fy * kFineCells + fx] = static_cast<uint8_t>(holder + 1);
            }
        }
    }
}

int QuadGrid::firstHolder(int64_t x0, int64_t y0, int64_t x1, int64_t y1) const
{
    // The first region that may hold a point of the rectangle must hold them all.
    const Mask* cell = cellOf(x0, y0);
    Mask candidates = open_;
    candidates.bits[0] |= cell->bits[0];
    candidates.bits[1] |= cell->bits[1];
    for (int word = 0; word < 2; ++word) {
        for (uint64_t bits = candidates.bits[word]; bits; bits &= bits - 1) {
            const int i = word * 64 + __builtin_ctzll(bits);
            const Box& b = boxes_[i];
            if (b.x0 < x1 && x0 < b.x1 && b.y0 < y1 && y0 < b.y1) {
                const bool open = open_.bits[i >> 6] >> (i & 63) & 1;
                return !open && holdsRectangle(i, x0, y0, x1 - 1, y1 - 1) ? i : -1;
            }
        }
    }
    return -1;
}

// A point strictly on the same side of all four edges' lines is held: each
// edge then turns the same way round it by less than half a turn, so they
// wind round it at least once. Those points form a convex set, so the
// rectangle's corners stand for all of its points.
bool QuadGrid::holdsRectangle(int i, int64_t x0, int64_t y0, int64_t x1, int64_t y1) const
{
    const _calibration_quad_region& r = regions_[i];
    int left = 0, right = 0;
    for (const int64_t x : {x0, x1}) {
        for (const int64_t y : {y0, y1}) {
            const int64_t px = x - r.origin[0], py = y - r.origin[1];
            for (int k = 0; k < 4; ++k) {
                const _calibration_point &a = r.corners[k], &b = r.corners[k + 1];
                const i128 cross = i128{int64_t{b.x} - a.x} * (py - a.y) - i128{px - a.x} * (int64_t{b.y} - a.y);
                left += cross > 0;
                right += cross < 0;
            }
        }
    }
    return left == 16 || right == 16;
}

bool QuadGrid::inPolygon(int i, int64_t px, int64_t py) const
{
    const Box& b = boxes_[i];
    if (px < b.x0 || px >= b.x1 || py < b.y0 || py >= b.y1)
        return false;
    return regionHolds(regions_[i], px, py);
}

const QuadGrid::Mask* QuadGrid::cellOf(int64_t px, int64_t py) const
{
    if (px < extent_.x0 || px >= extent_.x1 || py < extent_.y0 || py >= extent_.y1)
        return nullptr;
    return &cells_[((py - extent_.y0) >> shiftY_) * kCells + ((px - extent_.x0) >> shiftX_)];
}

int QuadGrid::select(int64_t px, int64_t py, int64_t* dx, int64_t* dy) const
{
    int found = -1;
    const Mask* cell = cellOf(px, py);
    if (cell) {
        const int sure = fine_[((py - extent_.y0) >> fineShiftY_) * kFineCells + ((px - extent_.x0) >> fineShiftX_)];
        if (sure) {
            const _calibration_quad_region& r = regions_[sure - 1];
            *dx = px - r.origin[0];
            *dy = py - r.origin[1];
            return sure - 1;
        }
    }
    Mask candidates = open_;
    if (cell) {
        candidates.bits[0] |= cell->bits[0];
        candidates.bits[1] |= cell->bits[1];
    }
    if (candidates.bits[0] | candidates.bits[1]) {
        // Every region that could hold the point is a candidate; the region
        // hit last is tried first, then only the candidates before it.
        const int hint = hint_;
        if (hint < count_ && (candidates.bits[hint >> 6] >> (hint & 63) & 1) && inPolygon(hint, px, py)) {
            found = hint;
            if (hint < 64) {
                candidates.bits[0] &= (uint64_t{1} << hint) - 1;
                candidates.bits[1] = 0;
            } else {
                candidates.bits[1] &= (uint64_t{1} << (hint - 64)) - 1;
            }
        }
        for (int word = 0; word < 2; ++word) {
            bool hit = false;
            for (uint64_t bits = candidates.bits[word]; bits; bits &= bits - 1) {
                const int i = word * 64 + __builtin_ctzll(bits);
                if (i != hint && inPolygon(i, px, py)) {
                    found = i;
                    hit = true;
                    break;
                }
            }
            if (hit)
                break;
        }
    }
    if (found >= 0) {
        hint_ = found;
        const _calibration_quad_region& r = regions_[found];
        *dx = px - r.origin[0];
        *dy = py - r.origin[1];
        return found;
    }
    return calib::selectHitRect(px, py, regions_, count_, dx, dy);
}

_CALIB_DATA DefaultCalibData()
{
    // Stored as unsigned 32-bit quantities; the 32-bit truncation of every
    // matrix product turns them back into the signed values.
    static const int32_t kMatrix[16] = {
        89938, 1671, -8, -549394593,
        -923, -131153, 8, 593215674,
        -288, 5639, -30, -535334378,
        0, 0, 0, 536870912,
    };
    _CALIB_DATA data{};
    int64_t* v = calibValues(data);
    v[2] = 12000;
    v[3] = 8800;
    v[4] = 16;
    for (int i = 0; i < 16; ++i)
        v[5 + i] = static_cast<uint32_t>(kMatrix[i]);
    v[21] = 29;
    v[25] = 1024;
    v[26] = 768;
    v[27] = 19;
    v[30] = 1024;
    v[31] = 768;
    v[38] = 1024;
    v[39] = 768;
    return data;
}

void CalibToPixel(const _CALIB_DATA& data, unsigned short nx, unsigned short ny, int& px, int& py)
{
    const int64_t* d = calibValues(data);
    const float fx = static_cast<float>(nx) * static_cast<float>(d[25]) / 32767.0f;
    const float fy = static_cast<float>(ny) * static_cast<float>(d[26]) / 32767.0f;
    // Rounded down, not toward zero, so screens left of or above the
    // desktop origin round the same way as the others.
    px = toInt(std::floor(static_cast<double>(d[28]) + fx + 0.5));
    py = toInt(std::floor(static_cast<double>(d[29]) + fy + 0.5));
}

void CalibToDesktop(const _CALIB_DATA& data, unsigned short nx, unsigned short ny,
                    unsigned short& dx, unsigned short& dy)
{
    const int64_t* d = calibValues(data);
    auto rescale = [](int64_t offset, unsigned short n, int64_t size, int64_t desktop) {
        const i128 v = (i128{offset} * kCalibOutputMax + i128{n} * size) / desktop;
        return static_cast<unsigned short>(v < 0 ? 0 : v > kCalibOutputMax ? kCalibOutputMax : v);
    };
    dx = (d[25] != 0 && d[38] != 0) ? rescale(d[32], nx, d[25], d[38]) : nx;
    dy = (d[26] != 0 && d[39] != 0) ? rescale(d[33], ny, d[26], d[39]) : ny;
}
