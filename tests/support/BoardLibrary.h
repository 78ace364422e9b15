// libnuvraboardex bound by name, as the programs bind it: loaded with dlopen
// from the given path and closed again with the object.
#pragma once

#include "NuvraBoardEx.h"

#include <dlfcn.h>

namespace nuvratest {

// Resolves the listed functions while the object is constructed, each into a typed pointer of the
// same name. The pointers and state() reach into the loaded library, so they are good only while
// this object lives. After a failed load each pointer is null, which loaded() reveals.
class BoardLibrary {
public:
    explicit BoardLibrary(const char* path) : handle_(dlopen(path, RTLD_NOW | RTLD_LOCAL)) {}
    ~BoardLibrary()
    {
        if (handle_)
            dlclose(handle_);
    }
    BoardLibrary(const BoardLibrary&) = delete;
    BoardLibrary& operator=(const BoardLibrary&) = delete;

    bool loaded() const { return handle_ != nullptr; }
    void* symbol(const char* name) const { return handle_ ? dlsym(handle_, name) : nullptr; }
    template <class F>
    F* bind(const char* name) const
    {
        return reinterpret_cast<F*>(symbol(name));
    }

private:
    // Has to stay declared before the bound pointers: members are initialised in declaration
    // order, and their initialisers read this handle through symbol().
    void* handle_;

public:
// Takes the pointer's type from the header's global declaration. decltype does not evaluate its
// operand, so the test needs no link to the library.
#define BIND(name) decltype(&::name) name = bind<decltype(::name)>(#name)
    BIND(nuvraAttach);
    BIND(nuvraDetach);
    BIND(nuvraLock);
    BIND(nuvraUnlock);
    BIND(nuvraSetTimeout);
    BIND(nuvraGetUniqueInstance);
    BIND(nuvraGetDeviceCount);
    BIND(nuvraSendCommand);
    BIND(nuvraWritePacket);
    BIND(nuvraWriteRaw);
    BIND(nuvraSetPointingDeviceDestination);
    BIND(nuvraGetPointingDeviceDestination);
    BIND(nuvraSetCalibrationMode);
    BIND(nuvraSetCalibrationData);
    BIND(nuvraSetCalibrationDataEx);
    BIND(nuvraGetCalibrationPoints);
    BIND(nuvraSetDriverDebugMode);
    BIND(nuvraSetTouchDestination);
    BIND(nuvraGetTouchDestination);
    BIND(nuvraSetTouchEnabled);
    BIND(nuvraGetTouchEnabled);
    BIND(nuvraSetTouchSystemRedirectionEnabled);
    BIND(nuvraGetTouchSystemRedirectionEnabled);
    BIND(nuvraInterface);
    BIND(nuvraLibraryVersionNumber);
    BIND(nuvraSetCallback);
    BIND(nuvraClearCallback);
    BIND(nuvraEnumDeviceInfo);
    BIND(INSTANCE_TO_ID);
#undef BIND
    // Refers to the library's own variable, not a copy. The library must be loaded and export that
    // name, because the result is dereferenced unchecked.
    NuvraBoardState& state() const { return *static_cast<NuvraBoardState*>(symbol("nuvraBoardState")); }
    int refcount() const { return *static_cast<int*>(symbol("refcount")); }
};

} // namespace nuvratest
