/*
 * Runs descriptor watches, timers, posted callbacks and signal handlers on the thread that calls
 * run(). A post, a quit or a signal reaches a sleeping poll() as a byte on a pipe polled with the
 * watches. One turn handles signals first, then posts, timers and watches. Only the posted
 * callbacks are behind a mutex; the other maps are used without a lock and belong to the loop's
 * thread.
 */
#include "RunLoop.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace platform {

namespace {

// Bytes on the self-pipe besides signal numbers (1..NSIG-1).
constexpr unsigned char kWakeByte = 0;
constexpr unsigned char kQuitByte = 0xff;
static_assert(NSIG < kQuitByte, "signal numbers must fit below the quit byte");

// Write end of the self-pipe for each routed signal, plus one (0: none).
volatile sig_atomic_t g_signalPipe[NSIG];

// Async-signal-safe: one write(2), errno kept.
void writeByte(int fd, unsigned char byte)
{
    // The signal may have interrupted code that is about to look at its own errno.
    int saved = errno;
    while (write(fd, &byte, 1) < 0 && errno == EINTR) {
    }
    errno = saved;
}

void onSignal(int sig)
{
    if (sig > 0 && sig < NSIG && g_signalPipe[sig] > 0)
        writeByte(g_signalPipe[sig] - 1, static_cast<unsigned char>(sig));
}

} // namespace

RunLoop& RunLoop::main()
{
    // Never destroyed: other threads may still post to it while the process exits.
    static RunLoop* loop = new RunLoop;
    return *loop;
}

RunLoop::RunLoop()
{
    // Non-blocking at both ends: drainWakePipe() reads until nothing is left, and a signal handler
    // must not wait on a full pipe.
    if (pipe2(wakePipe_, O_NONBLOCK | O_CLOEXEC) != 0) {
        std::fprintf(stderr, "Halvane: cannot create the run loop's wake pipe: %s\n", std::strerror(errno));
        wakePipe_[0] = wakePipe_[1] = -1;
    }
}

RunLoop::~RunLoop()
{
    for (const auto& entry : signalHandlers_) {
        int sig = entry.first;
        // A route that now leads to another loop's pipe is left alone. The default action is
        // restored before the pipe is closed below.
        if (g_signalPipe[sig] == wakePipe_[1] + 1) {
            std::signal(sig, SIG_DFL);
            g_signalPipe[sig] = 0;
        }
    }
    for (int fd : wakePipe_)
        if (fd >= 0)
            ::close(fd);
}

int RunLoop::addWatch(int fd, Callback onReadable)
{
    int id = nextId_++;
    // The descriptor stays the caller's: neither removeWatch() nor the destructor closes it.
    watches_[id] = Watch{fd, std::move(onReadable)};
    return id;
}

void RunLoop::removeWatch(int id)
{
    watches_.erase(id);
}

int RunLoop::addTimer(int ms, bool repeat, Callback cb)
{
    int id = nextId_++;
    ms = std::max(ms, 0);
    // Rounded up, so that the truncated clock of runOnce never fires it early.
    using namespace std::chrono;
    // At 1000.3 ms a 5 ms timer is due at 1001 + 5 = 1006, which is 5.7 ms away; truncating would
    // give 1005, only 4.7 ms away.
    long long now = ceil<milliseconds>(steady_clock::now().time_since_epoch()).count();
    timers_[id] = Timer{now + ms, ms, repeat, std::move(cb)};
    return id;
}

void RunLoop::removeTimer(int id)
{
    timers_.erase(id);
}

void RunLoop::post(Callback cb)
{
    bool first;
    {
        std::lock_guard<std::mutex> lock(postMutex_);
        first = posted_.empty();
        posted_.push_back(std::move(cb));
    }
    // One wake byte per batch keeps the pipe from filling up under a stream of posts.
    if (first)
        wake();
}

void RunLoop::quit()
{
    if (wakePipe_[1] >= 0)
        writeByte(wakePipe_[1], kQuitByte);
}

bool RunLoop::handleSignal(int sig, std::function<void(int)> onSignal)
{
    if (sig <= 0 || sig >= NSIG || wakePipe_[1] < 0)
        return false;
    signalHandlers_[sig] = std::move(onSignal);
    // Set before sigaction(), so that a signal arriving right after it finds its pipe. Descriptor
    // 5 is stored as 6, which leaves 0 for "none".
    g_signalPipe[sig] = wakePipe_[1] + 1;

    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = platform::onSignal;
    sigemptyset(&action.sa_mask);
    // Interrupted reads and writes elsewhere in the process resume; poll() still returns EINTR.
    action.sa_flags = SA_RESTART;
    if (sigaction(sig, &action, nullptr) != 0) {
        g_signalPipe[sig] = 0;
        signalHandlers_.erase(sig);
        return false;
    }
    return true;
}

