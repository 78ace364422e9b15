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

static int64_t nowMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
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
}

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
