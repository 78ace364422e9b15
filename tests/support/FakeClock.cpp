// Runs the test program with a wall clock that the tests set through a
// libfaketime timestamp file (FakeClock.h). The monotonic clock, and with it
// every timer, stays real; the programs the tests start run on the real clock.
// Built with NUVRA_FAKE_CLOCK_TIMERS, the monotonic clock follows the setting
// too, so a speed factor ("+0 x5") runs the program's timers faster; a change
// of the factor starts from the time reached, without a jump.
#include "FakeClock.h"
#include "SanitizerPreload.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr const char* kLibrary = "/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1";

__attribute__((constructor)) void enterFakeClock()
{
    if (std::getenv("NUVRA_FAKE_CLOCK_FILE")) {
        unsetenv("LD_PRELOAD");   // loaded here; not for the children
        return;
    }
    if (access(kLibrary, R_OK) != 0)
        return;
    struct stat st = {};
    std::string path = stat("/tmp/nuvraboard", &st) == 0 && S_ISDIR(st.st_mode) && access("/tmp/nuvraboard", W_OK) == 0
                           ? "/tmp/nuvraboard/clock-XXXXXX"
                           : "/tmp/nuvra-clock-XXXXXX";
    const int fd = mkstemp(path.data());
    if (fd < 0)
        return;
    const char now[] = "+0\n";
    if (write(fd, now, sizeof now - 1) != ssize_t(sizeof now - 1)) {
        close(fd);
        return;
    }
    close(fd);

    std::ifstream file("/proc/self/cmdline", std::ios::binary);
    const std::string all((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::vector<std::string> words;
    for (size_t at = 0; at < all.size();) {
        const size_t end = all.find('\0', at);
        words.push_back(all.substr(at, end - at));
        at = end == std::string::npos ? all.size() : end + 1;
    }
    char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0 || words.empty())
        return;
    self[n] = '\0';
    words[0] = self;
    std::vector<char*> argv;
    for (std::string& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    setenv("NUVRA_FAKE_CLOCK_FILE", path.c_str(), 1);
    setenv("FAKETIME_TIMESTAMP_FILE", path.c_str(), 1);
    setenv("FAKETIME_NO_CACHE", "1", 1);
#ifdef NUVRA_FAKE_CLOCK_TIMERS
    setenv("FAKETIME_XRESET", "1", 1);
#else
    setenv("FAKETIME_DONT_FAKE_MONOTONIC", "1", 1);
    // With the monotonic clock real, the library's adjustment of timed waits
    // on monotonic condition variables (on by default with this glibc) ends
    // each such wait at once: QThread::wait(timeout) would return early.
    setenv("FAKETIME_FORCE_MONOTONIC_FIX", "0", 1);
#endif
    setenv("TZ", "UTC", 1);
    const std::string preload = preloadAfterSanitizer(kLibrary);
    if (preload != kLibrary) {
        // ASan's allocator reads the monotonic clock under its own lock to
        // pace its returns of memory to the system; libfaketime's clock reads
        // its file, which allocates, and the thread waited for itself.
        const char* options = std::getenv("ASAN_OPTIONS");
        setenv("ASAN_OPTIONS",
               (std::string(options ? options : "") + ":allocator_release_to_os_interval_ms=-1").c_str(), 1);
    }
    setenv("LD_PRELOAD", preload.c_str(), 1);
    execv(self, argv.data());
}

} // namespace

bool FakeClock::available()
{
    return std::getenv("NUVRA_FAKE_CLOCK_FILE") != nullptr;
}

bool FakeClock::set(const std::string& setting)
{
    const char* path = std::getenv("NUVRA_FAKE_CLOCK_FILE");
    if (!path)
        return false;
    const std::string temp = std::string(path) + ".new";
    {
        std::ofstream out(temp, std::ios::trunc);
        out << setting << '\n';
        if (!out)
            return false;
    }
    return std::rename(temp.c_str(), path) == 0;
}
