/*
 * Drives the service from outside: SimHarness exchanges text lines with a simulator peer,
 * ServiceProcess runs the binary as a child, and boardclient acts as a client of its sockets and
 * shared memory. Incoming "reading" lines never reach callers; they go into a map of readers with
 * their arrival times, which waitForReader consults. Other lines met during that wait are put in
 * held_, and readLine hands those out first. A Client must connect before it registers for acks,
 * because the registration travels over the data socket.
 */
#include "SimHarness.h"

#include "NuvraBoardProtocol.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// The steady clock keeps deadlines right when the wall clock is changed.
static int64_t nowMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

bool SimHarness::send(const std::string& line)
{
    // A board that arrives or leaves, and every board after sleep or wake,
    // has readers of its own to wait for.
    char kind[16] = {};
    unsigned location = 0;
    // The location is read as hex in both forms, as in noteReader, so the keys compare equal.
    if (std::sscanf(line.c_str(), "add %15s %x", kind, &location) == 2
        || std::sscanf(line.c_str(), "remove %x", &location) == 1) {
        std::lock_guard<std::mutex> lock(readersMutex_);
        // The map is keyed by location and pipe, so every pipe of this board goes and other boards
        // keep theirs.
        for (auto it = readers_.begin(); it != readers_.end();)
            it = it->first.first == int(location) ? readers_.erase(it) : std::next(it);
    } else if (line.compare(0, 6, "power ") == 0) {
        std::lock_guard<std::mutex> lock(readersMutex_);
        readers_.clear();
    }
    // Sent only after the old readers are forgotten. The other way round, a quick "reading" answer
    // noted by another thread could be erased.
    return peer_.sendLine(line);
}

bool SimHarness::noteReader(const std::string& line)
{
    unsigned location = 0;
    int pipe = 0;
    if (std::sscanf(line.c_str(), "reading %x %d", &location, &pipe) != 2)
        return false;
    std::lock_guard<std::mutex> lock(readersMutex_);
    // "reading 14 2" is stored under location 0x14, which is 20, and pipe 2. A repeated report
    // overwrites the time, so waits count from the newest one.
    readers_[{int(location), pipe}] = std::chrono::steady_clock::now();
    return true;
}

bool SimHarness::readLine(std::string* line, int timeoutMs)
{
    if (!held_.empty()) {
        *line = std::move(held_.front());
        held_.pop_front();
        return true;
    }
    const int64_t deadline = nowMs() + timeoutMs;
    for (;;) {
        const int64_t left = deadline - nowMs();
        // The deadline is fixed once, so a stream of "reading" lines cannot extend the wait. With
        // exactly 0 ms left one more read is tried.
        if (left < 0 || !peer_.readLine(line, int(left)))
            return false;
        if (!noteReader(*line))
            return true;
    }
}

// With othersRead set, another thread must be calling readLine, and this one only watches the map.
bool SimHarness::waitForReader(int location, int pipe, bool othersRead, int timeoutMs)
{
    const int64_t deadline = nowMs() + timeoutMs;
    for (;;) {
        std::chrono::steady_clock::time_point began;
        bool seen = false;
        {
            // noteReader takes the same mutex, so the lock has to end before the read further
            // down.
            std::lock_guard<std::mutex> lock(readersMutex_);
            // Callers write the location with its hex digits as a decimal number. 14 becomes "14"
            // and then 0x14, the key noteReader stored.
            auto it = readers_.find({std::stoi(std::to_string(location), nullptr, 16), pipe});
            if (it != readers_.end()) {
                began = it->second;
                seen = true;
            }
        }
        if (seen) {
            // Counted from when the report was noted: a reader seen 60 ms ago costs 41 ms more,
            // and an older one nothing. timeoutMs does not limit this sleep.
            std::this_thread::sleep_until(began + std::chrono::milliseconds(101));
            return true;
        }
        const int64_t left = deadline - nowMs();
        if (left <= 0)
            return false;
        std::string got;
        if (othersRead)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        else if (peer_.readLine(&got, int(std::min<int64_t>(left, 50))) && !noteReader(got))
            held_.push_back(std::move(got));
    }
}

// Lines that do not match are consumed, and are lost unless skipped is given. line may be null
// when only the arrival matters.
bool SimHarness::waitFor(const std::string& prefix, std::string* line, int timeoutMs,
                         std::vector<std::string>* skipped)
{
    const int64_t deadline = nowMs() + timeoutMs;
    std::string got;
    for (;;) {
        int64_t left = deadline - nowMs();
        if (left <= 0 || !readLine(&got, int(left)))
            return false;
        if (got.compare(0, prefix.size(), prefix) == 0) {
            if (line)
                *line = got;
            return true;
        }
        if (skipped)
            skipped->push_back(got);
    }
}

