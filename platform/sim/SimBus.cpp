/*
 * Carries text lines between this process and a Unix socket. open() connects, reads the first
 * burst and registers pump() with the main run loop; pump() cuts the received bytes into lines,
 * and dispatch() checks each line and hands its words to the handlers of its key, or stores it for
 * setHandler() to replay. Sending may happen on other threads, so sendMutex_ guards the
 * descriptor; the handler lists and the partial line have no lock and belong to the run loop's
 * thread.
 */
#include "sim/SimBus.h"

#include "RunLoop.h"
#include "sim/SimHex.h"
#include "sim/SimUsbDevice.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace platform {

namespace {

using Clock = std::chrono::steady_clock;

// "out" lines carry milliseconds since the process started.
const Clock::time_point g_start = Clock::now();

std::atomic<SimBus*> g_bus{nullptr};

constexpr size_t kMaxLine = 64 * 1024;
constexpr int kConnectMs = 5000;
constexpr int kSettleMs = 250;
constexpr int kSettleLimitMs = 2000;

// Argument kinds: l 32-bit number, w 16-bit number, p 8-bit number,
// b byte string, t any word, s "sleep" or "wake", u a USB pipe description.
// The optional fields may follow the others.
struct LineForm {
    const char* key;
    const char* fields;
    const char* optional = "";
};
// A key missing here makes its line malformed. "add usb 14 1234 5678" has the three required
// fields after its two key words; a fourth, of kind u, may follow.
const LineForm kForms[] = {
    {"add usb", "lww", "u"},
    {"add hid", "lwwwwb"},
    {"add serial", "lt"},
    {"add bluetooth", "lt"},
    {"remove", "l"},
    {"in", "lpb"},
    {"power", "s"},
};

// Also true when the peer has hung up, so that the next recv sees the end. An interrupted poll
// starts the full timeout again.
bool readable(int fd, int timeoutMs)
{
    pollfd p{fd, POLLIN, 0};
    int n;
    while ((n = poll(&p, 1, timeoutMs)) < 0 && errno == EINTR) {
    }
    return n > 0;
}

std::vector<std::string> splitWords(const std::string& line)
{
    std::vector<std::string> words;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t'))
            ++i;
        size_t start = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t')
            ++i;
        if (i > start)
            words.push_back(line.substr(start, i - start));
    }
    return words;
}

// "add usb 14" gives "add usb". A lone "add" stays "add", which matches no form and is refused.
std::string keyOf(const std::vector<std::string>& words)
{
    if (words.size() >= 2 && words[0] == "add")
        return words[0] + " " + words[1];
    return words.empty() ? std::string() : words[0];
}

bool fieldOk(char kind, const std::string& word)
{
    uint32_t value = 0;
    std::vector<uint8_t> bytes;
    switch (kind) {
    case 'l': return SimBus::parseNumber(word, &value);
    case 'w': return SimBus::parseNumber(word, &value) && value <= 0xffff;
    case 'p': return SimBus::parseNumber(word, &value) && value <= 0xff;
    case 'b': return parseHexBytes(word, &bytes);
    case 's': return word == "sleep" || word == "wake";
    case 'u': return SimUsbDevice::parsePipes(word, nullptr);
    default: return true;
    }
}

// Checks the whole line here, once, so that a line that goes to several
// backends is neither half-parsed by some nor reported by each.
bool wellFormed(const std::string& line, const std::vector<std::string>& words)
{
    // Tabs pass because splitWords() splits at them. As unsigned char, bytes above 0x7f do not
    // turn negative and count as control characters.
    for (unsigned char c : line)
        if ((c < 0x20 && c != '\t') || c == 0x7f)
            return false;
    std::string key = keyOf(words);
    for (const LineForm& form : kForms) {
        if (key != form.key)
            continue;
        const size_t keyWords = words[0] == "add" ? 2 : 1;
        const std::string kinds = std::string(form.fields) + form.optional;
        // Cannot wrap around: a matching key means that words holds at least keyWords entries.
        const size_t fields = words.size() - keyWords;
        if (fields < std::strlen(form.fields) || fields > kinds.size())
            return false;
        for (size_t i = 0; i < fields; ++i)
            if (!fieldOk(kinds[i], words[keyWords + i]))
                return false;
        return true;
    }
    return false;
}

