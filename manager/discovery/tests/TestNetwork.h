// Runs the test binary once more in a network namespace of its own
// (tests/tools/netns-run), where the loader finds the fake logging library as
// libnuvralog.so (it reads LD_LIBRARY_PATH at start only).
#pragma once

#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

// True at once inside the namespace; otherwise replaces the process and
// returns false only when that fails.
inline bool enterTestNetwork(int argc, char** argv)
{
    if (getenv("NUVRA_TEST_NETNS"))
        return true;
    std::string path = NUVRA_FAKE_NUVRALOG_DIR;
    if (const char* old = getenv("LD_LIBRARY_PATH"))
        path += std::string(":") + old;
    setenv("LD_LIBRARY_PATH", path.c_str(), 1);
    setenv("NUVRA_TEST_NETNS", "1", 1);
    char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0)
        return false;
    self[n] = '\0';
    std::vector<char*> arguments{const_cast<char*>(NUVRA_NETNS_RUN), self};
    for (int i = 1; i < argc; ++i)
        arguments.push_back(argv[i]);
    arguments.push_back(nullptr);
    execv(NUVRA_NETNS_RUN, arguments.data());
    return false;
}
