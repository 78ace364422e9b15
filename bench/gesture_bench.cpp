// The gesture translator's per-report work (tracks and classifier, as its
// controller does it) over a two-finger scroll and a four-finger spread,
// against the 4 ms tick that reports are processed in.
#include "CollectionGes.h"

#include <benchmark/benchmark.h>

namespace {

void feed(CollectionGes& c, GestureGroup& accumulated, int fingers, int k)
{
    GestureGroup report;
    for (int f = 0; f < fingers; ++f) {
        const int x = 1000 + 300 * f + (fingers == 2 ? 0 : (f - 1) * 3 * k), y = 1000 + (fingers == 2 ? 40 * k : 0);
        report.addTouchPoint(new TouchPoint{f + 1, TouchPoint::Touching, x, y});
    }
    accumulated.copyTouchPoints(report);
    accumulated.setTimeOfGesture(4 * k);
    if (!accumulated.hasEnoughData())
        return;
    gesture_info g = fingers == 2 ? c.twoGest(accumulated) : c.fourGest(accumulated);
    benchmark::DoNotOptimize(g);
}

void BM_Report(benchmark::State& state)
{
    const int fingers = int(state.range(0));
    CollectionGes c;
    c.setBoardParams(1200, 600, 4095, 4095);
    GestureGroup accumulated;
    int k = 0;
    for (auto _ : state) {
        feed(c, accumulated, fingers, k);
        if (++k == 50) {   // a new gesture every 50 reports
            k = 0;
            accumulated.clear();
            c.init();
        }
    }
}
BENCHMARK(BM_Report)->Arg(2)->Arg(4);

} // namespace

BENCHMARK_MAIN();
