/*
 * Prints printf-style debug text to standard output while a flag is on, and flushes it right away.
 */
#include "printDebug.h"

#include <cstdarg>
#include <cstdio>

bool PRINT_DEBUG = false;

void printDebug(const char* format, ...)
{
    if (!PRINT_DEBUG)
        return;
    char text[1025];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    std::fputs(text, stdout);
    std::fflush(stdout);
}
