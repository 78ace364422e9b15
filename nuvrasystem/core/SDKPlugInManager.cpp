/*
 * Finds, checks and opens the SDK plug-ins, then obtains one interface object from them and
 * publishes it for the exports. The expected order is nvsdk_plugin_preinit to set the folder,
 * nvsdk_plugin_init to load and initialise, and nvsdk_plugin_release at the end. Init goes through
 * CreateInstance2, which calls Initialize and asks the opened plug-ins in turn. Folder, flag and
 * handles are shared under a mutex, while the instance is an atomic pointer.
 */
#include "SDKPlugInManager.h"

#include "NuvraSDK.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

extern "C" {
const unsigned char INUVRAsdkLibraryTypeID[16] = {NUVRASDK_LIBRARY_TYPE_ID};
const unsigned char INUVRAsdkLibraryID[16] = {NUVRASDK_LIBRARY_ID};
const unsigned char INUVRAsdkFactoryID[16] = {NUVRASDK_FACTORY_ID};
}

std::string g_sdk_bundle_location;
bool g_sdk_initialized = false;
std::vector<void*> g_sdk_plugins;

namespace {
// Guards the loader's globals; the exports read only the instance.
std::mutex g_loaderMutex;
// The release store and acquire load on this pointer let a thread that sees an instance also see
// the writes made before it was published.
std::atomic<void*> g_instance{nullptr};

// An instance begins with a pointer to its function table, so the object's address is read as a
// pointer to that pointer.
NuvraSDKInterface* table(void* instance)
{
    return *static_cast<NuvraSDKInterface**>(instance);
}

// Reports only the first fault found, in the order kind, owner, mode, and leaves why untouched
// when there is none.
bool trustedStat(const struct stat& st, bool directory, std::string* why)
{
    const char* fault = nullptr;
    if (directory ? !S_ISDIR(st.st_mode) : !S_ISREG(st.st_mode))
        fault = directory ? "not a folder" : "not a regular file";
    else if (st.st_uid != 0)
        fault = "not owned by root";
    else if (st.st_mode & (S_IWGRP | S_IWOTH))
        fault = "writable by group or others";
    if (fault && why)
        *why = fault;
    return !fault;
}

// Opens the file without following a link, checks what was opened and loads
// that very file, so nothing can be swapped in between check and load.
void* openTrusted(const std::string& path)
{
    // O_NOFOLLOW makes the open fail when the last path component is a symbolic link.
    const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    struct stat st;
    std::string why;
    void* handle = nullptr;
    if (fstat(fd, &st) == 0 && trustedStat(st, false, &why)) {
        // dlopen takes a path, not a descriptor, so the open file is named through /proc:
        // descriptor 7 becomes /proc/self/fd/7. The descriptor must stay open until dlopen
        // returns.
        const std::string byFd = "/proc/self/fd/" + std::to_string(fd);
        // RTLD_NOW makes an unresolved function fail here instead of at its first call; RTLD_LOCAL
        // keeps one plug-in's symbols from resolving those of the next.
        handle = dlopen(byFd.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!handle)
            std::fprintf(stderr, "SDK plug-in %s not loaded: %s\n", path.c_str(), dlerror());
    } else {
        std::fprintf(stderr, "SDK plug-in %s refused: %s\n", path.c_str(), why.c_str());
    }
    close(fd);
    return handle;
}
} // namespace

bool SDKPlugInManager::isTrusted(const std::string& path, bool directory, std::string* why)
{
    if (path.empty() || path[0] != '/') {
        if (why)
            *why = "not an absolute path";
        return false;
    }
    struct stat st;
    // A folder may be reached through a link, as stat follows it. For a file lstat describes the
    // link itself, which then fails the regular file test.
    if ((directory ? stat(path.c_str(), &st) : lstat(path.c_str(), &st)) != 0) {
        if (why)
            *why = std::strerror(errno);
        return false;
    }
    return trustedStat(st, directory, why);
}

std::vector<std::string> SDKPlugInManager::trustedPlugIns(const std::string& folder)
{
    std::vector<std::string> files;
    std::string why;
    if (!isTrusted(folder, true, &why)) {
        std::fprintf(stderr, "SDK plug-in folder %s refused: %s\n", folder.c_str(), why.c_str());
        return files;
    }
    DIR* dir = opendir(folder.c_str());
    if (!dir)
        return files;
    while (const dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        // The name must end in .so and have something before it: libvote.so passes, while .so and
        // libvote.so.1 do not.
        if (name.size() > 3 && name.compare(name.size() - 3, 3, ".so") == 0)
            files.push_back(name);
    }
    closedir(dir);
    // readdir gives no fixed order; sorting makes the load order, and with it the precedence in
    // CreateInstance2, repeatable.
    std::sort(files.begin(), files.end());
    std::vector<std::string> trusted;
    // back() needs a non-empty string, which holds because isTrusted has refused an empty path.
    const std::string base = folder.back() == '/' ? folder : folder + '/';
    for (const std::string& name : files) {
        if (isTrusted(base + name, false, &why))
            trusted.push_back(base + name);
        else
            std::fprintf(stderr, "SDK plug-in %s%s refused: %s\n", base.c_str(), name.c_str(), why.c_str());
    }
    return trusted;
}

