/*
 * Gives tests their counterparts: a Unix stream socket, child processes, a virtual X server and a
 * tmpfs mount that spares the source and build trees. The line and report reads fix a steady-clock
 * deadline once and poll with what is left of it, so data trickling in does not lengthen them.
 * XvfbDisplay is built on ChildProcess: the server must report its display number first, because
 * the tray and every xdotool call are given that name.
 */
#include "TestPeers.h"

#include "RunLoop.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

// Stops at 0 because poll takes a negative timeout as "wait for ever"; with 0 it still notices
// data that is already there.
int remainingMs(Clock::time_point deadline)
{
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? int(left) : 0;
}

// Also true on a hang-up or an error, which poll reports unasked; the read that follows tells them
// from data.
bool waitReadable(int fd, int timeoutMs)
{
    pollfd p{fd, POLLIN, 0};
    int n;
    while ((n = poll(&p, 1, timeoutMs)) < 0 && errno == EINTR) {
    }
    return n > 0;
}

} // namespace

TempDir::TempDir()
{
    // mkdtemp fills in the X's in place, so this has to be a writable array.
    char pattern[] = "/tmp/halvane-test-XXXXXX";
    if (mkdtemp(pattern))
        path_ = pattern;
}

TempDir::~TempDir()
{
    std::error_code ignored;
    // An empty path means no directory was made. The error_code overload keeps a failed removal
    // from throwing out of the destructor.
    if (!path_.empty())
        std::filesystem::remove_all(path_, ignored);
}

LinePeer::LinePeer(const std::string& path) : path_(path)
{
    listenFd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address;
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    if (bind(listenFd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(listenFd_, 4) != 0) {
        ::close(listenFd_);
        // With -1 here accept returns false at once instead of polling a closed descriptor.
        listenFd_ = -1;
    }
}

LinePeer::~LinePeer()
{
    hangUp();
    if (listenFd_ >= 0)
        ::close(listenFd_);
    // Closing a Unix socket leaves its name in the file system, and a later bind to the same path
    // would fail on it.
    unlink(path_.c_str());
}

bool LinePeer::accept(int timeoutMs)
{
    if (listenFd_ < 0 || !waitReadable(listenFd_, timeoutMs))
        return false;
    fd_ = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    peerClosed_ = false;
    return fd_ >= 0;
}

bool LinePeer::send(const std::string& text)
{
    size_t done = 0;
    while (fd_ >= 0 && done < text.size()) {
        // MSG_NOSIGNAL turns a vanished peer into an error return; without it SIGPIPE would end
        // the test process. A partial send advances done and the loop sends the rest.
        ssize_t n = ::send(fd_, text.data() + done, text.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += size_t(n);
    }
    return fd_ >= 0;
}

bool LinePeer::readLine(std::string* line, int timeoutMs)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        // Buffered lines are served before the descriptor is looked at, so they remain readable
        // after the peer has gone. If one recv brings "a\nb\nc", this call returns "a", the next
        // returns "b" without receiving, and "c" stays until its newline comes.
        size_t end = buffer_.find('\n');
        if (end != std::string::npos) {
            *line = buffer_.substr(0, end);
            buffer_.erase(0, end + 1);
            return true;
        }
        if (fd_ < 0 || !waitReadable(fd_, remainingMs(deadline)))
            return false;
        char chunk[4096];
        ssize_t n = recv(fd_, chunk, sizeof chunk, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            peerClosed_ = true;
            return false;
        }
        buffer_.append(chunk, size_t(n));
    }
}

void LinePeer::hangUp()
{
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
}

bool pumpUntil(const std::function<bool()>& condition, int timeoutMs)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    // The condition is tested before the clock, so one that already holds gives true even with a
    // timeout of 0, and the loop is not run.
    while (!condition()) {
        if (Clock::now() >= deadline)
            return false;
        platform::RunLoop::main().runOnce(10);
    }
    return true;
}

ChildProcess::~ChildProcess()
{
    stop();
}

