// Latency of a board packet from the simulated bus to the PacketCallbackFn of
// programs in other processes, through the real service and libnuvraboardex,
// against a baseline of the same bytes over the same two hops without our
// code (a relay process and plain Unix sockets to each program), at 1, 4 and
// 16 connected programs; then the highest rate at which every program still
// gets every packet. Run it in a namespace of its own:
//   tests/tools/ns-run build/bin/bench_callback_latency [packets] [interval-us]
#include "NuvraBoardEx.h"
#include "BenchSupport.h"
#include "SimHarness.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dlfcn.h>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace boardclient;

namespace {

int64_t nowNs()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
}

std::string message(int sequence)
{
    std::string p(8, 'b');
    p[0] = 8;
    p[1] = 0x32;   // a general message: forwarded to clients whatever the destinations
    p[2] = char(sequence & 0xFF);
    p[3] = char(sequence >> 8 & 0xFF);
    p[4] = char(sequence >> 16 & 0xFF);
    return p;
}

int sequenceOf(const unsigned char* p)
{
    return int(p[2]) | int(p[3]) << 8 | int(p[4]) << 16;
}

// ---- the programs ------------------------------------------------------------

std::vector<int64_t> arrivals;

void onPacket(int, const unsigned char* data, unsigned int length, void*)
{
    if (length != 8 || data[1] != 0x32)
        return;
    int s = sequenceOf(data);
    if (s >= 0 && size_t(s) < arrivals.size() && arrivals[size_t(s)] == 0)
        arrivals[size_t(s)] = nowNs();
}

// Reports "ready" on standard output, waits for a line on standard input,
// then writes the arrival times (0 = lost) and exits.
int program(bool raw, int count)
{
    arrivals.assign(size_t(count), 0);
    void (*detach)() = nullptr;
    std::thread reader;
    if (raw) {
        reader = std::thread([] {
            unsigned char p[8];
            size_t got = 0;
            for (;;) {
                ssize_t n = read(3, p + got, sizeof p - got);
                if (n <= 0)
                    return;
                got += size_t(n);
                if (got == sizeof p) {
                    onPacket(0, p, 8, nullptr);
                    got = 0;
                }
            }
        });
    } else {
        void* library = dlopen(NUVRA_BOARDEX_LIBRARY, RTLD_NOW | RTLD_LOCAL);
        if (!library)
            return 1;
        auto attach = reinterpret_cast<decltype(&nuvraAttach)>(dlsym(library, "nuvraAttach"));
        auto setCallback = reinterpret_cast<decltype(&nuvraSetCallback)>(dlsym(library, "nuvraSetCallback"));
        detach = reinterpret_cast<void (*)()>(dlsym(library, "nuvraDetach"));
        if (!attach || !setCallback || !detach || attach() != 1)
            return 1;
        setCallback(0, onPacket, nullptr);
    }
    std::printf("ready\n");
    std::fflush(stdout);
    char line[16];
    if (!std::fgets(line, sizeof line, stdin))
        return 1;
    if (fwrite(arrivals.data(), sizeof(int64_t), arrivals.size(), stdout) != arrivals.size())
        return 1;
    std::fflush(stdout);
    _exit(0);   // the raw reader blocks; the library's threads need no goodbye
}

// ---- the harness side -----------------------------------------------------------

struct Program {
    pid_t pid = -1;
    int in = -1, out = -1;   // its standard input and output
};

Program spawn(bool raw, int count, int socketFd)
{
    int toChild[2], fromChild[2];
    Program p;
    if (pipe(toChild) != 0 || pipe(fromChild) != 0)
        return p;
    std::string countText = std::to_string(count);
    p.pid = fork();
    if (p.pid == 0) {
        dup2(toChild[0], 0);
        dup2(fromChild[1], 1);
        if (socketFd >= 0)
            dup2(socketFd, 3);
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 2);   // the library's log
        execl("/proc/self/exe", "bench_callback_latency", raw ? "--raw" : "--client", countText.c_str(),
              static_cast<char*>(nullptr));
        _exit(127);
    }
    close(toChild[0]);
    close(fromChild[1]);
    p.in = toChild[1];
    p.out = fromChild[0];
    return p;
}

