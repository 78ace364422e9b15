// What the client benchmarks share: the programs that receive a board's
// packets in processes of their own (through libnuvraboardex, on a plain
// socket to the board's data socket, or from the baseline relay), the relay
// itself, and a sender that feeds two paths in alternating blocks so that a
// change of the machine's load hits both.
#pragma once

#include "BenchSupport.h"
#include "NuvraBoardEx.h"
#include "SimHarness.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <functional>
#include <mutex>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace bench {

inline int64_t nowNs()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// A general message (forwarded to clients whatever the destinations) with a
// 32-bit sequence number.
inline std::string message(uint32_t sequence)
{
    std::string p(8, 'b');
    p[0] = 8;
    p[1] = 0x32;
    for (int i = 0; i < 4; ++i)
        p[size_t(2 + i)] = char(sequence >> (8 * i) & 0xFF);
    return p;
}

inline uint32_t sequenceOf(const unsigned char* p)
{
    return uint32_t(p[2]) | uint32_t(p[3]) << 8 | uint32_t(p[4]) << 16 | uint32_t(p[5]) << 24;
}

inline std::string busLine(uint32_t sequence)
{
    return "in 1 1 " + boardclient::hex(message(sequence));
}

// ---- the programs (child side) -------------------------------------------------

enum class Kind { Library, Raw, Sink };

inline const char* kindName(Kind k)
{
    return k == Kind::Library ? "library" : k == Kind::Raw ? "raw" : "baseline";
}

namespace detail {
inline std::vector<int64_t>& arrivals()
{
    static std::vector<int64_t> a;
    return a;
}
inline void onPacket(int, const unsigned char* data, unsigned int length, void*)
{
    if (length != 8 || data[1] != 0x32)
        return;
    uint32_t s = sequenceOf(data);
    std::vector<int64_t>& a = arrivals();
    if (s < a.size() && a[s] == 0)
        a[s] = nowNs();
}
// Cuts a stream of USB-form packets (length byte first) into packets.
inline void readStream(int fd)
{
    unsigned char buffer[8192];
    size_t have = 0;
    for (;;) {
        ssize_t n = read(fd, buffer + have, sizeof buffer - have);
        if (n <= 0)
            return;
        have += size_t(n);
        size_t at = 0;
        while (have - at >= 1 && buffer[at] > 0 && have - at >= buffer[at]) {
            onPacket(0, buffer + at, buffer[at], nullptr);
            at += buffer[at];
        }
        if (have - at >= 1 && buffer[at] == 0)
            return;   // not a stream of packets
        std::memmove(buffer, buffer + at, have - at);
        have -= at;
    }
}
} // namespace detail

// The child: receives packets, says "ready" on standard output, waits for a
// line on standard input, then writes one arrival time per sequence number
// (0 = not received) and exits. A sink reads descriptor 3.
inline int programMain(Kind kind, uint32_t sequences, const char* library, int port)
{
    detail::arrivals().assign(sequences, 0);
    std::thread reader;
    if (kind == Kind::Library) {
        void* handle = dlopen(library, RTLD_NOW | RTLD_LOCAL);
        if (!handle)
            return 1;
        auto attach = reinterpret_cast<decltype(&nuvraAttach)>(dlsym(handle, "nuvraAttach"));
        auto setCallback = reinterpret_cast<decltype(&nuvraSetCallback)>(dlsym(handle, "nuvraSetCallback"));
        if (!attach || !setCallback || attach() != 1)
            return 1;
        setCallback(0, detail::onPacket, nullptr);
    } else {
        int fd = 3;
        if (kind == Kind::Raw) {
            fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_un a{};
            a.sun_family = AF_UNIX;
            std::snprintf(a.sun_path, sizeof a.sun_path, "%s", boardclient::dataSocket(port).c_str());
            if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
                return 1;
        }
        reader = std::thread([fd] { detail::readStream(fd); });
    }
    std::printf("ready\n");
    std::fflush(stdout);
    char line[16];
    if (!std::fgets(line, sizeof line, stdin))
        return 1;
    const std::vector<int64_t>& a = detail::arrivals();
    if (fwrite(a.data(), sizeof(int64_t), a.size(), stdout) != a.size())
        return 1;
    std::fflush(stdout);
    _exit(0);   // the reader blocks; the library's threads need no goodbye
}

// ---- the harness side -------------------------------------------------------------

struct Program {
    pid_t pid = -1;
    int in = -1, out = -1;   // its standard input and output
};

inline bool readLine(int fd, std::string* line, int timeoutMs)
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