// True means only that the fork worked. A program that cannot be executed shows up later as exit
// status 127 from wait, or as a report that ends without a line.
bool ChildProcess::start(const std::vector<std::string>& argv, int reportFd)
{
    int report[2] = {-1, -1};
    if (reportFd >= 0 && pipe2(report, O_CLOEXEC) != 0)
        return false;
    // Everything the child needs is made before fork: only exec-safe calls after it.
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
        if (reportFd >= 0) {
            // dup2 onto the same number does nothing and would leave close-on-exec set, so the
            // flag is cleared by hand in that case.
            if (report[1] == reportFd)
                fcntl(reportFd, F_SETFD, 0);
            else
                dup2(report[1], reportFd);   // the copy is not close-on-exec
        }
        int null = open("/dev/null", O_RDWR);
        dup2(null, STDIN_FILENO);
        dup2(null, STDOUT_FILENO);
        execvp(args[0], args.data());
        // _exit skips the exit handlers and stdio buffers copied from the parent, which would
        // otherwise run or be flushed a second time.
        _exit(127);
    }
    // The parent's copy of the write end has to go, or readReport would never see end of file when
    // the child dies.
    if (report[1] >= 0)
        ::close(report[1]);
    readFd_ = report[0];
    return pid_ > 0;
}

bool ChildProcess::readReport(std::string* line, int timeoutMs)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    line->clear();
    while (readFd_ >= 0 && waitReadable(readFd_, remainingMs(deadline))) {
        char c;
        // One byte at a time, so nothing after the newline is taken from the pipe.
        ssize_t n = read(readFd_, &c, 1);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        if (c == '\n')
            return true;
        *line += c;
    }
    return false;
}

void ChildProcess::stop()
{
    // The guard matters: kill with pid -1 would signal every process the caller may signal.
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
    pid_ = -1;
    if (readFd_ >= 0)
        ::close(readFd_);
    readFd_ = -1;
}

int ChildProcess::wait(int timeoutMs)
{
    if (pid_ <= 0)
        return -2;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    int status = 0;
    for (;;) {
        // WNOHANG gives 0 while the child still runs. On a time-out pid_ is kept, so stop or the
        // destructor can still end the child.
        const pid_t done = waitpid(pid_, &status, WNOHANG);
        if (done == pid_)
            break;
        if (done < 0 && errno != EINTR)
            return -2;
        if (Clock::now() >= deadline)
            return -2;
        usleep(20000);
    }
    // The child is reaped and its number may be reused, so stop must not signal it any more.
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -3;
}

bool programAvailable(const std::string& name)
{
    // The name enters the shell command unquoted, so it has to be a plain word.
    return std::system(("command -v " + name + " >/dev/null 2>&1").c_str()) == 0;
}

std::string unusedXDisplay()
{
    for (int n = 64000;; ++n) {
        struct stat st;
        if (stat(("/tmp/.X11-unix/X" + std::to_string(n)).c_str(), &st) != 0)
            return ":" + std::to_string(n);
    }
}

std::string commandOutput(const std::string& command)
{
    std::string out;
    if (FILE* p = popen(command.c_str(), "r")) {
        char chunk[256];
        size_t n;
        while ((n = std::fread(chunk, 1, sizeof chunk, p)) > 0)
            out.append(chunk, n);
        pclose(p);
    }
    return out;
}

