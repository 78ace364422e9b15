// Diagnostic output of the device service: standard error, "Halvane: " prefix,
// gated by the debug level (print when it is >= the message's level) and by
// the debug mask (print when the message's category bit is set).
#pragma once

#include <cstdarg>

// Message categories of the debug mask.
enum LogCategory : int {
    kLogAny = 0,            // not gated by the mask
    kLogDevice = 0x01,      // arrival and removal, socket servers, shared memory
    kLogCalibration = 0x02, // calibration, port and pipe set-up, touch settings
    kLogClose = 0x04,       // device closing
    kLogPower = 0x08,       // power notifications
    kLogPacket = 0x10,      // packet-level tracing (off by default)
    kLogClient = 0x20,      // client traffic and service commands
    kLogThread = 0x40,      // threads, read loops, private clients, keep-alive
};

constexpr int kDefaultDebugLevel = 1;
constexpr int kDefaultDebugMask = 111;
constexpr int kRawDumpLevel = 6;   // raw dumps print at this level whatever the mask

// The level and mask, read together.
struct DebugMode {
    int level;
    int mask;
};

// Sets level and mask in one step: no thread ever sees one without the other.
void SetDebugMode(int level, int mask);
DebugMode CurrentDebugMode();


bool logEnabled(int level, int category);

// "Halvane: " + the formatted text, when level and category pass the gate.
void hvlog(int level, int category, const char* format, ...) __attribute__((format(printf, 3, 4)));
// The formatted text without prefix, under the same gate.
void hvlogRaw(int level, int category, const char* format, ...) __attribute__((format(printf, 3, 4)));
