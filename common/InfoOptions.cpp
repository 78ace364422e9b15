#include "InfoOptions.h"

#include <cstdio>
#include <cstring>

namespace nuvra {

bool answerInfoOption(int argc, char** argv, const char* program, const char* usage)
{
    if (argc < 2 || !argv[1])
        return false;
    if (std::strcmp(argv[1], "--help") == 0) {
        std::fputs(usage, stdout);
        std::fflush(stdout);
        return true;
    }
    if (std::strcmp(argv[1], "--version") == 0) {
        std::printf("%s %s\n", program, NUVRA_VERSION);
        std::fflush(stdout);
        return true;
    }
    return false;
}

} // namespace nuvra
