// The calibration program's command line.
#pragma once

#include <QStringList>

#include <cstdint>

struct CalibrationOptions {
    uint32_t instance = 0;   // 0: none given
    int points = 0;          // 0: none given
    bool touch = false;      // touch-layer calibration
};

// Reads the arguments after the program name: each is split at "--", "-" or
// "/", its second piece names the option (case-sensitive); "instance" (hex)
// and "points" (decimal) consume the next argument, a value that is no
// number counting as not given.
CalibrationOptions parseCommandLine(const QStringList& arguments);
