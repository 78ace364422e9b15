#include "Log.h"

#include <cstdio>

int DEBUG_LEVEL = kDefaultDebugLevel;
int DEBUG_MASK = kDefaultDebugMask;

bool logEnabled(int level, int category)
{
    if (DEBUG_LEVEL < level)
        return false;
    return category == kLogAny || (DEBUG_MASK & category) != 0;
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