int RunLoop::run()
{
    // Only the flag is reset: a quit byte already waiting in the pipe ends the loop after its
    // first turn.
    quit_ = false;
    while (!quit_)
        runOnce(-1);
    return 0;
}

void RunLoop::runOnce(int timeoutMs)
{
    int wait = timeoutMs < 0 ? -1 : timeoutMs;
    if (!timers_.empty()) {
        long long next = timers_.begin()->second.due;
        for (const auto& entry : timers_)
            next = std::min(next, entry.second.due);
        long long untilNext = std::max(0LL, next - nowMs());
        if (wait < 0 || untilNext < wait)
            wait = static_cast<int>(untilNext);
    }

    std::vector<pollfd> fds;
    std::vector<int> ids;
    // The pipe takes slot 0, so the watch in fds[i] has its id in ids[i - 1]. If the pipe could
    // not be made, poll() ignores the -1.
    fds.push_back(pollfd{wakePipe_[0], POLLIN, 0});
    for (const auto& entry : watches_) {
        fds.push_back(pollfd{entry.second.fd, POLLIN, 0});
        ids.push_back(entry.first);
    }
    if (poll(fds.data(), fds.size(), wait) < 0) {
        if (errno != EINTR)
            std::fprintf(stderr, "Halvane: run loop poll failed: %s\n", std::strerror(errno));
        // After a signal its byte is in the pipe, and the next turn handles it.
        return;
    }

    if (fds[0].revents)
        drainWakePipe();

    // Taken after the drain: in the other order a post in between could lose its wake byte while
    // its callback still waits. Swapping lets callbacks post again without deadlock; those run
    // next turn.
    std::vector<Callback> posted;
    {
        std::lock_guard<std::mutex> lock(postMutex_);
        posted.swap(posted_);
    }
    for (Callback& cb : posted)
        cb();

    // Timers due now; callbacks run from copies, as they may remove their own timer.
    long long now = nowMs();
    std::vector<std::pair<long long, int>> due;
    for (const auto& entry : timers_)
        if (entry.second.due <= now)
            due.emplace_back(entry.second.due, entry.first);
    // Earliest deadline first, and on a tie the timer added first, as ids only grow.
    std::sort(due.begin(), due.end());
    for (const auto& d : due) {
        auto it = timers_.find(d.second);
        if (it == timers_.end())
            continue;
        Callback cb = it->second.cb;
        // Moved on before the callback, which may remove the timer. With period 10 and due 100, a
        // turn at 103 sets 110, but one at 135 sets 135: missed ticks shrink to one prompt call,
        // not a burst.
        if (it->second.repeat)
            it->second.due = std::max(it->second.due + it->second.period, now);
        else
            timers_.erase(it);
        cb();
    }

    for (size_t i = 1; i < fds.size(); ++i) {
        // Hang-ups and errors count too, so the callback must be ready for a read that yields no
        // data.
        if (!fds[i].revents)
            continue;
        auto it = watches_.find(ids[i - 1]);
        if (it == watches_.end() || it->second.fd != fds[i].fd)
            continue;
        if (fds[i].revents & POLLNVAL) {
            // A descriptor closed behind the loop's back would otherwise spin the loop.
            std::fprintf(stderr, "Halvane: run loop: descriptor %d was closed while watched\n", fds[i].fd);
            watches_.erase(it);
            continue;
        }
        // A copy, because the callback may remove its own watch and with it the stored function.
        Callback cb = it->second.cb;
        cb();
    }
}

void RunLoop::wake()
{
    if (wakePipe_[1] >= 0)
        writeByte(wakePipe_[1], kWakeByte);
}

void RunLoop::drainWakePipe()
{
    std::vector<int> signals;
    unsigned char buffer[256];
    for (;;) {
        ssize_t n = read(wakePipe_[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        for (ssize_t i = 0; i < n; ++i) {
            if (buffer[i] == kQuitByte)
                quit_ = true;
            else if (buffer[i] != kWakeByte)
                signals.push_back(buffer[i]);
        }
    }
    // Handlers run here as ordinary code, after the pipe is empty, so they are not bound to
    // async-signal-safe calls.
    for (int sig : signals) {
        auto it = signalHandlers_.find(sig);
        if (it == signalHandlers_.end())
            continue;
        std::function<void(int)> cb = it->second;
        cb(sig);
    }
}

long long RunLoop::nowMs() const
{
    using namespace std::chrono;
    // The steady clock keeps timers unaffected when the wall clock is set.
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

} // namespace platform
