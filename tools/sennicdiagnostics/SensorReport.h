// The sensor report of a Sennic controller: four side blocks (left, right,
// up, down) of 1007 bytes, each a header and a list of damaged sensor
// numbers. Read only within the 4028 bytes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace sensors {

constexpr size_t kReportSize = 4028;
constexpr size_t kSideSize = 1007;
constexpr size_t kMaxEntries = 500;   // what a side block holds
enum Side { Left, Right, Up, Down };

struct SideBlock {
    uint8_t kind = 0;
    uint16_t first = 0;
    uint16_t count = 0;
    uint16_t damaged = 0;             // as the block says, possibly above 500
    std::vector<uint16_t> entries;    // the first min(damaged, 500) list entries

    // Sensor indices (number - first) of the entries that count: the two
    // first and two last sensors of a side never do.
    std::vector<int> countedIndices() const;
};

struct SensorReport {
    std::array<uint8_t, kReportSize> bytes{};

    SideBlock side(Side s) const;
    // Counted entries of the four sides (a number listed twice counts twice).
    int total() const;
    // Landscape when the left side has fewer sensors than the up side.
    bool landscape() const;
};

} // namespace sensors
