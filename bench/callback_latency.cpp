// Latency of a board packet from the simulated bus to the PacketCallbackFn of
// programs in other processes, through the real service and libnuvraboardex,
// against a baseline of the same bytes over the same two hops without our
// code (a relay process and plain Unix sockets to each program), at 1, 4 and
// 16 connected programs. The two are fed in alternating blocks, so that a
// change of the machine's load hits both. Run it in a namespace of its own:
//   tests/tools/ns-run build/bin/bench_callback_latency [packets] [interval-us] [block-ms]
// (bench_sustained_rate measures the higher rates.)
#include "ClientPrograms.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv)
{
    if (argc >= 6 && std::strcmp(argv[1], "--program") == 0)
        return bench::programMain(bench::Kind(std::atoi(argv[2])), uint32_t(std::atol(argv[3])), argv[4],
                                  std::atoi(argv[5]));
    const int count = argc > 1 ? std::atoi(argv[1]) : 5000;
    const int intervalUs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 1000;
    const int blockMs = argc > 3 ? std::atoi(argv[3]) : 250;
    const double rate = 1e6 / intervalUs;
    const double seconds = count / rate;
    signal(SIGPIPE, SIG_IGN);

    bench::BoardService service;
    if (!service.start()) {
        std::fprintf(stderr, "the service or its board did not start\n");
        return 1;
    }
    std::printf("packets %d a path, one every %d us, in alternating blocks of %d ms\n", count, intervalUs, blockMs);
    std::printf("%-9s %-9s %10s %10s %12s\n", "programs", "path", "median us", "p99 us", "received");
    for (int n : {1, 4, 16}) {
        std::pair<bench::Figures, bench::Figures> figures;
        if (!bench::againstBaseline(service, bench::Kind::Library, n, NUVRA_BOARDEX_LIBRARY, rate, seconds, blockMs,
                                    &figures))
            return 1;
        const bench::Figures& l = figures.first;
        const bench::Figures& b = figures.second;
        std::printf("%-9d %-9s %10.1f %10.1f %6zu/%zu\n", n, "library", l.median, l.p99, l.delivered, l.expected);
        std::printf("%-9d %-9s %10.1f %10.1f %6zu/%zu\n", n, "baseline", b.median, b.p99, b.delivered, b.expected);
        if (b.median > 0 && b.p99 > 0)
            std::printf("%-9d %-9s %10.2f %10.2f\n", n, "ratio", l.median / b.median, l.p99 / b.p99);
        std::fflush(stdout);
    }
    return 0;
}
