/*
 * Filters diagnostic messages by level and category and writes those that pass to standard error.
 * Level and mask share one atomic word, which SetDebugMode() replaces whole and logEnabled() loads
 * once per check. hvlog() and hvlogRaw() both end in emit() and differ in the prefix.
 */
#include "Log.h"

#include <atomic>
#include <cstdint>
#include <cstdio>

namespace {

// Level in the high half, mask in the low half: one load gives a matching pair.
constexpr uint64_t pack(int level, int mask)
{
    // The casts to 32 bits keep a negative mask from spreading its sign bits over the level.
    return uint64_t(uint32_t(level)) << 32 | uint32_t(mask);
}

std::atomic<uint64_t> g_debugMode{pack(kDefaultDebugLevel, kDefaultDebugMask)};

DebugMode unpack(uint64_t packed)
{
    return {int32_t(uint32_t(packed >> 32)), int32_t(uint32_t(packed))};
}

} // namespace

void SetDebugMode(int level, int mask)
{
    g_debugMode.store(pack(level, mask), std::memory_order_relaxed);
}

DebugMode CurrentDebugMode()
{
    return unpack(g_debugMode.load(std::memory_order_relaxed));
}

bool logEnabled(int level, int category)
{
    const DebugMode mode = CurrentDebugMode();
    if (mode.level < level)
        return false;
    return category == kLogAny || (mode.mask & category) != 0;
}

static void emit(bool prefix, const char* format, va_list args)
{
    // One write per message, so lines of different threads do not interleave.
    char buffer[2048];
    int n = 0;
    if (prefix)
        n = std::snprintf(buffer, sizeof buffer, "Halvane: ");
    int m = std::vsnprintf(buffer + n, sizeof buffer - n, format, args);
    if (m < 0)
        return;
    size_t total = n + m;
    // vsnprintf() returns the length before cutting, so an overlong message is limited to the 2047
    // characters really stored.
    if (total >= sizeof buffer)
        total = sizeof buffer - 1;
    std::fwrite(buffer, 1, total, stderr);
}

void hvlog(int level, int category, const char* format, ...)
{
    if (!logEnabled(level, category))
        return;
    va_list args;
    va_start(args, format);
    emit(true, format, args);
    va_end(args);
}

void hvlogRaw(int level, int category, const char* format, ...)
{
    if (!logEnabled(level, category))
        return;
    va_list args;
    va_start(args, format);
    emit(false, format, args);
    va_end(args);
}
