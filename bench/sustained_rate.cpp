// Sustained rates: one board on the simulated bus sends at each rate to 1, 4
// and 16 raw clients (plain sockets on the board's data socket) and to as
// many programs that receive through libnuvraboardex's PacketCallbackFn,
// each against the two-hop relay baseline (a relay process and plain Unix
// sockets), the two fed in alternating blocks. Prints delivered and lost
// packets (by the sequence number each packet carries) and the median and
// 99th percentile latency. First, the wake-ups a second of an idle program
// with the board attached. Run it in a namespace of its own:
//   tests/tools/ns-run build/bin/bench_sustained_rate [--seconds 5] [--rates 5000,20000,50000]
//       [--clients 1,4,16] [--kinds raw,library] [--block-ms 250] [--idle 10] [--library path]
#include "ClientPrograms.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

std::vector<double> numbers(const char* text)
{
    std::vector<double> out;
    for (const char* p = text; *p;) {
        char* end = nullptr;
        double v = std::strtod(p, &end);
        if (end == p)
            break;
        out.push_back(v);
        p = *end == ',' ? end + 1 : end;
    }
    return out;
}

void printRow(const char* kind, int clients, double rate, const bench::Figures& f)
{
    std::printf("%-9s %7d %9.0f %9.0f %11zu %9zu %10.1f %10.1f\n", kind, clients, rate, f.rate, f.delivered,
                f.expected - f.delivered, f.median, f.p99);
}

// Voluntary context switches a second of one attached, idle program.
bool idleWakeups(const std::string& library, double seconds)
{
    bench::Program p;
    if (!bench::spawn(bench::Kind::Library, 1, library, -1, &p))
        return false;
    usleep(2000000);   // attach and the watch's first look are over
    long before = voluntarySwitches(p.pid);
    usleep(useconds_t(seconds * 1e6));
    long after = voluntarySwitches(p.pid);
    bench::collect(p, 1);
    std::printf("idle library program: %.2f wake-ups a second over %.0f s\n\n", double(after - before) / seconds,
                seconds);
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc >= 6 && std::strcmp(argv[1], "--program") == 0)
        return bench::programMain(bench::Kind(std::atoi(argv[2])), uint32_t(std::atol(argv[3])), argv[4],
                                  std::atoi(argv[5]));
    double seconds = 5, idle = 10;
    int blockMs = 250;
    std::vector<double> rates{5000, 20000, 50000}, clients{1, 4, 16};
    std::vector<bench::Kind> kinds{bench::Kind::Raw, bench::Kind::Library};
    std::string library = NUVRA_BOARDEX_LIBRARY;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--seconds")
            seconds = std::atof(argv[i + 1]);
        else if (option == "--rates")
            rates = numbers(argv[i + 1]);
        else if (option == "--clients")
            clients = numbers(argv[i + 1]);
        else if (option == "--block-ms")
            blockMs = std::atoi(argv[i + 1]);
        else if (option == "--idle")
            idle = std::atof(argv[i + 1]);
        else if (option == "--library")
            library = argv[i + 1];
        else if (option == "--kinds") {
            kinds.clear();
            if (std::strstr(argv[i + 1], "raw"))
                kinds.push_back(bench::Kind::Raw);
            if (std::strstr(argv[i + 1], "library"))
                kinds.push_back(bench::Kind::Library);
        } else {
            std::fprintf(stderr, "unknown option %s\n", argv[i]);
            return 2;
        }
    }
    signal(SIGPIPE, SIG_IGN);

    bench::BoardService service;
    if (!service.start()) {
        std::fprintf(stderr, "the service or its board did not start\n");
        return 1;
    }
    if (idle > 0 && !idleWakeups(library, idle)) {
        std::fprintf(stderr, "the idle program did not attach\n");
        return 1;
    }

    std::printf("%.1f s a path at each rate, in alternating blocks of %d ms\n", seconds, blockMs);
    std::printf("%-9s %7s %9s %9s %11s %9s %10s %10s\n", "path", "clients", "rate", "sent/s", "delivered", "lost",
                "median us", "p99 us");
    for (double rate : rates) {
        for (bench::Kind kind : kinds) {
            for (double c : clients) {
                const int n = int(c);
                std::pair<bench::Figures, bench::Figures> figures;
                if (!bench::againstBaseline(service, kind, n, library, rate, seconds, blockMs, &figures))
                    return 1;
                const std::vector<std::string> drops = service.dropLines();
                printRow(bench::kindName(kind), n, rate, figures.first);
                if (!drops.empty())
                    std::printf("  service: %zu drop lines, the last: %s\n", drops.size(), drops.back().c_str());
                printRow("baseline", n, rate, figures.second);
                if (figures.second.median > 0 && figures.second.p99 > 0)
                    std::printf("%-9s %7d %9.0f %9s %11s %9s %10.3g %10.3g\n", "ratio", n, rate, "", "", "",
                                figures.first.median / figures.second.median,
                                figures.first.p99 / figures.second.p99);
                std::fflush(stdout);
            }
        }
    }
    return 0;
}
