// Sensor reports and their input reports as a controller sends them, for the tests.
#pragma once

#include "SennicControllerModel.h"
#include "SensorReport.h"

#include <cstdint>
#include <vector>

namespace sensortest {

// One 1007-byte side block; declared overrides the list's length in the header.
inline std::vector<uint8_t> side(uint16_t first, uint16_t count, const std::vector<uint16_t>& entries,
                                 int declared = -1)
{
    std::vector<uint8_t> b(sensors::kSideSize, 0);
    b[0] = 1;
    const uint16_t n = declared < 0 ? uint16_t(entries.size()) : uint16_t(declared);
    const uint16_t header[3] = {first, count, n};
    for (int i = 0; i < 3; ++i) {
        b[1 + 2 * i] = uint8_t(header[i]);
        b[2 + 2 * i] = uint8_t(header[i] >> 8);
    }
    for (size_t i = 0; i < entries.size() && i < sensors::kMaxEntries; ++i) {
        b[7 + 2 * i] = uint8_t(entries[i]);
        b[8 + 2 * i] = uint8_t(entries[i] >> 8);
    }
    return b;
}

inline std::vector<uint8_t> frame(const std::vector<uint8_t>& left, const std::vector<uint8_t>& right,
                                  const std::vector<uint8_t>& up, const std::vector<uint8_t>& down)
{
    std::vector<uint8_t> f;
    for (const auto* s : {&left, &right, &up, &down})
        f.insert(f.end(), s->begin(), s->end());
    return f;
}

// The 69 input reports of a frame, as the Sennic model sends them.
inline std::vector<std::vector<uint8_t>> chunks(const std::vector<uint8_t>& frame)
{
    return SennicControllerModel::sensorPackets(frame);
}

} // namespace sensortest