// Runs this executable again as a program: argv "--program <kind> <sequences>
// <library> <port>"; a sink gets socketFd as its descriptor 3. Waits for "ready".
inline bool spawn(Kind kind, uint32_t sequences, const std::string& library, int socketFd, Program* p)
{
    int toChild[2], fromChild[2];
    if (pipe2(toChild, O_CLOEXEC) != 0 || pipe2(fromChild, O_CLOEXEC) != 0)
        return false;
    std::string count = std::to_string(sequences), kindText = std::to_string(int(kind));
    p->pid = fork();
    if (p->pid == 0) {
        dup2(toChild[0], 0);
        dup2(fromChild[1], 1);
        if (socketFd >= 0)
            dup2(socketFd, 3);
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 2);   // the library's log
        execl("/proc/self/exe", "bench-program", "--program", kindText.c_str(), count.c_str(), library.c_str(),
              "6800", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(toChild[0]);
    close(fromChild[1]);
    p->in = toChild[1];
    p->out = fromChild[0];
    std::string line;
    return readLine(p->out, &line, 30000) && line == "ready";
}

// A program's arrival times; the program ends.
inline std::vector<int64_t> collect(Program& p, uint32_t sequences)
{
    std::vector<int64_t> times(sequences, 0);
    if (write(p.in, "\n", 1) == 1) {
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
    }
    close(p.in);
    close(p.out);
    waitpid(p.pid, nullptr, 0);
    return times;
}


// The baseline relay in a process of its own: bus lines in, packet bytes out
// to every program's socket, what one read brought in one send a program.
// Returns its pid.
inline pid_t startRelay(int in, const std::vector<int>& outs)
{
    pid_t pid = fork();
    if (pid != 0)
        return pid;
    std::string buffer;
    char chunk[65536];
    for (;;) {
        ssize_t n = recv(in, chunk, sizeof chunk, 0);
        if (n <= 0)
            _exit(0);
        buffer.append(chunk, size_t(n));
        size_t begin = 0, end;
        std::string run;
        while ((end = buffer.find('\n', begin)) != std::string::npos) {
            std::string line = buffer.substr(begin, end - begin);
            begin = end + 1;
            std::string bytes;
            if (parseHex(line.substr(line.rfind(' ') + 1), &bytes))
                run += bytes;
        }
        buffer.erase(0, begin);
        if (!run.empty())
            for (int fd : outs)
                send(fd, run.data(), run.size(), MSG_NOSIGNAL);
    }
}

// The service with one product-2 USB board at location 1 (port 6800), whose
// identification it answers for every program that attaches.
class BoardService {
public:
    bool start()
    {
        if (!service_.start({}, {{"HVWLOG", "0"}, {"HALVANE_SIM", bus_.path()}}) || !bus_.accept() ||
            !bus_.waitFor("ready"))
            return false;
        bus_.send("add usb 1 d48 2");
        if (!waitUntil(5000, [] { return boardclient::exists(boardclient::deviceFile(6800)); }))
            return false;
        usleep(200000);   // the service's reader drops what arrives in its first 100 ms
        answering_ = true;
        thread_ = std::thread([this] {
            std::string line;
            while (answering_) {
                if (!bus_.readLine(&line, 100))
                    continue;
                if (line.compare(0, 6, "out 1 ") == 0 && line.find(" 3a51310d") != std::string::npos)
                    send("in 1 1 " + boardclient::hex(std::string(1, '\x09') + "2Q1V2.10"));
            }
        });
        return true;
    }
    ~BoardService()
    {
        answering_ = false;
        if (thread_.joinable())
            thread_.join();
        service_.kill(SIGTERM);
        service_.wait();
    }
    // The service's lines about dropped packets and clients since the last call.
    std::vector<std::string> dropLines()
    {
        const std::string log = service_.errors();
        std::vector<std::string> lines;
        for (size_t at = logSeen_; at < log.size();) {
            size_t end = log.find('\n', at);
            if (end == std::string::npos)
                break;
            const std::string line = log.substr(at, end - at);
            if (line.find("dropped") != std::string::npos)
                lines.push_back(line);
            at = logSeen_ = end + 1;
        }
        return lines;
    }
    // Lines without their last line end.
    void send(const std::string& lines)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        bus_.send(lines);
    }

private:
    SimHarness bus_;
    ServiceProcess service_;
    std::thread thread_;
    std::atomic<bool> answering_{false};
    std::mutex mutex_;
    size_t logSeen_ = 0;
};

// One way to the programs: how lines are sent, and who receives them.
struct Path {
    std::function<void(const std::string&)> send;   // lines without the last line end
    std::vector<Program> programs;
};

struct Figures : LatencyFigures {
    size_t delivered = 0, expected = 0;
    double rate = 0;   // packets a second actually sent
};

