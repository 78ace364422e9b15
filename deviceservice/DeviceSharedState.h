// Owner of one board's shared state block: System V shared memory keyed by the
// board's device file, written by the service and read by client programs.
#pragma once

#include "NuvraBoardProtocol.h"

#include <sys/types.h>

class DeviceSharedState {
public:
    // Creates a new block keyed by ftok(keyFile, 0), readable by everyone and
    // writable by the service alone, attaches it and writes the creation
    // defaults. A segment left at that key by anyone else is removed first.
    // block() is null when any step failed; keyInUse() tells that the key
    // belongs to another block of this process, which is never touched.
    explicit DeviceSharedState(const char* keyFile);
    ~DeviceSharedState();
    DeviceSharedState(const DeviceSharedState&) = delete;
    DeviceSharedState& operator=(const DeviceSharedState&) = delete;

    nuvra::DeviceStateBlock* block() const { return block_; }

    // Client commands write single settings bytes while the processing thread
    // and other processes read them: each byte is loaded and stored whole.
    static uint8_t load(const uint8_t& field) { return __atomic_load_n(&field, __ATOMIC_RELAXED); }
    static void store(uint8_t& field, uint8_t value) { __atomic_store_n(&field, value, __ATOMIC_RELAXED); }
    bool keyInUse() const { return keyInUse_; }

private:
    key_t key_ = -1;
    bool registered_ = false;
    bool keyInUse_ = false;
    int segment_ = -1;
    nuvra::DeviceStateBlock* block_ = nullptr;
};
