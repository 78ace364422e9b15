#include "DeviceSharedState.h"

#include "Log.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>
#include <sys/ipc.h>
#include <sys/shm.h>

using nuvra::DeviceStateBlock;

namespace {

// Owner read-write, everyone else read-only: clients attach with SHM_RDONLY.
constexpr int kBlockMode = 0644;
// A segment planted again at once after each removal is given up on.
constexpr int kCreateAttempts = 3;

// Keys of the blocks this process holds. Two device files can share a key
// (ftok keeps 16 bits of the inode); a key of ours is never removed.
std::mutex& keysMutex()
{
    static std::mutex mutex;
    return mutex;
}

std::set<key_t>& keysInUse()
{
    static std::set<key_t> keys;
    return keys;
}

} // namespace

DeviceSharedState::DeviceSharedState(const char* keyFile)
{
    const key_t key = ftok(keyFile, 0);
    if (key == -1) {
        hvlog(2, kLogDevice, "Failed to get key %s\n", keyFile);
        return;
    }
    {
        std::lock_guard<std::mutex> lock(keysMutex());
        if (!keysInUse().insert(key).second) {
            keyInUse_ = true;
            hvlog(1, kLogDevice, "Shared memory key 0x%x of %s is another board's\n", unsigned(key), keyFile);
            return;
        }
    }
    key_ = key;
    registered_ = true;

    for (int attempt = 0; attempt < kCreateAttempts && segment_ == -1; ++attempt) {
        segment_ = shmget(key, nuvra::kStateBlockSize, IPC_CREAT | IPC_EXCL | kBlockMode);
        if (segment_ != -1)
            break;
        if (errno != EEXIST) {
            hvlog(2, kLogDevice, "Failed to shmget %s: %s\n", keyFile, std::strerror(errno));
            return;
        }
        // Left by an earlier life, or planted: its owner, mode and contents are not ours to trust.
        const int old = shmget(key, 0, 0);
        if (old == -1)
            continue;   // gone meanwhile
        if (shmctl(old, IPC_RMID, nullptr) != 0) {
            hvlog(1, kLogDevice,
                  "Cannot remove the shared memory segment already at key 0x%x (%s): %s; the board has no shared "
                  "state block\n",
                  unsigned(key), keyFile, std::strerror(errno));
            return;
        }
        hvlog(1, kLogDevice, "Removed the shared memory segment already at key 0x%x (%s)\n", unsigned(key), keyFile);
    }
    if (segment_ == -1) {
        hvlog(2, kLogDevice, "Failed to shmget %s: the key is taken again after each removal\n", keyFile);
        return;
    }
    void* address = shmat(segment_, nullptr, 0);
    if (address == reinterpret_cast<void*>(-1)) {
        hvlog(2, kLogDevice, "Failed to shmat %s\n", keyFile);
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
}

DeviceSharedState::~DeviceSharedState()
{
    if (block_)
        shmdt(block_);
    if (segment_ != -1)
        shmctl(segment_, IPC_RMID, nullptr);
    if (registered_) {
        std::lock_guard<std::mutex> lock(keysMutex());
        keysInUse().erase(key_);
    }
}
