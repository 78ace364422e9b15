// Per-point cost of the two calibration transforms: the whole-screen record
// and a 9 x 9 quad grid, over random board points and, for the grid, along a
// pen stroke that stays in one region for many points.
#include "Calibration.h"

#include <benchmark/benchmark.h>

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

} // namespace

BENCHMARK_MAIN();