// Success is remembered, so later calls return at once and a changed folder has no effect. When no
// plug-in was opened the flag stays false and the next call scans again.
bool SDKPlugInManager::Initialize()
{
    std::lock_guard<std::mutex> lock(g_loaderMutex);
    if (g_sdk_initialized)
        return true;
    const std::string folder = g_sdk_bundle_location.empty() ? kDefaultFolder : g_sdk_bundle_location;
    for (const std::string& path : trustedPlugIns(folder)) {
        void* handle = openTrusted(path);
        if (!handle)
            continue;
        if (!dlsym(handle, NUVRASDK_FACTORY_SYMBOL)) {
            std::fprintf(stderr, "SDK plug-in %s has no %s\n", path.c_str(), NUVRASDK_FACTORY_SYMBOL);
            dlclose(handle);
            continue;
        }
        g_sdk_plugins.push_back(handle);
    }
    g_sdk_initialized = !g_sdk_plugins.empty();
    return g_sdk_initialized;
}

void* SDKPlugInManager::interfaceInstance()
{
    return g_instance.load(std::memory_order_acquire);
}

void SDKPlugInManager::setInterfaceInstance(void* instance)
{
    g_instance.store(instance, std::memory_order_release);
}

int32_t CreateInstance2(const unsigned char type[16], const unsigned char interface[16])
{
    if (!SDKPlugInManager::Initialize()) {
        std::printf("g_sdk_initialized is FALSE !!!\n");
        std::fflush(stdout);
    }
    void* first = nullptr;
    {
        // Initialize has released this mutex by now. It is not recursive, so calling Initialize
        // inside this block, or from a factory, would deadlock.
        std::lock_guard<std::mutex> lock(g_loaderMutex);
        for (void* handle : g_sdk_plugins) {
            auto factory = reinterpret_cast<NuvraSDKPlugInFactoryFunction>(dlsym(handle, NUVRASDK_FACTORY_SYMBOL));
            // The first plug-in that returns an object for the type wins; later ones are not
            // asked.
            if (factory && (first = factory(type)))
                break;
        }
    }
    if (!first) {
        SDKPlugInManager::setInterfaceInstance(nullptr);
        return int32_t(0x80000008u);
    }
    NuvraSDKUUIDBytes iid;
    std::memcpy(iid.bytes, interface, sizeof iid.bytes);
    void* instance = nullptr;
    if (table(first)->QueryInterface(first, iid, &instance) != 0)
        instance = nullptr;   // a refused interface leaves nothing behind
    // Drops the reference the factory gave; the queried interface holds its own, so this must come
    // after QueryInterface.
    table(first)->Release(first);
    SDKPlugInManager::setInterfaceInstance(instance);
    // Zero is returned even when the interface was refused, so a caller has to look at
    // interfaceInstance as well.
    return 0;
}

extern "C" int32_t nvsdk_plugin_preinit(const char* location)
{
    std::lock_guard<std::mutex> lock(g_loaderMutex);
    g_sdk_bundle_location = location ? location : "";
    return 0;
}

extern "C" int32_t nvsdk_plugin_init(void)
{
    int32_t result = CreateInstance2(INUVRAsdkLibraryTypeID, INUVRAsdkLibraryID);
    void* instance = SDKPlugInManager::interfaceInstance();
    if (instance) {
        // The table entry may be null, which counts as a failed initialisation.
        result = table(instance)->init ? table(instance)->init(instance) : -1;
    } else {
        std::printf("_nvsdk_class in plugin_init\n");
        result = int32_t(0xE00002F0u);
    }
    std::printf("RETURN CODE FROM nvsdk_plugin_init: 0x%x\n", unsigned(result));
    std::fflush(stdout);
    return result;
}

extern "C" int32_t nvsdk_plugin_release(void)
{
    void* instance = SDKPlugInManager::interfaceInstance();
    if (instance) {
        // Unpublished first, so later export calls read null, and a second release finds nothing
        // to do.
        SDKPlugInManager::setInterfaceInstance(nullptr);
        if (table(instance)->release)
            table(instance)->release(instance);
        table(instance)->Release(instance);
    }
    return 0;
}
