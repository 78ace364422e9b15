// A process tree for the tests of tsan-run: the parent starts itself again as
// a child that races on one variable, ignores how the child ends and exits
// with the status given as its argument (0 without one), as a test whose
// service races does.
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <thread>

int main(int argc, char** argv)
{
    if (argc > 1 && std::strcmp(argv[1], "child") == 0) {
        int shared = 0;
        std::atomic<bool> written{false};
        // Relaxed: the flag orders the two writes in time but does not synchronise them.
        std::thread writer([&] {
            shared = 1;
            written.store(true, std::memory_order_relaxed);
        });
        while (!written.load(std::memory_order_relaxed)) {
        }
        shared = 2;
        writer.join();
        return 0;
    }
    pid_t child = fork();
    if (child == 0) {
        execl("/proc/self/exe", argv[0], "child", static_cast<char*>(nullptr));
        _exit(127);
    }
    if (child < 0)
        return 1;
    int status = 0;
    waitpid(child, &status, 0);
    return argc > 1 ? std::atoi(argv[1]) : 0;
}