std::string shellQuoted(const std::string& text)
{
    std::string out = "'";
    // A single quote closes the quoted part, adds an escaped quote and opens it again: it's
    // becomes 'it'\''s'.
    for (char c : text)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

bool privateMountNamespace()
{
    // A new namespace inherits how its mounts propagate; where / is shared, later mounts would
    // reach the parent namespace without the recursive change to private.
    return unshare(CLONE_NEWNS) == 0 && mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

bool mountTmpfsKeepingTrees(const std::string& folder, const std::string& options)
{
    // The closing slash keeps /home/ab from counting as lying under /home/a. The folder must not
    // be empty.
    const std::string under = folder.back() == '/' ? folder : folder + "/";
    const std::string trees[] = {NUVRA_TESTSUPPORT_SOURCE_DIR, NUVRA_TESTSUPPORT_BUILD_DIR};
    // Held open by descriptor: once the tmpfs is on, their paths lead into it.
    std::vector<std::pair<std::string, int>> kept;
    auto closeKept = [&kept] {
        // close may overwrite errno, which callers read after a failure.
        const int saved = errno;
        for (const auto& tree : kept)
            close(tree.second);
        errno = saved;
    };
    for (const std::string& tree : trees) {
        if (tree.rfind(under, 0) != 0)
            continue;
        // A tree inside the other comes back with it.
        bool inside = false;
        // With /w/src and /w/src/build only /w/src is opened, since binding it brings the build
        // folder along.
        for (const std::string& other : trees)
            inside = inside || (other != tree && tree.rfind(other + "/", 0) == 0);
        if (inside)
            continue;
        const int fd = open(tree.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) {
            closeKept();
            return false;
        }
        kept.emplace_back(tree, fd);
    }
    if (mount("tmpfs", folder.c_str(), "tmpfs", 0, options.c_str()) != 0) {
        closeKept();
        return false;
    }
    bool ok = true;
    for (const auto& [tree, fd] : kept) {
        std::error_code ignored;
        // The fresh tmpfs is empty, so the mount point has to be made before the bind.
        std::filesystem::create_directories(tree, ignored);
        // The descriptor still refers to the directory now hidden under the tmpfs, and this path
        // lets mount reach it.
        const std::string from = "/proc/self/fd/" + std::to_string(fd);
        ok = ok && mount(from.c_str(), tree.c_str(), nullptr, MS_BIND | MS_REC, nullptr) == 0;
    }
    closeKept();
    return ok;
}

bool XvfbDisplay::start(bool withTray, int width, int height)
{
    if (!programAvailable("Xvfb") || !programAvailable("xdotool") || (withTray && !programAvailable("trayer")))
        return false;
    // -displayfd picks a free display and reports it once the server accepts clients.
    const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
    // The last argument must equal the number after -displayfd: it is the descriptor the server
    // writes its report to.
    if (!server_.start({"Xvfb", "-displayfd", "3", "-noreset", "-nolisten", "tcp", "-screen", "0", screen}, 3))
        return false;
    std::string number;
    // Its start loads fonts and keymaps: on a loaded machine, and in a guest
    // beside it, that has taken more than ten seconds.
    if (!server_.readReport(&number, 60000 * kWaitScale))
        return false;
    display_ = ":" + number;
    if (!withTray)
        return true;
    if (!tray_.start({"trayer", "--display", display_, "--edge", "bottom", "--align", "right", "--widthtype",
                      "pixel", "--width", "200", "--heighttype", "pixel", "--height", "32"}))
        return false;
    // The tray is there once its selection has an owner.
    // Counted in time, not in probes: each probe is a process of its own.
    const std::string probe = "DISPLAY=" + display_ + " xdotool search --classname trayer >/dev/null 2>&1";
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    while (std::system(probe.c_str()) != 0) {
        if (Clock::now() >= deadline)
            return false;
        usleep(50000);
    }
    return true;
}

std::pair<int, int> XvfbDisplay::pointerAt(std::pair<int, int> expected)
{
    std::pair<int, int> at;
    // Up to 50 rounds of 100 ms, times kWaitScale, plus the time of the xdotool runs. If the
    // pointer never arrives, the last position seen is returned, so a failed comparison shows it.
    for (int i = 0; i < 50 * kWaitScale && (at = pointerPosition()) != expected; ++i)
        usleep(100000);
    return at;
}

std::pair<int, int> XvfbDisplay::pointerPosition()
{
    std::string out = commandOutput("DISPLAY=" + display_ + " xdotool getmouselocation --shell");
    // A coordinate missing from the output stays -1, so a failed command gives {-1, -1}. "X=10"
    // and "Y=20" on their own lines give {10, 20}, as atoi stops at the line's end.
    int x = -1, y = -1;
    size_t at = out.find("X=");
    if (at != std::string::npos)
        x = std::atoi(out.c_str() + at + 2);
    at = out.find("Y=");
    if (at != std::string::npos)
        y = std::atoi(out.c_str() + at + 2);
    return {x, y};
}

long voluntarySwitches(pid_t pid)
{
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    DIR* dir = opendir(tasks.c_str());
    if (!dir)
        return -1;
    long total = 0;
    while (dirent* entry = readdir(dir)) {
        if (entry->d_name[0] == '.')
            continue;
        // A thread that ended since the listing has no status file left and adds nothing, so the
        // total can fall between two calls.
        std::ifstream status(tasks + "/" + entry->d_name + "/status");
        std::string line;
        // Matching at the line's start leaves out nonvoluntary_ctxt_switches, which contains the
        // same text.
        while (std::getline(status, line))
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0)
                total += std::atol(line.c_str() + line.find(':') + 1);
    }
    closedir(dir);
    return total;
}
