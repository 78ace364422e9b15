// Another client process for the thread tests: loads the library, attaches,
// registers a packet callback on slot 0 and a plug-and-play callback that
// re-attaches, and reports on descriptor 3, one line each:
//   "attached <count>", "packet <instance> <hex bytes>", "pnp <count>".
// Runs until it is killed.
#include "NuvraBoardEx.h"

#include <dlfcn.h>
#include <cstdio>
#include <string>
#include <unistd.h>

namespace {

decltype(&nuvraAttach) attach;
decltype(&nuvraSetCallback) setCallback;
decltype(&nuvraSetPnpCallback) setPnpCallback;

void report(const std::string& line)
{
    std::string text = line + "\n";
    if (write(3, text.data(), text.size()) != ssize_t(text.size()))
        _exit(1);
}

void onPacket(int instance, const unsigned char* data, unsigned int length, void*)
{
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned i = 0; i < length; ++i) {
        hex += digits[data[i] >> 4];
        hex += digits[data[i] & 15];
    }
    report("packet " + std::to_string(instance) + " " + hex);
}

void onPnp(void*)
{
    // Devices are closed and the callbacks gone: attach again and re-register.
    int count = attach();
    setCallback(0, onPacket, nullptr);
    setPnpCallback(onPnp, nullptr);
    report("pnp " + std::to_string(count));
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
        return 2;
    void* library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        std::fprintf(stderr, "%s\n", dlerror());
        return 1;
    }
    attach = reinterpret_cast<decltype(attach)>(dlsym(library, "nuvraAttach"));
    setCallback = reinterpret_cast<decltype(setCallback)>(dlsym(library, "nuvraSetCallback"));
    setPnpCallback = reinterpret_cast<decltype(setPnpCallback)>(dlsym(library, "nuvraSetPnpCallback"));
    if (!attach || !setCallback || !setPnpCallback)
        return 1;
    int count = attach();
    setCallback(0, onPacket, nullptr);
    setPnpCallback(onPnp, nullptr);
    report("attached " + std::to_string(count));
    for (;;)
        pause();
}
