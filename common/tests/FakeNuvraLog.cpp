// A logging library that exports three of the nine names and records every
// call, read by the test through fakeLogRecord. Programs log from several
// threads at once, as they do through the real library.
#include <cstdio>
#include <cstring>
#include <mutex>
#include <stdint.h>

#define FAKE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {
std::mutex recordLock;
char record[4096];

void note(const char* text)
{
    std::lock_guard<std::mutex> lock(recordLock);
    size_t used = std::strlen(record);
    std::snprintf(record + used, sizeof record - used, "%s", text);
}
} // namespace

FAKE_EXPORT const char* fakeLogRecord(void)
{
    std::lock_guard<std::mutex> lock(recordLock);
    return record;
}

FAKE_EXPORT int32_t log_createA(const char* directory, const char* name, int options, int level)
{
    char line[128];
    std::snprintf(line, sizeof line, "create %d %d %d %d\n", directory != nullptr, name != nullptr, options, level);
    note(line);
    return 42;
}

FAKE_EXPORT void log_setLevel(int32_t log, int level)
{
    char line[64];
    std::snprintf(line, sizeof line, "level %d %d\n", int(log), level);
    note(line);
}

FAKE_EXPORT void log_logTextA(int32_t log, const char* text, int level)
{
    char line[512];
    std::snprintf(line, sizeof line, "text %d %d [%s]\n", int(log), level, text);
    note(line);
}
