// nuvrahardwareservice: the background device service that owns every board.

#include "InfoOptions.h"
#include "Log.h"
#include "PointerOutput.h"
#include "ProductNotifier.h"
#include "RunLoop.h"
#include "ServiceProcess.h"
#include "sim/SimBus.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

HardwareNotifier* g_notifier = nullptr;

static const char kUsage[] = R"(Usage: nuvrahardwareservice [-uid USER-ID]

The device service of the Halvane board suite: it finds the boards attached
by USB, HID, serial and Bluetooth lines, moves the pointer for their pens and
touches and serves every board to the suite's programs through /tmp/nuvraboard.
It runs once per computer, as root, in the foreground; systemd starts it at
boot (nuvrahardwareservice.service).

  -uid USER-ID  run as the user with this decimal id, before anything is made
  --help        show this help and exit
  --version     show the version and exit

Environment:
  HVWLOG=0      log to standard error; otherwise the log goes to
                /tmp/nuvraboard/.nuvrahardwarelog_<pid>
)";

namespace {

// Each board's threads have a bound of their own; a teardown that is held up
// anyway (a write on the main thread that a board never takes) ends here.
constexpr int kShutdownBoundSeconds = 10;

void EndShutdownWithin(int seconds)
{
    std::thread([seconds] {
        std::this_thread::sleep_for(std::chrono::seconds(seconds));
        // Plain writes: the stuck thread may hold the lock of a stdio stream.
        char text[96];
        const int n = std::snprintf(text, sizeof text,
                                    "Halvane: the shutdown did not finish within %d s; ending now\n", seconds);
        if (n > 0)
            (void)!write(STDERR_FILENO, text, size_t(n));
        RemovePidFile();
        _exit(0);
    }).detach();
}

// Runs on the main thread, never inside the signal handler: the teardown
// needs locks that an interrupted thread may hold.
void SignalHandler(int)
{
    std::printf("Signalled.\n");
    std::fflush(stdout);
    EndShutdownWithin(kShutdownBoundSeconds);
    delete g_notifier;
    g_notifier = nullptr;
    platform::PointerOutput::stop();
    RemovePidFile();
    std::fflush(stderr);
    _exit(0);
}

} // namespace

int main(int argc, char** argv)
{
    if (nuvra::answerInfoOption(argc, argv, "nuvrahardwareservice", kUsage))
        return 0;
    SetDebugMode(kDefaultDebugLevel, kDefaultDebugMask);

    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "-uid") == 0) {
            uid_t uid = 0;
            if (i + 1 >= argc || !ParseUserId(argv[i + 1], &uid)) {
                std::fprintf(stderr, "Halvane: -uid needs a decimal user id, not \"%s\".\n",
                             i + 1 < argc ? argv[i + 1] : "");
                return -1;
            }
            if (!DropPrivileges(uid))
                return -1;
            ++i;
        }
    }

    struct stat st;
    if (stat("/System/Library/PreferencePanes/IONUVRA.kext", &st) == 0) {
        std::fprintf(stderr, "Halvane: An earlier driver ( < 5.5) was detected, aborting.\n");
        return -1;
    }

    platform::RunLoop& loop = platform::RunLoop::main();
    if (!loop.handleSignal(SIGINT, SignalHandler))
        std::printf("Could not establish new signal handler for int\n");
    if (!loop.handleSignal(SIGTERM, SignalHandler))
        std::printf("Could not establish new signal handler for term\n");
    if (!loop.handleSignal(SIGHUP, SignalHandler))
        std::printf("Could not establish new signal handler for kill\n");

    switch (MakeBoardDirectory()) {
    case BoardDirectory::Ready:
        break;
    case BoardDirectory::Missing:
        std::fprintf(stderr, "Halvane: cannot make %s\n", "/tmp/nuvraboard");
        break;
    case BoardDirectory::Untrusted:
        std::fprintf(stderr, "Halvane: %s is not ours to use; not starting.\n", "/tmp/nuvraboard");
        return -1;
    }
    if (!SingleInstance())
        return -1;
    OpenLogFile();
    MakeCalibrationDirectory();

    if (getenv("HALVANE_SIM") && !platform::SimBus::connectFromEnvironment())
        std::fprintf(stderr, "Halvane: cannot reach the simulated board bus %s\n", getenv("HALVANE_SIM"));
    // Made before any board, so that the desktop has found the device by the first pen touch.
    platform::PointerOutput::start();

    g_notifier = new HardwareNotifier;
    g_notifier->run();

    delete g_notifier;
    g_notifier = nullptr;
    platform::PointerOutput::stop();
    RemovePidFile();
    std::fclose(stderr);
    return 0;
}
