/*
 * Decodes little-endian side blocks out of the raw bytes on each call and derives the count and
 * the orientation from them, with nothing cached.
 */
#include "SensorReport.h"

#include <algorithm>

namespace sensors {

namespace {

uint16_t le16(const uint8_t* p)
{
    return uint16_t(p[0] | p[1] << 8);
}

} // namespace

std::vector<int> SideBlock::countedIndices() const
{
    std::vector<int> out;
    for (uint16_t n : entries) {
        const int k = int(n) - int(first);
        // With count 10, the indices 2 to 7 pass. A number below first gives a negative index and
        // drops out.
        if (k >= 2 && k <= int(count) - 3)
            out.push_back(k);
    }
    return out;
}

SideBlock SensorReport::side(Side s) const
{
    const uint8_t* p = bytes.data() + size_t(s) * kSideSize;
    SideBlock b;
    b.kind = p[0];
    b.first = le16(p + 1);
    b.count = le16(p + 3);
    b.damaged = le16(p + 5);
    // 500 entries after the 7 header bytes fill the block exactly: 7 + 2 * 500 = 1007.
    const size_t n = std::min<size_t>(b.damaged, kMaxEntries);
    b.entries.reserve(n);
    for (size_t i = 0; i < n; ++i)
        b.entries.push_back(le16(p + 7 + 2 * i));
    return b;
}

int SensorReport::total() const
{
    int sum = 0;
    for (Side s : {Left, Right, Up, Down})
        sum += int(side(s).countedIndices().size());
    return sum;
}

bool SensorReport::landscape() const
{
    return side(Left).count < side(Up).count;
}

} // namespace sensors