bool readLine(int fd, std::string* line, int timeoutMs)
{
    line->clear();
    char c;
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, timeoutMs) <= 0 || read(fd, &c, 1) != 1)
            return false;
        if (c == '\n')
            return true;
        *line += c;
    }
}

std::vector<int64_t> collect(Program& p, int count)
{
    std::vector<int64_t> times(size_t(count), 0);
    if (write(p.in, "\n", 1) != 1)
        return times;
    size_t want = times.size() * sizeof(int64_t), got = 0;
    char* bytes = reinterpret_cast<char*>(times.data());
    while (got < want) {
        pollfd f{p.out, POLLIN, 0};
        if (poll(&f, 1, 10000) <= 0)
            break;
        ssize_t n = read(p.out, bytes + got, want - got);
        if (n <= 0)
            break;
        got += size_t(n);
    }
    close(p.in);
    close(p.out);
    waitpid(p.pid, nullptr, 0);
    return times;
}

struct Figures : LatencyFigures {
    size_t received = 0, expected = 0;
    double rate = 0;   // packets a second actually sent
};

Figures summarise(const std::vector<int64_t>& sent, const std::vector<std::vector<int64_t>>& got)
{
    std::vector<double> us;
    Figures f;
    for (const std::vector<int64_t>& g : got) {
        f.expected += sent.size();
        for (size_t i = 0; i < sent.size(); ++i)
            if (g[i] != 0) {
                us.push_back(double(g[i] - sent[i]) / 1000.0);
                ++f.received;
            }
    }
    static_cast<LatencyFigures&>(f) = percentiles(us);
    return f;
}

// Sends count packets at the interval through send; the programs collect them.
template <typename Send>
Figures run(std::vector<Program>& programs, int count, int intervalUs, Send send)
{
    std::vector<int64_t> sent(static_cast<size_t>(count));
    auto next = std::chrono::steady_clock::now();
    for (int i = 0; i < count; ++i) {
        std::this_thread::sleep_until(next);
        sent[size_t(i)] = nowNs();
        send("in 1 1 " + hex(message(i)) + "\n");
        next += std::chrono::microseconds(intervalUs);
    }
    usleep(500000);
    std::vector<std::vector<int64_t>> got;
    for (Program& p : programs)
        got.push_back(collect(p, count));
    programs.clear();
    Figures f = summarise(sent, got);
    if (count > 1 && sent.back() > sent.front())
        f.rate = double(count - 1) * 1e9 / double(sent.back() - sent.front());
    return f;
}


// The baseline relay in a process of its own: bus lines in, packet bytes out
// to every program's socket.
pid_t startRelay(int in, const std::vector<int>& outs)
{
    pid_t pid = fork();
    if (pid != 0)
        return pid;
    std::string buffer;
    char chunk[4096];
    for (;;) {
        ssize_t n = recv(in, chunk, sizeof chunk, 0);
        if (n <= 0)
            _exit(0);
        buffer.append(chunk, size_t(n));
        size_t end;
        while ((end = buffer.find('\n')) != std::string::npos) {
            std::string line = buffer.substr(0, end);
            buffer.erase(0, end + 1);
            std::string bytes;
            if (parseHex(line.substr(line.rfind(' ') + 1), &bytes))
                for (int fd : outs)
                    send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        }
    }
}

// The service path with n programs attached to one board.
class ServicePath {
public:
    explicit ServicePath(SimHarness& bus) : bus_(bus) {}
    ~ServicePath() { stopAnswering(); }
    // Answers the identification of every program that attaches.
    void startAnswering()
    {
        answering_ = true;
        thread_ = std::thread([this] {
            std::string line;
            while (answering_) {
                if (!bus_.readLine(&line, 100))
                    continue;
                if (line.compare(0, 6, "out 1 ") == 0 && line.find(" 3a51310d") != std::string::npos)
                    send("in 1 1 " + hex(std::string(1, '\x09') + "2Q1V2.10") + "\n");
            }
        });
    }
    void stopAnswering()
    {
        answering_ = false;
        if (thread_.joinable())
            thread_.join();
    }
    void send(const std::string& text)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        bus_.send(text.substr(0, text.size() - 1));
    }

private:
    SimHarness& bus_;
    std::thread thread_;
    std::atomic<bool> answering_{false};
    std::mutex mutex_;
};

