/*
 * Checks each input report's head and copies its data to the place given by the running chunk
 * index; a mismatch in the first 14 chunks, or no end mark by the 69th, starts again at 0.
 */
#include "SensorChunkAssembler.h"

#include <algorithm>
#include <cstring>

SensorChunkAssembler::Result SensorChunkAssembler::add(const uint8_t* report, size_t length)
{
    constexpr size_t kHeader = 5;
    if (!report || length < kHeader || report[0] != 4 || report[1] != 0x46 || report[3] != 0x11)
        return Ignored;
    const unsigned n = report[2] >> 4, m = report[2] & 0xF;
    const unsigned c = chunkIndex_;
    if (c < 14) {
        if (m != 0xF || n != c) {
            chunkIndex_ = 0;
            return Ignored;
        }
        if (c == 0 && (length <= kHeader || report[5] > 3)) {
            chunkIndex_ = 0;
            return Ignored;
        }
    }
    const size_t offset = size_t(c) * kChunkData;
    if (offset >= sensors::kReportSize) {
        chunkIndex_ = 0;
        return Ignored;
    }
    // The last chunk starts at 68 * 59 = 4012, so only 16 bytes of it fit. A short report copies
    // what it has.
    const size_t room = std::min(kChunkData, sensors::kReportSize - offset);
    std::memcpy(report_.bytes.data() + offset, report + kHeader, std::min(room, length - kHeader));
    ++chunkIndex_;
    if (m == 0xD && n == 12 && chunkIndex_ == kChunks) {
        chunkIndex_ = 0;
        return Complete;
    }
    return Stored;
}
