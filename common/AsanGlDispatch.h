#pragma once

// Under AddressSanitizer: Mesa's GL dispatch library stays loaded until the
// process ends. The names of its dispatch stubs, made when a GL context is
// first current, live in that library's own table; libGLX unloads it among
// the finalizers at exit, and a leak check that comes later would find them
// unreachable. Called before the QApplication; elsewhere it does nothing.

#if defined(__SANITIZE_ADDRESS__)
#include <dlfcn.h>
#endif

namespace nuvra {

inline void keepGlDispatchLoaded()
{
#if defined(__SANITIZE_ADDRESS__)
    dlopen("libglapi.so.0", RTLD_LAZY | RTLD_NODELETE);
#endif
}

} // namespace nuvra
