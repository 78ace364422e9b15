#include "CLog.h"

#include <cstdio>
#include <dlfcn.h>

namespace {

template <typename Fn>
void bind(void* library, Fn& pointer, const char* name)
{
    pointer = reinterpret_cast<Fn>(dlsym(library, name));
}

} // namespace

void CLog::Load(const char* file)
{
    if (!library_) {
        library_ = dlopen(file, RTLD_NOW);
        if (!library_) {
            const char* error = dlerror();
            std::fprintf(stderr, "%s\n", error ? error : "cannot load the logging library");
            return;
        }
    }
    bind(library_, log_createA, "log_createA");
    bind(library_, log_createW, "log_createW");
    bind(library_, log_logTextA, "log_logTextA");
    bind(library_, log_logTextW, "log_logTextW");
    bind(library_, log_logBinary, "log_logBinary");
    bind(library_, log_close, "log_close");
    bind(library_, log_isOpen, "log_isOpen");
    bind(library_, log_setLevel, "log_setLevel");
    bind(library_, log_setMaximumSize, "log_setMaximumSize");
}

bool CLog::create(LOG_LEVEL level)
{
    if (!log_createA)
        return false;
    log_ = log_createA(nullptr, nullptr, 0, level);
    if (log_ != 0 && log_setLevel)
        log_setLevel(log_, level);
    return log_ != 0;
}
