// Debug lines of the gesture translator: standard output, only with "-D".
#pragma once

extern bool PRINT_DEBUG;

// Formats like printf into at most 1024 characters; the callers put their own line ends.
void printDebug(const char* format, ...) __attribute__((format(printf, 1, 2)));
