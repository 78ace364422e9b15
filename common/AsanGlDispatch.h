#pragma once

// Under AddressSanitizer: Mesa's GL dispatch library and its software
// rasteriser (the DRI driver of a display without a GPU, as Xvfb) stay loaded
// until the process ends. The names of the dispatch stubs, made when a GL
// context is first current, and the driver's screen data live in those
// libraries' own tables; libGLX unloads them among the finalizers at exit,
// and a leak check that comes later would find them unreachable in a module
// it can no longer name. Called before the QApplication; elsewhere it does
// nothing.

#if defined(__SANITIZE_ADDRESS__)
#include <dlfcn.h>
#include <limits.h>
#include <string>
#endif

namespace nuvra {

inline void keepGlDispatchLoaded()
{
#if defined(__SANITIZE_ADDRESS__)
    void* glapi = dlopen("libglapi.so.0", RTLD_LAZY | RTLD_NODELETE);
    char origin[PATH_MAX];
    // The DRI drivers lie in dri/ beside it (Mesa's own search place).
    if (glapi && dlinfo(glapi, RTLD_DI_ORIGIN, origin) == 0)
        dlopen((std::string(origin) + "/dri/swrast_dri.so").c_str(), RTLD_LAZY | RTLD_NODELETE);
#endif
}

} // namespace nuvra
