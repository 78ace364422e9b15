// LD_PRELOAD for a test program that runs itself again with a library
// preloaded: AddressSanitizer's runtime, where the program has it, must stay
// the first library loaded, so it goes in front.
#pragma once

#include <cstring>
#include <link.h>
#include <string>

inline std::string preloadAfterSanitizer(const char* library)
{
    std::string asan;
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* found) {
            if (info->dlpi_name && std::strstr(info->dlpi_name, "/libasan.so"))
                *static_cast<std::string*>(found) = info->dlpi_name;
            return 0;
        },
        &asan);
    return asan.empty() ? std::string(library) : asan + ":" + library;
}