// Shortens the line and masks control characters, so that bad input can neither flood the log nor
// break its lines.
void report(const char* what, const std::string& line)
{
    std::string shown = line.substr(0, 120);
    for (char& c : shown)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            c = '?';
    if (line.size() > shown.size())
        shown += "...";
    std::fprintf(stderr, "Halvane: %s on the simulated board bus dropped: \"%s\"\n", what, shown.c_str());
}

} // namespace

SimBus* SimBus::instance()
{
    return g_bus.load();
}

bool SimBus::connectFromEnvironment()
{
    const char* path = std::getenv("HALVANE_SIM");
    if (!path || !*path)
        return false;
    SimBus* bus = g_bus.load();
    if (bus)
        return bus->connected() || bus->open(path);
    // Never deleted: backends hold on to the process's bus.
    std::unique_ptr<SimBus> fresh(new SimBus);
    // On failure the new object is deleted and g_bus stays null, so a later call starts afresh. It
    // is published only once open() has succeeded.
    if (!fresh->open(path))
        return false;
    g_bus = fresh.release();
    return true;
}

void SimBus::disconnect()
{
    if (SimBus* bus = g_bus.load())
        bus->close();
}

std::unique_ptr<SimBus> SimBus::connect(const std::string& path)
{
    std::unique_ptr<SimBus> bus(new SimBus);
    if (!bus->open(path))
        return nullptr;
    return bus;
}

SimBus::~SimBus()
{
    close();
}

bool SimBus::open(const std::string& path)
{
    sockaddr_un address;
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    // An equal length is refused too, since the last byte must stay zero to end the path.
    if (path.size() >= sizeof address.sun_path) {
        std::fprintf(stderr, "Halvane: simulated board bus path too long: %s\n", path.c_str());
        return false;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size());

    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(kConnectMs);
    int fd = -1;
    int error = 0;
    for (;;) {
        // Each attempt takes a new socket, because POSIX leaves the state of a socket unspecified
        // after a failed connect.
        fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            error = errno;
            break;
        }
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0)
            break;
        // Saved before ::close can overwrite errno.
        error = errno;
        ::close(fd);
        fd = -1;
        // Tested after an attempt, so at least one is made.
        if (Clock::now() >= deadline)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (fd < 0) {
        std::fprintf(stderr, "Halvane: cannot connect to the simulated board bus %s: %s\n", path.c_str(),
                     std::strerror(error));
        return false;
    }

    {
        std::lock_guard<std::mutex> lock(sendMutex_);
        fd_ = fd;
    }
    // A fragment left from an earlier link must not join the first new line. closed_ has to be
    // false before pump(), which otherwise reads nothing.
    pending_.clear();
    discarding_ = false;
    closed_ = false;
    // The harness announces the boards present at start right after accepting:
    // read until it has been quiet for a moment, so that they are known before
    // anyone watches.
    const Clock::time_point limit = Clock::now() + std::chrono::milliseconds(kSettleLimitMs);
    pump();
    // pump() closes the bus when the stream ends, so closed_ is tested before fd_ is used again.
    while (!closed_ && Clock::now() < limit && readable(fd_, kSettleMs))
        pump();
    if (!closed_)
        watchId_ = RunLoop::main().addWatch(fd_, [this] { pump(); });
    return !closed_;
}

// The watch goes first, so that the loop does not wait on a closed descriptor. fd_ is closed and
// reset under one lock, so a sender finds either an open socket or -1. A repeated call finds both
// ids at -1 and changes nothing.
void SimBus::close()
{
    if (watchId_ > 0)
        RunLoop::main().removeWatch(watchId_);
    watchId_ = -1;
    closed_ = true;
    std::lock_guard<std::mutex> lock(sendMutex_);
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
}

bool SimBus::send(const std::string& line)
{
    std::string out = line + '\n';
    // Held for the whole line, so that lines from two threads do not mix.
    std::lock_guard<std::mutex> lock(sendMutex_);
    if (fd_ < 0 || closed_)
        return false;
    size_t done = 0;
    while (done < out.size()) {
        // A stream socket may accept only part of the data, hence the loop. MSG_NOSIGNAL turns a
        // vanished peer into an error return instead of SIGPIPE.
        ssize_t n = ::send(fd_, out.data() + done, out.size() - done, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        done += size_t(n);
    }
    return true;
}

// A negative length counts as zero. Location 0x14 with the byte 0x3f at 1500 ms gives "out 14 1500
// 3f".
bool SimBus::sendOut(uint32_t location, const uint8_t* data, int length)
{
    long long ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - g_start).count();
    char head[48];
    std::snprintf(head, sizeof head, "out %x %lld ", location, ms);
    return send(head + hexBytes(data, size_t(std::max(length, 0))));
}

