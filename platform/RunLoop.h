// The main run loop of a process: a poll loop on one thread. File descriptors,
// timers, work posted from other threads and signals are all delivered on the
// loop's thread. Signals reach it through a self-pipe, so that nothing but a
// write(2) ever runs inside a signal handler.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <vector>

namespace platform {

class RunLoop {
public:
    using Callback = std::function<void()>;

    // The loop of the main thread.
    static RunLoop& main();

    RunLoop();
    ~RunLoop();
    RunLoop(const RunLoop&) = delete;
    RunLoop& operator=(const RunLoop&) = delete;

    // Calls onReadable on the loop thread whenever fd is readable (or hung up).
    // Returns a watch id (> 0). May be called from the loop thread only.
    int addWatch(int fd, Callback onReadable);
    void removeWatch(int id);

    // Calls cb after ms milliseconds, again every ms when repeat is set. Loop thread only.
    int addTimer(int ms, bool repeat, Callback cb);
    void removeTimer(int id);

    // Runs cb on the loop thread. Safe from any thread.
    void post(Callback cb);

    // Makes run() return. Safe from any thread and from a signal handler.
    void quit();

    // Routes sig to onSignal, called on the loop thread. Returns false when the
    // handler could not be installed.
    bool handleSignal(int sig, std::function<void(int)> onSignal);

    // Runs until quit(); returns 0.
    int run();

    // Waits up to timeoutMs (negative: until something arrives; 0: not at all)
    // and runs what is due (tests and start-up draining).
    void runOnce(int timeoutMs = 0);

private:
    struct Watch { int fd; Callback cb; };
    struct Timer { long long due; int period; bool repeat; Callback cb; };

    void wake();
    void drainWakePipe();
    long long nowMs() const;

    int wakePipe_[2] = {-1, -1};
    int nextId_ = 1;
    bool quit_ = false;
    std::map<int, Watch> watches_;
    std::map<int, Timer> timers_;
    std::map<int, std::function<void(int)>> signalHandlers_;
    std::mutex postMutex_;   // guards posted_
    std::vector<Callback> posted_;
};

} // namespace platform
