#include "DeviceSharedState.h"

#include "Log.h"

#include <cstdio>
#include <cstring>
#include <sys/ipc.h>
#include <sys/shm.h>

using nuvra::DeviceStateBlock;

DeviceSharedState::DeviceSharedState(const char* deviceFile)
{
    key_t key = ftok(deviceFile, 0);
    if (key == -1) {
        hvlog(2, kLogDevice, "Failed to get key %s\n", deviceFile);
        return;
    }
    segment_ = shmget(key, nuvra::kStateBlockSize, IPC_CREAT | 0666);
    if (segment_ == -1) {
        hvlog(2, kLogDevice, "Failed to shmget %s\n", deviceFile);
        return;
    }
    void* address = shmat(segment_, nullptr, 0);
    if (address == reinterpret_cast<void*>(-1)) {
        hvlog(2, kLogDevice, "Failed to shmat %s\n", deviceFile);
        return;
    }
    block_ = static_cast<DeviceStateBlock*>(address);

    // The version is written as a 16-bit 7, so offset 1 (pen 1) becomes 0.
    uint16_t version = nuvra::kStateBlockVersion;
    std::memcpy(&block_->version, &version, sizeof version);
    for (int pen = 1; pen < 4; ++pen)
        block_->penDestination[pen] = nuvra::kDestinationNone;
    std::memset(block_->slateDestination, 0, sizeof block_->slateDestination);
    std::snprintf(block_->driverVersion, sizeof block_->driverVersion, "%d.%d.%d",
                  nuvra::kDriverVersionMajor, nuvra::kDriverVersionMinor, nuvra::kDriverVersionPatch);
    block_->touchEnabled = 1;
    block_->systemRedirection = 1;
    hvlog(1, kLogDevice, "Successfully created shared memory segment at %s\n", deviceFile);
}

DeviceSharedState::~DeviceSharedState()
{
    if (block_)
        shmdt(block_);
    if (segment_ != -1)
        shmctl(segment_, IPC_RMID, nullptr);
}