bool SimBus::sendReading(uint32_t location, int pipe)
{
    char line[48];
    std::snprintf(line, sizeof line, "reading %x %d", location, pipe);
    return send(line);
}

bool SimBus::sendFeature(uint32_t location, const uint8_t* data, int length)
{
    char head[24];
    std::snprintf(head, sizeof head, "feature %x ", location);
    return send(head + hexBytes(data, size_t(std::max(length, 0))));
}

void SimBus::setHandler(const std::string& key, Handler handler)
{
    bool first = std::none_of(handlers_.begin(), handlers_.end(),
                              [&](const std::pair<std::string, Handler>& h) { return h.first == key; });
    handlers_.emplace_back(key, std::move(handler));
    // Lines wait only while their key has no handler, so a later handler finds nothing to replay.
    if (!first)
        return;
    std::vector<std::string> replay;
    std::vector<std::string> keep;
    for (std::string& line : unhandled_)
        (keyOf(splitWords(line)) == key ? replay : keep).push_back(std::move(line));
    // Settled before the replay starts, because a replayed line may lead a handler to call
    // setHandler() again.
    unhandled_.swap(keep);
    for (const std::string& line : replay)
        dispatch(line);
}

void SimBus::pump()
{
    char buffer[4096];
    while (!closed_) {
        // Only this call is non-blocking. The socket itself blocks, so send() can wait for room
        // instead of failing on EAGAIN.
        ssize_t n = recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return;
        std::vector<std::string> lines;
        for (ssize_t i = 0; i < n; ++i) {
            char c = buffer[i];
            if (c == '\n') {
                if (!discarding_)
                    lines.push_back(std::move(pending_));
                pending_.clear();
                discarding_ = false;
            } else if (!discarding_) {
                // A line of exactly 65536 characters is kept. One more drops it, and the rest is
                // skipped up to the line end, so that the next line is read normally.
                if (pending_.size() >= kMaxLine) {
                    report("overlong line", pending_);
                    pending_.clear();
                    discarding_ = true;
                } else {
                    pending_ += c;
                }
            }
        }
        // Zero is the peer's end of stream, and other errors are treated alike. A last line
        // without a line end still counts and is dispatched before the close.
        bool ended = n <= 0;
        if (ended && !pending_.empty() && !discarding_)
            lines.push_back(std::move(pending_));
        for (const std::string& line : lines)
            dispatch(line);
        if (ended) {
            std::fprintf(stderr, "Halvane: the simulated board bus closed the link\n");
            close();
        }
    }
}

void SimBus::dispatch(const std::string& raw)
{
    std::string line = raw;
    // Accepts CR LF line ends. This must precede wellFormed(), which refuses '\r' as a control
    // character.
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    std::vector<std::string> words = splitWords(line);
    if (words.empty())
        return;
    if (!wellFormed(line, words)) {
        report("malformed line", line);
        return;
    }
    std::string key = keyOf(words);
    // Copied, because a handler may call setHandler() and so reallocate handlers_ during the calls
    // below.
    std::vector<Handler> targets;
    for (const auto& h : handlers_)
        if (h.first == key)
            targets.push_back(h.second);
    if (targets.empty()) {
        unhandled_.push_back(line);
        return;
    }
    for (const Handler& h : targets)
        h(words);
}

// "0x1F" and "1f" both give 31. Empty text and a bare "0x" fail, the latter on its 'x'. The 64-bit
// sum is checked after each digit, so "1ffffffff" fails at its ninth digit instead of wrapping.
// *value is written only on success.
bool SimBus::parseNumber(const std::string& text, uint32_t* value)
{
    size_t i = 0;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))
        i = 2;
    if (i == text.size())
        return false;
    uint64_t v = 0;
    for (; i < text.size(); ++i) {
        int d = hexDigit(text[i]);
        if (d < 0)
            return false;
        v = v * 16 + unsigned(d);
        if (v > 0xffffffffu)
            return false;
    }
    *value = uint32_t(v);
    return true;
}

} // namespace platform
