// Another client process for the thread tests: loads the library, attaches,
// registers a packet callback on slot 0 and a plug-and-play callback that
// re-attaches, and reports on descriptor 3, one line each:
//   "attached <count>", "packet <instance> <hex bytes>", "pnp <count>".
// With "--no-inotify" after the library, the process has no inotify (the
// calls fail as on a system without it). Runs until it is killed.
#include "NuvraBoardEx.h"

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <dlfcn.h>
#include <cstdio>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <string>
#include <sys/inotify.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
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

// inotify_init and inotify_init1 fail with ENOSYS from now on.
bool denyInotify()
{
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_inotify_init1, 2, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_inotify_init, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (ENOSYS & SECCOMP_RET_DATA)),
    };
    sock_fprog program{static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
        prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program, 0, 0) != 0)
        return false;
    return inotify_init1(IN_CLOEXEC) < 0 && errno == ENOSYS;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
        return 2;
    if (argc > 2 && std::strcmp(argv[2], "--no-inotify") == 0 && !denyInotify())
        return 3;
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