bool spawnAttached(int n, int count, std::vector<Program>* programs)
{
    for (int i = 0; i < n; ++i) {
        programs->push_back(spawn(false, count, -1));
        std::string line;
        if (!readLine(programs->back().out, &line, 30000) || line != "ready")
            return false;
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc >= 3 && (std::strcmp(argv[1], "--client") == 0 || std::strcmp(argv[1], "--raw") == 0))
        return program(std::strcmp(argv[1], "--raw") == 0, std::atoi(argv[2]));
    const int count = argc > 1 ? std::atoi(argv[1]) : 5000;
    const int intervalUs = argc > 2 ? std::atoi(argv[2]) : 1000;
    signal(SIGPIPE, SIG_IGN);

    SimHarness bus;
    ServiceProcess service;
    if (!service.start({}, {{"HVWLOG", "0"}, {"HALVANE_SIM", bus.path()}}) || !bus.accept() ||
        !bus.waitFor("ready")) {
        std::fprintf(stderr, "the service did not start\n");
        return 1;
    }
    bus.send("add usb 1 d48 2");
    if (!waitUntil(5000, [] { return exists(deviceFile(6800)); })) {
        std::fprintf(stderr, "the board did not open\n");
        return 1;
    }
    usleep(200000);
    ServicePath path(bus);
    path.startAnswering();

    std::printf("packets %d per run, one every %d us\n", count, intervalUs);
    std::printf("%-9s %-9s %10s %10s %12s\n", "programs", "path", "median us", "p99 us", "received");
    const int counts[] = {1, 4, 16};
    for (int n : counts) {
        std::vector<Program> programs;
        if (!spawnAttached(n, count, &programs)) {
            std::fprintf(stderr, "a program did not attach\n");
            return 1;
        }
        usleep(300000);
        Figures library = run(programs, count, intervalUs, [&](const std::string& l) { path.send(l); });

        // The baseline: bench -> relay process -> each program, plain sockets.
        int in[2];
        socketpair(AF_UNIX, SOCK_STREAM, 0, in);
        std::vector<int> outs;
        for (int i = 0; i < n; ++i) {
            int pair[2];
            socketpair(AF_UNIX, SOCK_STREAM, 0, pair);
            programs.push_back(spawn(true, count, pair[1]));
            close(pair[1]);
            outs.push_back(pair[0]);
            std::string line;
            readLine(programs.back().out, &line, 10000);
        }
        pid_t relay = startRelay(in[1], outs);
        for (int fd : outs)
            close(fd);
        Figures baseline = run(programs, count, intervalUs, [&](const std::string& l) {
            send(in[0], l.data(), l.size(), MSG_NOSIGNAL);
        });
        close(in[0]);
        close(in[1]);
        kill(relay, SIGTERM);
        waitpid(relay, nullptr, 0);

        std::printf("%-9d %-9s %10.1f %10.1f %6zu/%zu\n", n, "library", library.median, library.p99,
                    library.received, library.expected);
        std::printf("%-9d %-9s %10.1f %10.1f %6zu/%zu\n", n, "baseline", baseline.median, baseline.p99,
                    baseline.received, baseline.expected);
        if (baseline.median > 0 && baseline.p99 > 0)
            std::printf("%-9d %-9s %10.2f %10.2f\n", n, "ratio", library.median / baseline.median,
                        library.p99 / baseline.p99);
        std::fflush(stdout);
    }

    // Sustained rate: the fastest of these at which every program got every packet.
    std::printf("\n%-9s %16s\n", "programs", "packets/s, no loss");
    const int intervals[] = {1000, 500, 250, 125, 60, 30};
    for (int n : counts) {
        int best = 0;
        for (int interval : intervals) {
            std::vector<Program> programs;
            if (!spawnAttached(n, count, &programs))
                break;
            usleep(300000);
            Figures f = run(programs, count, interval, [&](const std::string& l) { path.send(l); });
            if (f.received != f.expected)
                break;
            best = int(f.rate);
        }
        std::printf("%-9d %16d\n", n, best);
        std::fflush(stdout);
    }

    path.stopAnswering();
    service.kill(SIGTERM);
    service.wait();
    return 0;
}
