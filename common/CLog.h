// Optional binding of the logging library libnuvralog, loaded by file name at
// run time. Without the library, or with a name missing, the operations that
// need it do nothing: logging never changes the caller's behaviour.
#pragma once

#include <cstdint>

class CLog {
public:
    static constexpr const char* kLibraryFile = "libnuvralog.so";

    enum LOG_LEVEL { LOG_LEVEL_NORMAL = 2 };   // the only level the suite writes

    using CreateAFn = int32_t (*)(const char* directory, const char* name, int options, int level);
    using CreateWFn = int32_t (*)(const wchar_t* directory, const wchar_t* name, int options, int level);
    using LogTextAFn = void (*)(int32_t log, const char* text, int level);
    using LogTextWFn = void (*)(int32_t log, const wchar_t* text, int level);
    using LogBinaryFn = void (*)(int32_t log, const void* bytes, int length, int level);
    using CloseFn = void (*)(int32_t log);
    using IsOpenFn = int (*)(int32_t log);
    using SetLevelFn = void (*)(int32_t log, int level);
    using SetMaximumSizeFn = void (*)(int32_t log, int bytes);

    CLog() = default;
    CLog(const CLog&) = delete;
    CLog& operator=(const CLog&) = delete;

    // Loads the library once (the loader searches for file as dlopen does)
    // and binds its nine names; a failed load leaves every pointer null.
    void Load(const char* file = kLibraryFile);
    // Opens the log the way the suite uses it: three zero arguments and the
    // level, then the level again on the new log. False without a log.
    bool create(LOG_LEVEL level = LOG_LEVEL_NORMAL);

    int32_t logHandle() const { return log_; }

protected:
    void* library_ = nullptr;
    int32_t log_ = 0;
    CreateAFn log_createA = nullptr;
    CreateWFn log_createW = nullptr;
    LogTextAFn log_logTextA = nullptr;
    LogTextWFn log_logTextW = nullptr;
    LogBinaryFn log_logBinary = nullptr;
    CloseFn log_close = nullptr;
    IsOpenFn log_isOpen = nullptr;
    SetLevelFn log_setLevel = nullptr;
    SetMaximumSizeFn log_setMaximumSize = nullptr;
};
