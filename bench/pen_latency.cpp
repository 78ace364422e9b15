// Latency of a board packet through the device service: from the simulated
// bus handing the service a read to the packet reaching a raw client on the
// board's data socket, against a baseline of the same lines relayed by a plain
// Unix socket relay. The two run in alternating blocks, so that a change of
// the machine's load hits both. Then the board sits idle and the service's
// voluntary context switches (its threads' wake-ups) are counted. Run it in a
// namespace of its own:
//   tests/tools/ns-run build/bin/bench_pen_latency [packets] [interval-us] [block] [idle-s]
#include "BenchService.h"
#include "BenchSupport.h"
#include "SimHarness.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace boardclient;
using Clock = std::chrono::steady_clock;

namespace {

std::string packet(int sequence)
{
    // A general message: forwarded to clients whatever the destinations.
    std::string p(8, 'b');
    p[0] = 8;
    p[1] = 0x32;
    p[2] = char(sequence & 0xFF);
    p[3] = char((sequence >> 8) & 0xFF);
    p[4] = char((sequence >> 16) & 0xFF);
    return p;
}

int sequenceOf(const std::string& p)
{
    return int(uint8_t(p[2])) | int(uint8_t(p[3])) << 8 | int(uint8_t(p[4])) << 16;
}

struct Figures : LatencyFigures {
    size_t received = 0;
};

// Latencies of one block in microseconds; packets that never came are left out.
template <typename Send, typename Read>
void runBlock(int first, int count, int intervalUs, Send send, Read read, std::vector<double>* us)
{
    std::vector<Clock::time_point> sent(static_cast<size_t>(count)), got(static_cast<size_t>(count));
    std::atomic<bool> done{false};
    std::thread reader([&] {
        for (int n = 0; n < count && !done; ++n) {
            std::string p = read();
            if (p.size() != 8)
                break;
            int s = sequenceOf(p) - first;
            if (s >= 0 && s < count)
                got[size_t(s)] = Clock::now();
        }
    });
    auto next = Clock::now();
    for (int i = 0; i < count; ++i) {
        std::this_thread::sleep_until(next);
        sent[size_t(i)] = Clock::now();
        send("in 1 1 " + hex(packet(first + i)));
        next += std::chrono::microseconds(intervalUs);
    }
    // The reader ends with the last packet, or after its read time-out.
    reader.join();
    done = true;
    for (size_t i = 0; i < sent.size(); ++i)
        if (got[i] != Clock::time_point())
            us->push_back(std::chrono::duration<double, std::micro>(got[i] - sent[i]).count());
}

Figures summarise(std::vector<double>& us)
{
    Figures f;
    f.received = us.size();
    static_cast<LatencyFigures&>(f) = percentiles(us);
    return f;
}

} // namespace

int main(int argc, char** argv)
{
    const int count = argc > 1 ? std::atoi(argv[1]) : 20000;
    const int intervalUs = argc > 2 ? std::atoi(argv[2]) : 200;
    const int block = std::max(1, argc > 3 ? std::atoi(argv[3]) : 1000);
    const int idleSeconds = argc > 4 ? std::atoi(argv[4]) : 10;

    // The service, with one board and one raw client.
    SimHarness bus;
    ServiceProcess service;
    if (!startBenchService(service, bus))
        return 1;
    bus.send("add usb 1 d48 3");
    if (!waitUntil(5000, [] { return exists(deviceFile(6800)); })) {
        std::fprintf(stderr, "the board did not open\n");
        return 1;
    }
    usleep(200000);
    Client client;
    client.connect(6800);
    usleep(100000);

    // The baseline: the same lines through a relay thread and two Unix socket pairs.
    int in[2], out[2];
    socketpair(AF_UNIX, SOCK_STREAM, 0, in);
    socketpair(AF_UNIX, SOCK_STREAM, 0, out);
    std::thread relay([&] {
        std::string buffer;
        char chunk[4096];
        for (;;) {
            ssize_t n = recv(in[1], chunk, sizeof chunk, 0);
            if (n <= 0)
                return;
            buffer.append(chunk, size_t(n));
            size_t end;
            while ((end = buffer.find('\n')) != std::string::npos) {
                std::string line = buffer.substr(0, end);
                buffer.erase(0, end + 1);
                std::string bytes;
                if (parseHex(line.substr(line.rfind(' ') + 1), &bytes))
                    send(out[0], bytes.data(), bytes.size(), MSG_NOSIGNAL);
            }
        }
    });
    auto sendService = [&](const std::string& line) { bus.send(line); };
    auto readService = [&] { return client.read(8, 2000); };
    auto sendBaseline = [&](const std::string& line) {
        std::string text = line + "\n";
        send(in[0], text.data(), text.size(), MSG_NOSIGNAL);
    };
    auto readBaseline = [&] {
        std::string p;
        char b[8];
        while (p.size() < 8) {
            pollfd pfd{out[1], POLLIN, 0};
            if (poll(&pfd, 1, 2000) <= 0)
                break;
            ssize_t n = recv(out[1], b, 8 - p.size(), 0);
            if (n <= 0)
                break;
            p.append(b, size_t(n));
        }
        return p;
    };

    std::vector<double> serviceUs, baselineUs;
    for (int first = 0; first < count; first += block) {
        const int n = std::min(block, count - first);
        runBlock(first, n, intervalUs, sendService, readService, &serviceUs);
        runBlock(first, n, intervalUs, sendBaseline, readBaseline, &baselineUs);
    }
    shutdown(in[0], SHUT_RDWR);
    relay.join();
    Figures service_ = summarise(serviceUs), baseline = summarise(baselineUs);

    // Idle: the board attached, the client connected, nothing sent.
    sleep(1);
    const long before = voluntarySwitches(service.pid());
    sleep(unsigned(idleSeconds));
    const long after = voluntarySwitches(service.pid());

    service.kill(SIGTERM);
    service.wait();
    const std::string errors = service.errors();
    const size_t drops = errors.rfind("receive ring full, ");

    std::printf("packets %d, one every %d us, blocks of %d alternating\n", count, intervalUs, block);
    std::printf("%-10s %10s %10s %10s\n", "", "median us", "p99 us", "received");
    std::printf("%-10s %10.1f %10.1f %10zu\n", "service", service_.median, service_.p99, service_.received);
    std::printf("%-10s %10.1f %10.1f %10zu\n", "baseline", baseline.median, baseline.p99, baseline.received);
    if (baseline.median > 0 && baseline.p99 > 0)
        std::printf("ratio      %10.2f %10.2f\n", service_.median / baseline.median, service_.p99 / baseline.p99);
    if (before >= 0 && after >= 0)
        std::printf("idle: %ld wake-ups of the service's threads in %d s\n", after - before, idleSeconds);
    if (drops != std::string::npos)
        std::printf("%s\n", errors.substr(drops, errors.find('\n', drops) - drops).c_str());
    return 0;
}
