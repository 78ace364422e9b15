#include "SimHarness.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

static std::string makeTempDir()
{
    char pattern[] = "/tmp/halvane-test-XXXXXX";
    char* dir = mkdtemp(pattern);
    return dir ? dir : "";
}

static int64_t nowMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

SimHarness::SimHarness()
{
    dir_ = makeTempDir();
    path_ = dir_ + "/bus.socket";
    listenFd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path_.c_str());
    if (bind(listenFd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(listenFd_, 1) != 0) {
        close(listenFd_);
        listenFd_ = -1;
    }
}

SimHarness::~SimHarness()
{
    if (fd_ >= 0)
        close(fd_);
    if (listenFd_ >= 0)
        close(listenFd_);
    unlink(path_.c_str());
    rmdir(dir_.c_str());
}

bool SimHarness::accept(int timeoutMs)
{
    if (fd_ >= 0)
        return true;
    pollfd p{listenFd_, POLLIN, 0};
    if (listenFd_ < 0 || poll(&p, 1, timeoutMs) <= 0)
        return false;
    fd_ = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    return fd_ >= 0;
}

bool SimHarness::send(const std::string& line)
{
    if (fd_ < 0)
        return false;
    std::string text = line + "\n";
    return ::send(fd_, text.data(), text.size(), MSG_NOSIGNAL) == ssize_t(text.size());
}

bool SimHarness::readLine(std::string* line, int timeoutMs)
{
    const int64_t deadline = nowMs() + timeoutMs;
    for (;;) {
        size_t end = buffer_.find('\n');
        if (end != std::string::npos) {
            *line = buffer_.substr(0, end);
            buffer_.erase(0, end + 1);
            return true;
        }
        int64_t left = deadline - nowMs();
        if (fd_ < 0 || left <= 0)
            return false;
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, int(left)) <= 0)
            return false;
        char chunk[4096];
        ssize_t n = recv(fd_, chunk, sizeof chunk, 0);
        if (n <= 0)
            return false;
        buffer_.append(chunk, size_t(n));
    }
}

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
        if (left <= 0 || !readLine(&got, int(left)))
            return lines;
        lines.push_back(got);
    }
}

ServiceProcess::~ServiceProcess()
{
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    if (!dir_.empty()) {
        unlink((dir_ + "/stdout").c_str());
        unlink((dir_ + "/stderr").c_str());
        rmdir(dir_.c_str());
    }
}

bool ServiceProcess::start(const std::vector<std::string>& args, const std::map<std::string, std::string>& env)
{
    if (dir_.empty())
        dir_ = makeTempDir();
    std::string binary = serviceBinary();
    pid_ = fork();
    if (pid_ < 0)
        return false;
    if (pid_ == 0) {
        int out = open((dir_ + "/stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int err = open((dir_ + "/stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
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
        _exit(127);
    }
    return true;
}

int ServiceProcess::wait(int timeoutMs)
{
    const int64_t deadline = nowMs() + timeoutMs;
    for (;;) {
        int status = 0;
        pid_t r = waitpid(pid_, &status, WNOHANG);
        if (r == pid_) {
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
    return readFile(dir_ + "/stdout");
}

std::string ServiceProcess::errors() const
{
    return readFile(dir_ + "/stderr");
}

std::string serviceBinary()
{
    return std::string(NUVRA_BUILD_BIN) + "/nuvrahardwareservice";
}

std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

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