std::vector<std::string> SimHarness::drain(int timeoutMs)
{
    std::vector<std::string> lines;
    const int64_t deadline = nowMs() + timeoutMs;
    std::string got;
    for (;;) {
        int64_t left = deadline - nowMs();
        // Lines that keep coming do not end the loop, so a quiet but open link costs the full
        // timeout.
        if (left <= 0 || !readLine(&got, int(left)))
            return lines;
        lines.push_back(got);
    }
}

ServiceProcess::~ServiceProcess()
{
    // wait() leaves -1 here once the child is reaped, and kill(-1) would signal every process it
    // may reach.
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
}

// True means only that the fork worked. A binary that cannot be executed shows up later as exit
// code 127 from wait().
bool ServiceProcess::start(const std::vector<std::string>& args, const std::map<std::string, std::string>& env)
{
    std::string binary = serviceBinary();
    pid_ = fork();
    if (pid_ < 0)
        return false;
    if (pid_ == 0) {
        int out = open((dir_.path() + "/stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int err = open((dir_.path() + "/stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(out, 1);
        dup2(err, 2);
        for (const auto& [key, value] : env)
            setenv(key.c_str(), value.c_str(), 1);
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(binary.c_str()));
        for (const std::string& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(binary.c_str(), argv.data());
        // _exit skips the exit handlers and stdio buffers copied from the test process, which
        // would otherwise run or be flushed twice.
        _exit(127);
    }
    return true;
}

// Gives the exit code, -3 if a signal ended the child, or -2 if the time ran out.
int ServiceProcess::wait(int timeoutMs)
{
    const int64_t deadline = nowMs() + timeoutMs;
    for (;;) {
        int status = 0;
        pid_t r = waitpid(pid_, &status, WNOHANG);
        if (r == pid_) {
            // A reaped pid can be reused by the system, so kill() and the destructor must no
            // longer act on it.
            pid_ = -1;
            if (WIFEXITED(status))
                return WEXITSTATUS(status);
            return -3;
        }
        if (nowMs() > deadline)
            return -2;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

void ServiceProcess::kill(int sig)
{
    if (pid_ > 0)
        ::kill(pid_, sig);
}

bool ServiceProcess::running()
{
    return pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) == 0;
}

std::string ServiceProcess::output() const
{
    return readFile(dir_.path() + "/stdout");
}

std::string ServiceProcess::errors() const
{
    return readFile(dir_.path() + "/stderr");
}

std::string serviceBinary()
{
    return std::string(NUVRA_BUILD_BIN) + "/nuvrahardwareservice";
}

// A file that cannot be opened reads as an empty string.
std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The condition is tested before the clock, so it runs at least once even with a timeout of 0.
bool waitUntil(int timeoutMs, const std::function<bool()>& condition)
{
    const int64_t deadline = nowMs() + timeoutMs;
    while (!condition()) {
        if (nowMs() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

namespace boardclient {

std::string deviceFile(int port, const char* kind)
{
    char path[128];
    std::snprintf(path, sizeof path, nuvra::kDeviceFileFormat, port, kind);
    return path;
}

StateBlock::StateBlock(const std::string& deviceFile)
{
    const key_t key = ftok(deviceFile.c_str(), 0);
    // A failure at each step is passed on as -1, and block_ is then not assigned.
    const int id = key == -1 ? -1 : shmget(key, nuvra::kStateBlockSize, 0);
    void* at = id == -1 ? reinterpret_cast<void*>(-1) : shmat(id, nullptr, SHM_RDONLY);
    if (at != reinterpret_cast<void*>(-1))
        block_ = static_cast<const nuvra::DeviceStateBlock*>(at);
}

StateBlock::~StateBlock()
{
    if (block_)
        shmdt(block_);
}

// The caller keeps offset + n within the block. Without an attached block the result is empty.
std::string StateBlock::bytes(size_t offset, size_t n) const
{
    return block_ ? std::string(reinterpret_cast<const char*>(block_) + offset, n) : std::string();
}

std::string dataSocket(int port)
{
    char path[128];
    std::snprintf(path, sizeof path, nuvra::kDataSocketFormat, port);
    return path;
}

bool exists(const std::string& path)
{
    struct stat st;
    // lstat does not follow links, so a dangling link counts as existing.
    return lstat(path.c_str(), &st) == 0;
}

std::string hex(const std::string& bytes)
{
    std::string s;
    char b[3];
    // unsigned char prevents sign extension: 0xEE gives "ee" and not "ffffffee".
    for (unsigned char c : bytes) {
        std::snprintf(b, sizeof b, "%02x", c);
        s += b;
    }
    return s;
}

std::string linearCalibrationBlock()
{
    const int64_t one = int64_t(1) << 29;
    int64_t v[42] = {};
    v[2] = 12000;
    v[3] = 8800;
    // Fixed point with 29 fraction bits, in rows of four. The first row scales by 1/6000 and
    // subtracts 1, so x = 0 gives -1 and x = 12000 gives about 1; the second does the same for y
    // with 4400 and 8800.
    int64_t m[16] = {one / 6000, 0, 0, -one, 0, one / 4400, 0, -one, 0, 0, 0, -one, 0, 0, 0, one};
    for (int i = 0; i < 16; ++i)
        v[5 + i] = m[i];
    v[21] = 29;
    v[25] = 1920; v[26] = 1080;
    v[27] = 19;
    v[30] = 1920; v[31] = 1080;
    v[34] = 1920; v[35] = 1080;
    v[38] = 1920; v[39] = 1080;
    std::string block;
    for (int64_t value : v) {
        // Each value fits 32 bits, -one included, so the block is 42 * 4 = 168 bytes in host byte
        // order.
        int32_t low = int32_t(value);
        block.append(reinterpret_cast<const char*>(&low), 4);
    }
    return block;
}

std::string penPacket(uint16_t x, uint16_t y, uint8_t flags)
{
    const char p[8] = {8, 0x21, 0, char(x & 0xFF), char(x >> 8), char(y & 0xFF), char(y >> 8), char(flags)};
    // The length is passed because the packet contains zero bytes. Coordinates go low byte first:
    // 12000 is 0x2EE0, sent as E0 2E.
    return std::string(p, 8);
}

// The number takes bytes 2 to 4, low byte first: 70000 is 0x011170, stored as 70 11 01. Bytes 5 to
// 7 keep the fill.
std::string numberedPacket(int number, char fill)
{
    std::string p(8, fill);
    p[0] = 8;
    p[1] = 0x32;
    p[2] = char(number & 0xFF);
    p[3] = char((number >> 8) & 0xFF);
    p[4] = char((number >> 16) & 0xFF);
    return p;
}

bool Client::connect(int port)
{
    fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::snprintf(a.sun_path, sizeof a.sun_path, "%s", dataSocket(port).c_str());
    return ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
}

bool Client::registerAck(int n)
{
    ack_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::snprintf(a.sun_path, sizeof a.sun_path, nuvra::kAckSocketFormat, n);
    // bind fails if the path exists, and a socket file stays behind after its socket is closed.
    unlink(a.sun_path);
    if (bind(ack_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
        return false;
    char command[32];
    std::snprintf(command, sizeof command, nuvra::kAckRegisterFormat, n);
    // Sent after bind, so the address exists before anyone is told to send acks to it.
    return frame(command);
}

bool Client::raw(const void* data, size_t n)
{
    // MSG_NOSIGNAL turns a closed peer into a false result instead of a SIGPIPE that would end the
    // test process. A partial send also counts as failure.
    return send(fd_, data, n, MSG_NOSIGNAL) == ssize_t(n);
}

bool Client::frame(const std::string& payload)
{
    // The length prefix is one byte, so a payload may have at most 255 bytes. An 8-byte packet
    // goes out as 9 bytes starting with 08.
    std::string f(1, char(payload.size()));
    f += payload;
    return raw(f.data(), f.size());
}

int Client::ack(int timeoutMs)
{
    pollfd p{ack_, POLLIN, 0};
    if (poll(&p, 1, timeoutMs) <= 0)
        return -1;
    int32_t n = -1;
    // One datagram carries one number in host byte order. A shorter one gives -1, the same as a
    // timeout.
    return recv(ack_, &n, sizeof n, 0) == sizeof n ? n : -1;
}

// Returns what has arrived when time runs out or the peer closes, so callers compare the size with
// want.
std::string Client::read(size_t want, int timeoutMs)
{
    std::string got;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (got.size() < want) {
        int left = int(std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                              std::chrono::steady_clock::now())
                           .count());
        pollfd p{fd_, POLLIN, 0};
        if (left <= 0 || poll(&p, 1, left) <= 0)
            break;
        char b[4096];
        // Never takes more than is still wanted, which leaves later bytes in the socket for the
        // next call.
        ssize_t n = recv(fd_, b, std::min(sizeof b, want - got.size()), 0);
        if (n <= 0)
            break;
        got.append(b, size_t(n));
    }
    return got;
}

void Client::close()
{
    if (fd_ >= 0)
        ::close(fd_);
    // Lets the destructor call this again without closing a descriptor number that may since
    // belong to something else. The ack socket stays open until then.
    fd_ = -1;
}

Client::~Client()
{
    close();
    if (ack_ >= 0)
        ::close(ack_);
}

} // namespace boardclient
