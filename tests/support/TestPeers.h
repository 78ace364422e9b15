// Peers for the tests: the harness end of the simulated bus, child processes
// (Xvfb, dbus-daemon, the service), an X display and a loop driver.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <functional>
#include <utility>
#include <string>
#include <vector>

// Waits of the tests are this many times longer in a ThreadSanitizer build,
// whose processes run several times slower.
#ifdef __SANITIZE_THREAD__
constexpr int kWaitScale = 4;
#else
constexpr int kWaitScale = 1;
#endif

// A private directory under /tmp, removed with its contents.
class TempDir {
public:
    TempDir();
    ~TempDir();
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// The harness side of the simulated board bus: listens on a Unix stream socket.
class LinePeer {
public:
    explicit LinePeer(const std::string& path);   // listens at once
    ~LinePeer();

    const std::string& path() const { return path_; }
    bool accept(int timeoutMs = 5000 * kWaitScale);
    bool send(const std::string& text);           // sent as given: add the "\n" yourself
    bool sendLine(const std::string& line) { return send(line + "\n"); }
    bool readLine(std::string* line, int timeoutMs = 5000 * kWaitScale);
    void hangUp();                                // closes the accepted connection
    // Whether the accepted peer closed its end and every line it sent was read.
    bool peerClosed() const { return peerClosed_ && buffer_.find('\n') == std::string::npos; }

private:
    std::string path_;
    int listenFd_ = -1;
    std::atomic<int> fd_{-1};   // set by accept on a reader thread while others send
    std::string buffer_;
    bool peerClosed_ = false;
};

// Runs the main run loop until condition holds; false after timeoutMs.
bool pumpUntil(const std::function<bool()>& condition, int timeoutMs = 10000 * kWaitScale);

// A child process, killed and reaped on destruction. The child's descriptor
// reportFd, when given, is the write end of a pipe whose read end is readFd().
class ChildProcess {
public:
    ChildProcess() = default;
    ~ChildProcess();
    bool start(const std::vector<std::string>& argv, int reportFd = -1);
    // The first line the child writes to reportFd.
    bool readReport(std::string* line, int timeoutMs = 10000 * kWaitScale);
    void stop();   // SIGTERM, then waits
    // Waits for the child to end by itself: its exit status, -2 on time-out,
    // -3 when a signal ended it.
    int wait(int timeoutMs = 10000);
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    int readFd_ = -1;
};

bool programAvailable(const std::string& name);

// Voluntary context switches of every thread of a process (its wake-ups); -1
// when the process is gone.
long voluntarySwitches(pid_t pid);

// A private X server (Xvfb -noreset on a free display number, 1920 x 1080 by
// default), with trayer as its system tray when asked for.
class XvfbDisplay {
public:
    bool start(bool withTray = false, int width = 1920, int height = 1080);
    const std::string& name() const { return display_; }   // ":N"
    const std::string& display() const { return display_; }
    // Where xdotool finds the pointer, waiting up to 5 s for it to reach expected.
    std::pair<int, int> pointerAt(std::pair<int, int> expected);
    std::pair<int, int> pointerPosition();
    void stop()
    {
        tray_.stop();
        server_.stop();
    }

private:
    ChildProcess server_;
    ChildProcess tray_;
    std::string display_;
};

// A display name nobody serves (":N" without a socket), so that opening it fails at once.
std::string unusedXDisplay();

// Standard output of a shell command.
std::string commandOutput(const std::string& command);

// The text as one word of a shell command line, in single quotes.
std::string shellQuoted(const std::string& text);

// Gives the calling process a mount namespace of its own whose mounts reach
// no other: false, with errno, where that is not allowed.
bool privateMountNamespace();

// Mounts a tmpfs with these options over folder, then mounts the source and
// build trees back where they were when they lie under it: the tests start
// programs, load libraries and read files from them wherever the tree lies.
// False, with errno, when a mount fails. umount2(folder, MNT_DETACH) undoes
// it with the trees.
bool mountTmpfsKeepingTrees(const std::string& folder, const std::string& options);
