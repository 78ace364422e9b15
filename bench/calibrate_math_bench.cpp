// The calibration program's mathematics and what its records cost the
// service per point: the whole-screen transform of a record from the solver
// and the grid transform of a 36-point calibration (5 x 5 regions), against
// a plain double-precision homography of the same points in the same run;
// one solve and one four-point fit.
#include "AffineFit.h"
#include "Calibration.h"
#include "CalibrationSolver.h"
#include "PerPointSummary.h"

#include <cstring>
#include <random>
#include <vector>

namespace {

// perPoint cycles through this many points, so a long run repeats the set rather than generating
// points inside the timed loop.
constexpr int kPoints = 4096;
constexpr int kWidth = 1920, kHeight = 1080;

// A keystoned board: raw = H(pixel), over about 12000 x 8800 board units.
const double kBoard[3][3] = {{5.8, 0.2, 600}, {0.1, 7.6, 500}, {0.00002, 0.00004, 1}};

// Applies a homography with its perspective divide; w must not be zero. With kBoard, w grows from
// 1 at pixel (0, 0) to 1.0816 at (1920, 1080), so the divide is well defined over the whole
// screen.
void project(const double h[3][3], double x, double y, double* ox, double* oy)
{
    const double w = h[2][0] * x + h[2][1] * y + h[2][2];
    *ox = (h[0][0] * x + h[0][1] * y + h[0][2]) / w;
    *oy = (h[1][0] * x + h[1][1] * y + h[1][2]) / w;
}

// Bit 0 of the index picks the right side and bit 1 the bottom, so the order is top left, top
// right, bottom left, bottom right, each moved inwards by the solver's own inset.
void captures(double points[4][2])
{
    const int ix = pencal::targetInset(kWidth), iy = pencal::targetInset(kHeight);
    for (int c = 0; c < 4; ++c)
        project(kBoard, (c & 1) ? kWidth - ix : ix, (c & 2) ? kHeight - iy : iy, &points[c][0], &points[c][1]);
}

_CALIB_DATA solvedRecord()
{
    double points[4][2];
    captures(points);
    _CALIB_DATA d{};
    pencal::calibration(kWidth, kHeight, points, &d);
    // All three rectangles get the same extent, which makes the desktop exactly this one screen.
    d.screenbounds[2] = d.desktopscreenbounds[2] = d.desktoprect[2] = kWidth;
    d.screenbounds[3] = d.desktopscreenbounds[3] = d.desktoprect[3] = kHeight;
    return d;
}

// The inverse of kBoard: pixel = H^-1(raw), the map a double-precision applier would hold.
void inverseBoard(double out[3][3])
{
    const double (&m)[3][3] = kBoard;
    // Cofactor expansion along the first row, about 43.86 for kBoard. The entries below are the
    // transposed cofactors divided by it, so exchanging two indices there would give the inverse
    // of the transpose.
    const double det = m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
                       m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
                       m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
    out[0][0] = (m[1][1] * m[2][2] - m[1][2] * m[2][1]) / det;
    out[0][1] = (m[0][2] * m[2][1] - m[0][1] * m[2][2]) / det;
    out[0][2] = (m[0][1] * m[1][2] - m[0][2] * m[1][1]) / det;
    out[1][0] = (m[1][2] * m[2][0] - m[1][0] * m[2][2]) / det;
    out[1][1] = (m[0][0] * m[2][2] - m[0][2] * m[2][0]) / det;
    out[1][2] = (m[0][2] * m[1][0] - m[0][0] * m[1][2]) / det;
    out[2][0] = (m[1][0] * m[2][1] - m[1][1] * m[2][0]) / det;
    out[2][1] = (m[0][1] * m[2][0] - m[0][0] * m[2][1]) / det;
    out[2][2] = (m[0][0] * m[1][1] - m[0][1] * m[1][0]) / det;
}

// Raw points of pixels spread over the screen.
std::vector<std::pair<unsigned short, unsigned short>> boardPoints()
{
    // The fixed seed gives the transforms and their baseline the same kind of input on every run.
    std::mt19937 random(3);
    std::uniform_real_distribution<double> x(0, kWidth), y(0, kHeight);
    std::vector<std::pair<unsigned short, unsigned short>> points(kPoints);
    for (auto& p : points) {
        double rx, ry;
        project(kBoard, x(random), y(random), &rx, &ry);
        // The cast drops the fraction. Over the screen kBoard yields about 600 to 11302 across and
        // 500 to 8347 down, well within an unsigned short.
        p = {static_cast<unsigned short>(rx), static_cast<unsigned short>(ry)};
    }
    return points;
}

// The 5 x 5 regions of a 36-point calibration: axis-aligned cells of the
// board box, each mapped linearly onto its share of the screen.
std::vector<_calibration_quad_region> grid36()
{
    // Both divisions are exact, 2400 and 1760 units, so the cells cover the box without a
    // remainder.
    const int n = 5, cellX = 12000 / n, cellY = 8800 / n;
    std::vector<_calibration_quad_region> regions(n * n);
    for (int row = 0; row < n; ++row) {
        for (int column = 0; column < n; ++column) {
            _calibration_quad_region& r = regions[row * n + column];
            std::memset(&r, 0, sizeof r);
            // Pixel edges are inclusive and multiplied before dividing, so neighbours meet without
            // gap or overlap: column 1 spans 384 to 767 and column 2 starts at 768.
            r.pixelRect[0] = kWidth * column / n;
            r.pixelRect[1] = kHeight * row / n;
            r.pixelRect[2] = kWidth * (column + 1) / n - 1;
            r.pixelRect[3] = kHeight * (row + 1) / n - 1;
            // Corners are relative to the cell's origin, and the fifth repeats the first to close
            // the outline.
            const _calibration_point cell[5] = {{0, 0}, {cellX, 0}, {cellX, cellY}, {0, cellY}, {0, 0}};
            std::memcpy(r.corners, cell, sizeof cell);
            r.origin[0] = column * cellX;
            r.origin[1] = row * cellY;
            r.hitRect[0] = r.origin[0];
            r.hitRect[1] = r.origin[1];
            r.hitRect[2] = r.origin[0] + cellX;
            r.hitRect[3] = r.origin[1] + cellY;
            r.desktopSize[0] = kWidth;
            r.desktopSize[1] = kHeight;
            r.screenRect[2] = kWidth - 1;
            r.screenRect[3] = kHeight - 1;
            // With the other entries zero, u = inverse[0] * dx / inverse[8] = dx / cellX, so dx =
            // 1200 gives 0.5; v likewise. The last entry is 17,301,504,000, which needs the 64-bit
            // factor.
            r.inverse[0] = int64_t{4096} * cellY;
            r.inverse[4] = int64_t{4096} * cellX;
            r.inverse[8] = int64_t{4096} * cellX * cellY;
        }
    }
    return regions;
}

// Builds the points before timing starts. Fetching a point and wrapping the index are timed, but
// equally for every map. Both outputs go to DoNotOptimize, so the compiler cannot discard the
// work; map must therefore write both, even for a point it rejects.
template <typename Map>
void perPoint(benchmark::State& state, Map map)
{
    const auto points = boardPoints();
    size_t i = 0;
    for (auto _ : state) {
        const auto& p = points[i++ % points.size()];
        unsigned short x, y;
        benchmark::DoNotOptimize(map(p.first, p.second, &x, &y));
        benchmark::DoNotOptimize(x);
        benchmark::DoNotOptimize(y);
    }
}

void ServiceWholeScreenOnSolvedRecord(benchmark::State& state)
{
    const _CALIB_DATA data = solvedRecord();
    perPoint(state, [&](unsigned short x, unsigned short y, unsigned short* ox, unsigned short* oy) {
        return Calibrate(x, y, ox, oy, &data, false);
    });
}
BENCHMARK(ServiceWholeScreenOnSolvedRecord);

void ServiceGrid36Points(benchmark::State& state)
{
    // The regions and their grid are built once, outside the timing, so only the lookup and the
    // mapping count.
    const auto regions = grid36();
    QuadGrid grid;
    grid.assign(5, 5, regions.data());
    perPoint(state, [&](unsigned short x, unsigned short y, unsigned short* ox, unsigned short* oy) {
        return CalibrateEx(x, y, ox, oy, grid, false);
    });
}
BENCHMARK(ServiceGrid36Points);

// The baseline: the exact homography in double precision, scaled to the same output range.
void DoubleHomographyBaseline(benchmark::State& state)
{
    double h[3][3];
    inverseBoard(h);
    perPoint(state, [&](unsigned short x, unsigned short y, unsigned short* ox, unsigned short* oy) {
        double px, py;
        project(h, x, y, &px, &py);
        // Tested before the casts, because converting a negative or too large double to unsigned
        // short is undefined. The upper bounds are exclusive: px = 1920 is already outside and
        // yields 0.
        const bool inside = px >= 0 && px < kWidth && py >= 0 && py < kHeight;
        *ox = static_cast<unsigned short>(inside ? px * kCalibOutputMax / kWidth : 0);
        *oy = static_cast<unsigned short>(inside ? py * kCalibOutputMax / kHeight : 0);
        return inside;
    });
}
BENCHMARK(DoubleHomographyBaseline);

void SolveOneCalibration(benchmark::State& state)
{
    double points[4][2];
    captures(points);
    _CALIB_DATA d{};
    for (auto _ : state) {
        benchmark::DoNotOptimize(pencal::calibration(kWidth, kHeight, points, &d));
        // Makes the compiler treat the record as read after each solve, so its stores stay in the
        // loop.
        benchmark::ClobberMemory();
    }
}
BENCHMARK(SolveOneCalibration);

void FitFourPoints(benchmark::State& state)
{
    // Four x values, then four y values: the first point is (100, 120).
    const double measured[8] = {100, 3900, 3950, 80, 120, 150, 3800, 3850};
    for (auto _ : state) {
        // The fit works on global arrays, so each iteration resets and refills them; that cost is
        // part of the figure.
        ert_calibrate_initialize();
        for (int i = 0; i < 4; ++i) {
            measured_points[i] = measured[i];
            measured_points[4 + i] = measured[4 + i];
            // The targets are an exact affine image of the measured points: (100, 120) becomes
            // (120.6, 94.6).
            known_points[i] = 1.02 * measured[i] + 0.03 * measured[4 + i] + 15;
            known_points[4 + i] = -0.01 * measured[i] + 0.98 * measured[4 + i] - 22;
        }
        benchmark::DoNotOptimize(ert_calibrate_step());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(FitFourPoints);

} // namespace

int main(int argc, char** argv)
{
    // Names must match the registered functions, since a row without a result is skipped. The
    // solve and the fit have no row and appear only in the ordinary benchmark output.
    return runPerPointSummary(argc, argv,
                              {
                                  {"service whole screen, solver's record", "ServiceWholeScreenOnSolvedRecord",
                                   "DoubleHomographyBaseline", 100},
                                  {"service grid, 36-point grid (5 x 5)", "ServiceGrid36Points", "DoubleHomographyBaseline",
                                   100},
                              });
}
