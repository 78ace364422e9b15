// Runs a check in a child process as another user (no groups), for tests of
// what that user may and may not do with the service's files.
#pragma once

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

constexpr uid_t kOtherUser = 65534;

// The child's verdict: true when check returned true. A child that does not
// end within timeoutMs is killed and counts as false.
inline bool asOtherUser(const std::function<bool()>& check, int timeoutMs = 5000)
{
    pid_t child = fork();
    if (child < 0)
        return false;
    if (child == 0) {
        if (setgroups(0, nullptr) != 0 || setgid(kOtherUser) != 0 || setuid(kOtherUser) != 0)
            _exit(2);
        _exit(check() ? 0 : 1);
    }
    for (int waited = 0;; waited += 10) {
        int status = 0;
        if (waitpid(child, &status, WNOHANG) == child)
            return WIFEXITED(status) && WEXITSTATUS(status) == 0;
        if (waited >= timeoutMs) {
            kill(child, SIGKILL);
            waitpid(child, nullptr, 0);
            return false;
        }
        usleep(10000);
    }
}
