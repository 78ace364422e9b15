// Puts the 69 input reports of one sensor report together: chunks 0 to 13
// must come in order and say so, chunk 68 is marked last.
#pragma once

#include "SensorReport.h"

#include <cstddef>
#include <cstdint>

class SensorChunkAssembler {
public:
    enum Result { Ignored, Stored, Complete };

    static constexpr size_t kChunkData = 59;
    static constexpr unsigned kChunks = 69;

    // One input report as the read thread delivers it, report id first.
    Result add(const uint8_t* report, size_t length);

    unsigned chunkIndex() const { return chunkIndex_; }
    void restart() { chunkIndex_ = 0; }
    const sensors::SensorReport& report() const { return report_; }

private:
    sensors::SensorReport report_;
    unsigned chunkIndex_ = 0;
};
