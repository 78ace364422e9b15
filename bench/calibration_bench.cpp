// Per-point cost of the two calibration transforms: the whole-screen record
// and a 9 x 9 quad grid, over random board points and, for the grid, along a
// pen stroke that stays in one region for many points; each beside the same
// map in plain double precision in the same run.
#include "Calibration.h"
#include "PerPointSummary.h"

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

namespace {

constexpr int kPoints = 4096;

std::vector<std::pair<unsigned short, unsigned short>> randomPoints(unsigned short width, unsigned short height)
{
    std::mt19937 random(7);
    std::uniform_int_distribution<int> x(0, width), y(0, height);
    std::vector<std::pair<unsigned short, unsigned short>> points(kPoints);
    for (auto& p : points)
        p = {static_cast<unsigned short>(x(random)), static_cast<unsigned short>(y(random))};
    return points;
}

// A 9 x 9 grid of axis-aligned cells over 12000 x 12000 board units, each
// mapped linearly onto its share of a 1920 x 1080 screen.
std::vector<_calibration_quad_region> grid9x9()
{
    const int n = 9, cell = 12000 / n;
    std::vector<_calibration_quad_region> regions(n * n);
    for (int row = 0; row < n; ++row) {
        for (int column = 0; column < n; ++column) {
            _calibration_quad_region& r = regions[row * n + column];
            std::memset(&r, 0, sizeof r);
            r.pixelRect[0] = 1920 * column / n;
            r.pixelRect[1] = 1080 * row / n;
            r.pixelRect[2] = 1920 * (column + 1) / n - 1;
            r.pixelRect[3] = 1080 * (row + 1) / n - 1;
            const _calibration_point square[5] = {{0, 0}, {cell, 0}, {cell, cell}, {0, cell}, {0, 0}};
            std::memcpy(r.corners, square, sizeof square);
            r.origin[0] = column * cell;
            r.origin[1] = row * cell;
            r.hitRect[0] = r.origin[0];
            r.hitRect[1] = r.origin[1];
            r.hitRect[2] = r.origin[0] + cell;
            r.hitRect[3] = r.origin[1] + cell;
            r.desktopSize[0] = 1920;
            r.desktopSize[1] = 1080;
            r.screenRect[2] = 1919;
            r.screenRect[3] = 1079;
            // The unit square of the cell: H = diag(1 / cell, 1 / cell, 1) in 1/4096 steps.
            r.inverse[0] = 4096;
            r.inverse[4] = 4096;
            r.inverse[8] = int64_t{4096} * cell;
        }
    }
    return regions;
}

using Points = std::vector<std::pair<unsigned short, unsigned short>>;

// One point per iteration, round the set.
template <typename Map>
void mapPoints(benchmark::State& state, const Points& points, Map map)
{
    size_t i = 0;
    for (auto _ : state) {
        unsigned short x, y;
        const auto& p = points[i++ % points.size()];
        benchmark::DoNotOptimize(map(p.first, p.second, &x, &y));
        benchmark::DoNotOptimize(x);
    }
}

void WholeScreenRandom(benchmark::State& state)
{
    const _CALIB_DATA data = DefaultCalibData();
    mapPoints(state, randomPoints(12000, 8800), [&](unsigned short x, unsigned short y, unsigned short* ox,
                                                     unsigned short* oy) { return Calibrate(x, y, ox, oy, &data, false); });
}
BENCHMARK(WholeScreenRandom);

// The baseline: the record's projective map in double precision, v = M (x, y, 1, 1)
// and the view ((1 + X / -Z) / 2, (1 + Y / -Z) / 2), scaled to the same output range.
void WholeScreenDoubleBaseline(benchmark::State& state)
{
    const _CALIB_DATA data = DefaultCalibData();
    const int64_t* v = nuvra::calibValues(data);
    double m[16];
    for (int i = 0; i < 16; ++i)
        m[i] = static_cast<int32_t>(v[5 + i]);
    const double scaleX = 0.5 * kCalibOutputMax * double(v[25]) / double(v[30] - v[28]);
    const double scaleY = 0.5 * kCalibOutputMax * double(v[26]) / double(v[31] - v[29]);
    mapPoints(state, randomPoints(12000, 8800),
              [&](unsigned short x, unsigned short y, unsigned short* ox, unsigned short* oy) {
                  const double depth = -(m[8] * x + m[9] * y + m[10] + m[11]);
                  const double px = 1 + (m[0] * x + m[1] * y + m[2] + m[3]) / depth;
                  const double py = 1 + (m[4] * x + m[5] * y + m[6] + m[7]) / depth;
                  const bool inside = depth > 0 && px >= 0 && px <= 2 && py >= 0 && py <= 2;
                  *ox = static_cast<unsigned short>(inside ? px * scaleX : 0);
                  *oy = static_cast<unsigned short>(inside ? py * scaleY : 0);
                  return inside;
              });
}
BENCHMARK(WholeScreenDoubleBaseline);

// The search through every region in index order, as CalibrateEx without an index does.
void GridRandomLinear(benchmark::State& state)
{
    const auto regions = grid9x9();
    mapPoints(state, randomPoints(12000, 12000),
              [&](unsigned short x, unsigned short y, unsigned short* ox, unsigned short* oy) {
                  return CalibrateEx(x, y, ox, oy, 9, 9, regions.data(), false);
              });
}
BENCHMARK(GridRandomLinear);

void mapGrid(benchmark::State& state, const Points& points)
{
    const auto regions = grid9x9();
    QuadGrid grid;
    grid.assign(9, 9, regions.data());
    mapPoints(state, points, [&](unsigned short x, unsigned short y, unsigned short* ox, unsigned short* oy) {
        return CalibrateEx(x, y, ox, oy, grid, false);
    });
}

void GridRandom(benchmark::State& state)
{
    mapGrid(state, randomPoints(12000, 12000));
}
BENCHMARK(GridRandom);

// A stroke across the board: 4096 points a few board units apart.
void GridStroke(benchmark::State& state)
{
    Points points(kPoints);
    for (int k = 0; k < kPoints; ++k)
        points[k] = {static_cast<unsigned short>(200 + k * 11000 / kPoints),
                     static_cast<unsigned short>(700 + k * 9000 / kPoints)};
    mapGrid(state, points);
}
BENCHMARK(GridStroke);

// The baseline: the cell found by dividing by the cell size, its map applied
// in double precision and scaled to the same output range.
void GridDoubleBaseline(benchmark::State& state)
{
    const auto regions = grid9x9();
    const int cell = 12000 / 9;
    mapPoints(state, randomPoints(12000, 12000),
              [&](unsigned short x, unsigned short y, unsigned short* ox, unsigned short* oy) {
                  const int px = x, py = 12000 - y;
                  const int column = std::min(px / cell, 8), row = std::min(py / cell, 8);
                  const _calibration_quad_region& r = regions[row * 9 + column];
                  const double dx = px - r.origin[0], dy = py - r.origin[1];
                  const int64_t* h = r.inverse;
                  const double w = double(h[2]) * dx + double(h[5]) * dy + double(h[8]);
                  const double u = (double(h[0]) * dx + double(h[3]) * dy + double(h[6])) / w;
                  const double v = (double(h[1]) * dx + double(h[4]) * dy + double(h[7])) / w;
                  const double nx = r.pixelRect[0] + u * (r.pixelRect[2] - r.pixelRect[0] + 1);
                  const double ny = r.pixelRect[1] + v * (r.pixelRect[3] - r.pixelRect[1] + 1);
                  *ox = static_cast<unsigned short>(nx * kCalibOutputMax / (r.screenRect[2] - r.screenRect[0] + 1));
                  *oy = static_cast<unsigned short>(ny * kCalibOutputMax / (r.screenRect[3] - r.screenRect[1] + 1));
                  return true;
              });
}
BENCHMARK(GridDoubleBaseline);

} // namespace

int main(int argc, char** argv)
{
    return runPerPointSummary(argc, argv,
                              {
                                  {"whole screen, random points", "WholeScreenRandom", "WholeScreenDoubleBaseline", 100},
                                  {"9 x 9 grid, random points", "GridRandom", "GridDoubleBaseline", 100},
                                  {"9 x 9 grid, pen stroke", "GridStroke", "GridDoubleBaseline", 100},
                                  {"9 x 9 grid, linear search", "GridRandomLinear", "GridDoubleBaseline", 0},
                              });
}
