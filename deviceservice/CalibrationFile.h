// Calibration files as the device service reads them: a whole-screen
// _CALIB_DATA (336 bytes, or the 168-byte 32-bit form) or a "QUADS" grid of
// _calibration_quad_region records: reading the file safely, then pure
// parsing over its bytes.
#pragma once

#include "NuvraBoardProtocol.h"

#include <cstddef>
#include <vector>

enum class CalibrationFileKind {
    Whole336,   // 42 little-endian signed 64-bit values
    Whole168,   // 42 little-endian signed 32-bit values
    Grid,       // "QUADS", columns, rows, then the regions
    TooShort,   // 10 bytes or fewer
    Corrupt,    // any other content
};

struct CalibrationFile {
    CalibrationFileKind kind = CalibrationFileKind::Corrupt;
    // Grid only: the size and the first of columns x rows 184-byte regions,
    // in index order (row x columns + column), pointing into the parsed bytes.
    unsigned char columns = 0;
    unsigned char rows = 0;
    size_t regionCount = 0;
    const unsigned char* regions = nullptr;
};

CalibrationFile ParseCalibrationFile(const unsigned char* data, size_t length);

// Widens the 168-byte form (42 little-endian signed 32-bit values) to a record.
void WidenCalib32(const unsigned char* block168, _CALIB_DATA* out);

// True when path names a regular file; a link, FIFO or anything else counts
// as no file.
bool CalibrationFilePresent(const char* path);

// Reads at most limit + 1 bytes of a calibration file. Never follows a link
// and never blocks on a FIFO or device: only a regular file is read. Returns
// 0, or the errno value of the failure (ENOENT for anything but a regular file).
int ReadCalibrationFile(const char* path, size_t limit, std::vector<unsigned char>* content);
