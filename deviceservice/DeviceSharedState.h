// Owner of one board's shared state block: System V shared memory keyed by the
// board's device file, read by client programs.
#pragma once

#include "NuvraBoardProtocol.h"

class DeviceSharedState {
public:
    // Gets or creates the block keyed by deviceFile, attaches it and writes
    // the creation defaults. block() is null when any step failed.
    explicit DeviceSharedState(const char* deviceFile);
    ~DeviceSharedState();
    DeviceSharedState(const DeviceSharedState&) = delete;
    DeviceSharedState& operator=(const DeviceSharedState&) = delete;

    nuvra::DeviceStateBlock* block() const { return block_; }

private:
    int segment_ = -1;
    nuvra::DeviceStateBlock* block_ = nullptr;
};
