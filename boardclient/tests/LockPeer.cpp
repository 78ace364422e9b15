// Another client process for the lock tests: loads the library, takes the
// cross-process lock, reports "locked" on descriptor 3 and holds the lock
// until it is killed.
#include <dlfcn.h>
#include <cstdio>
#include <unistd.h>

int main(int argc, char** argv)
{
    if (argc < 2)
        return 2;
    void* library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        std::fprintf(stderr, "%s\n", dlerror());
        return 1;
    }
    auto lock = reinterpret_cast<void (*)()>(dlsym(library, "nuvraLock"));
    if (!lock)
        return 1;
    lock();
    const char report[] = "locked\n";
    if (write(3, report, sizeof report - 1) != ssize_t(sizeof report - 1))
        return 1;
    for (;;)
        pause();
}