// Feeds the two paths at rate packets a second, blockMs on one, then blockMs
// on the other, until each had seconds of traffic; every packet carries its
// own sequence number. Collects and ends every program of both paths.
inline std::pair<Figures, Figures> alternate(Path& a, Path& b, double rate, double seconds, int blockMs,
                                             uint32_t sequences)
{
    std::vector<int64_t> sent;
    std::vector<uint8_t> onPath;   // 0 = a, 1 = b
    sent.reserve(sequences);
    onPath.reserve(sequences);
    const int64_t blockNs = int64_t(blockMs) * 1000000;
    const int64_t totalNs = int64_t(seconds * 1e9);
    int64_t spent[2] = {0, 0};
    size_t count[2] = {0, 0};
    for (int block = 0; spent[0] < totalNs || spent[1] < totalNs; ++block) {
        const int which = spent[0] <= spent[1] ? 0 : 1;
        Path& path = which == 0 ? a : b;
        const int64_t begin = nowNs();
        size_t due = 0, done = 0;
        std::string lines;
        for (;;) {
            const int64_t now = nowNs();
            if (now - begin >= blockNs || sent.size() >= sequences)
                break;
            due = size_t(double(now - begin) * rate / 1e9) + 1;
            lines.clear();
            const int64_t stamp = nowNs();
            for (; done < due && sent.size() < sequences; ++done) {
                if (!lines.empty())
                    lines += '\n';
                lines += busLine(uint32_t(sent.size()));
                sent.push_back(stamp);
                onPath.push_back(uint8_t(which));
                ++count[which];
            }
            if (!lines.empty())
                path.send(lines);
            // The next packet's time, or a millisecond at most: batches stay small.
            const int64_t next = begin + int64_t(double(done) * 1e9 / rate);
            const int64_t pause = std::min<int64_t>(next - nowNs(), 1000000);
            if (pause > 0)
                std::this_thread::sleep_for(std::chrono::nanoseconds(pause));
        }
        spent[which] += nowNs() - begin;
        // Let the block's tail arrive before the other path starts.
        usleep(20000);
    }
    usleep(500000);
    Figures f[2];
    std::vector<double> us[2];
    for (int which = 0; which < 2; ++which) {
        Path& path = which == 0 ? a : b;
        for (Program& p : path.programs) {
            std::vector<int64_t> got = collect(p, sequences);
            for (size_t s = 0; s < sent.size(); ++s) {
                if (onPath[s] != which)
                    continue;
                ++f[which].expected;
                if (got[s] != 0) {
                    ++f[which].delivered;
                    us[which].push_back(double(got[s] - sent[s]) / 1000.0);
                }
            }
        }
        path.programs.clear();
        static_cast<LatencyFigures&>(f[which]) = percentiles(us[which]);
        if (spent[which] > 0)
            f[which].rate = double(count[which]) * 1e9 / double(spent[which]);
    }
    return {f[0], f[1]};
}

// The baseline path: the relay process and a sink program for each of n.
// The relay's pid goes to *relay; end it with endRelay.
inline bool baselinePath(int n, uint32_t sequences, Path* path, pid_t* relay, int* feed)
{
    int in[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, in) != 0)
        return false;
    std::vector<int> outs;
    for (int i = 0; i < n; ++i) {
        int pair[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
            return false;
        Program p;
        bool ok = spawn(Kind::Sink, sequences, "", pair[1], &p);
        close(pair[1]);
        if (!ok)
            return false;
        path->programs.push_back(p);
        outs.push_back(pair[0]);
    }
    *relay = startRelay(in[1], outs);
    for (int fd : outs)
        close(fd);
    close(in[1]);
    *feed = in[0];
    path->send = [fd = in[0]](const std::string& lines) {
        std::string text = lines + "\n";
        size_t done = 0;
        while (done < text.size()) {
            ssize_t n = send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
            if (n <= 0)
                return;
            done += size_t(n);
        }
    };
    return true;
}

inline void endRelay(pid_t relay, int feed)
{
    close(feed);
    kill(relay, SIGTERM);
    waitpid(relay, nullptr, 0);
}

// n programs of kind on the board of service against n on the baseline, fed
// in alternating blocks; false (with a message) when a program did not start.
inline bool againstBaseline(BoardService& service, Kind kind, int n, const std::string& library, double rate,
                            double seconds, int blockMs, std::pair<Figures, Figures>* figures)
{
    // Both paths' packets, with room to spare.
    const uint32_t sequences = uint32_t(rate * seconds * 2.2) + 1000;
    Path measured, baseline;
    measured.send = [&](const std::string& lines) { service.send(lines); };
    for (int i = 0; i < n; ++i) {
        Program p;
        if (!spawn(kind, sequences, library, -1, &p)) {
            std::fprintf(stderr, "a %s program did not start\n", kindName(kind));
            return false;
        }
        measured.programs.push_back(p);
    }
    pid_t relay = -1;
    int feed = -1;
    if (!baselinePath(n, sequences, &baseline, &relay, &feed)) {
        std::fprintf(stderr, "the baseline did not start\n");
        return false;
    }
    usleep(300000);
    *figures = alternate(measured, baseline, rate, seconds, blockMs, sequences);
    endRelay(relay, feed);
    return true;
}

} // namespace bench
