#include "CalibrationFile.h"

#include <cstdint>
#include <cstring>

namespace {
constexpr size_t kMinimumFileSize = 11;   // anything shorter is treated as no file
}

CalibrationFile ParseCalibrationFile(const unsigned char* data, size_t length)
{
    CalibrationFile file;
    if (!data || length < kMinimumFileSize) {
        file.kind = CalibrationFileKind::TooShort;
        return file;
    }
    if (std::memcmp(data, nuvra::kQuadsMagic, sizeof nuvra::kQuadsMagic) != 0) {
        // A whole-screen file of any other size is refused, and counts as a
        // failed load so that the board asks to be calibrated.
        if (length == nuvra::kCalibDataSize)
            file.kind = CalibrationFileKind::Whole336;
        else if (length == nuvra::kCalibDataSize32)
            file.kind = CalibrationFileKind::Whole168;
        return file;
    }
    const size_t columns = data[5], rows = data[6];
    const size_t count = columns * rows;
    if (count < 1 || count > static_cast<size_t>(nuvra::kMaxQuadRegions)
        || length != nuvra::kQuadsHeaderSize + count * nuvra::kQuadRegionSize)
        return file;
    file.kind = CalibrationFileKind::Grid;
    file.columns = static_cast<unsigned char>(columns);
    file.rows = static_cast<unsigned char>(rows);
    file.regionCount = count;
    file.regions = data + nuvra::kQuadsHeaderSize;
    return file;
}

void WidenCalib32(const unsigned char* block168, _CALIB_DATA* out)
{
    int64_t* values = nuvra::calibValues(*out);
    for (size_t i = 0; i < nuvra::kCalibDataSize32 / 4; ++i) {
        const unsigned char* b = block168 + 4 * i;
        const uint32_t u = uint32_t{b[0]} | uint32_t{b[1]} << 8 | uint32_t{b[2]} << 16 | uint32_t{b[3]} << 24;
        values[i] = static_cast<int32_t>(u);
    }
}
