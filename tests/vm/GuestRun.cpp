/*
 * Tells whether the program already runs in the guest and, if not, replaces the process with the
 * guest runner, which is given the program's own path and arguments. A word on the kernel command
 * line tells the two places apart. A successful exec never comes back, so a status returned by the
 * hand-over means that it failed.
 */
#include "GuestRun.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

namespace guestrun {

bool inGuest()
{
    std::ifstream in("/proc/cmdline");
    const std::string line((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return line.find("nuvra.timeout=") != std::string::npos;
}

bool onlyLists(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--gtest_list_tests") == 0 || std::strcmp(argv[i], "--help") == 0 ||
            std::strcmp(argv[i], "-h") == 0)
            return true;
    return false;
}

int runSelfInGuest(int argc, char** argv, int timeoutSeconds, bool systemd, const char* device)
{
    char self[PATH_MAX];
    // readlink() adds no terminator, so one byte is kept back for it.
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0)
        return 125;
    self[n] = '\0';
    std::vector<std::string> words = {NUVRA_VM_RUNNER,  "--image", NUVRA_VM_IMAGE, "--timeout",
                                      std::to_string(timeoutSeconds), "--share-ro", NUVRA_SOURCE_DIR,
                                      "--share", NUVRA_BUILD_DIR};
    if (systemd)
        words.push_back("--systemd");
    if (device && *device) {
        words.push_back("--device");
        words.push_back(device);
    }
    words.push_back("--");
    words.push_back(self);
    for (int i = 1; i < argc; ++i)
        words.push_back(argv[i]);
    // These pointers lead into the strings of words, which must not change from here on.
    std::vector<char*> args;
    for (std::string& w : words)
        args.push_back(&w[0]);
    args.push_back(nullptr);
    // execv() drops whatever stdio still buffers, so pending output is written first.
    std::fflush(nullptr);
    execv(args[0], args.data());
    std::perror(NUVRA_VM_RUNNER);
    return 125;
}

} // namespace guestrun
