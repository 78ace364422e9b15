// The page's long timers on a fast clock: the binary runs itself again with
// libfaketime, on the real clock until its X server and application are up,
// then ten times faster than the wall.
#include <QApplication>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "ManagerDesktop.h"
#include "SanitizerPreload.h"

namespace {

constexpr const char* kClockLibrary = "/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1";

bool writeClock(const char* path, const char* setting)
{
    FILE* f = std::fopen(path, "w");
    if (!f)
        return false;
    const bool written = std::fputs(setting, f) >= 0;
    return std::fclose(f) == 0 && written;
}

class FastClockDesktop : public testing::Environment {
public:
    FastClockDesktop(int& argc, char** argv) : argc_(argc), argv_(argv) {}
    void SetUp() override
    {
        // No tray: nothing of the desktop needs it here.
        ASSERT_TRUE(ManagerDesktop::instance().start(false));
        app_ = new QApplication(argc_, argv_);
        QApplication::setQuitOnLastWindowClosed(false);
        // From here on the clock runs fast, without a jump (FAKETIME_XRESET).
        ASSERT_TRUE(writeClock(getenv("FAKETIME_TIMESTAMP_FILE"), "+0 x10\n"));
    }
    void TearDown() override
    {
        delete app_;
        ManagerDesktop::instance().x().stop();
        std::remove(getenv("FAKETIME_TIMESTAMP_FILE"));
    }

private:
    int& argc_;
    char** argv_;
    QApplication* app_ = nullptr;
};

} // namespace

int main(int argc, char** argv)
{
    if (!getenv("NUVRA_FAST_CLOCK")) {
        // In the namespace's own /tmp/nuvraboard (tests/tools/ns-run), which goes with it.
        char clock[] = "/tmp/nuvraboard/fast-clock-XXXXXX";
        const int fd = mkstemp(clock);
        if (fd < 0 || access(kClockLibrary, R_OK) != 0)
            return 2;
        close(fd);
        if (!writeClock(clock, "+0 x1\n"))
            return 2;
        setenv("NUVRA_FAST_CLOCK", "1", 1);
        setenv("FAKETIME_TIMESTAMP_FILE", clock, 1);
        setenv("FAKETIME_NO_CACHE", "1", 1);
        setenv("FAKETIME_XRESET", "1", 1);
        setenv("LD_PRELOAD", preloadAfterSanitizer(kClockLibrary).c_str(), 1);
        char self[4096];
        const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
        if (n <= 0)
            return 2;
        self[n] = '\0';
        execv(self, argv);
        return 2;
    }
    // The clock library stays in this process; the programs it starts keep the real clock.
    unsetenv("LD_PRELOAD");
    testing::InitGoogleTest(&argc, argv);
    testing::AddGlobalTestEnvironment(new FastClockDesktop(argc, argv));
    return RUN_ALL_TESTS();
}
