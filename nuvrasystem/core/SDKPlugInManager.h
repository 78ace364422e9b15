// Loader of the voting SDK plug-ins: each trusted *.so of the plug-in folder
// is opened once per process, and one interface instance of the plug-in type
// stands behind every nvsdk_ export.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

extern std::string g_sdk_bundle_location;
extern bool g_sdk_initialized;
extern std::vector<void*> g_sdk_plugins;   // dlopen handles, in name order

class SDKPlugInManager {
public:
    static constexpr const char* kDefaultFolder = "/usr/lib/halvane/sdk-plugins";

    // Opens the plug-ins of the folder set by nvsdk_plugin_preinit (the
    // default folder when none was set); true when at least one was opened.
    static bool Initialize();
    // The interface instance, or null; read once per export call.
    static void* interfaceInstance();
    static void setInterfaceInstance(void* instance);

    // The folder's plug-in files that may be loaded, in name order; empty,
    // with a line on standard error, when the folder itself is refused.
    static std::vector<std::string> trustedPlugIns(const std::string& folder);
    // Absolute, owned by root, writable by nobody else, of the kind asked.
    static bool isTrusted(const std::string& path, bool directory, std::string* why = nullptr);
};

int32_t CreateInstance2(const unsigned char type[16], const unsigned char interface[16]);
