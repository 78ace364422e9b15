// Takes a mutex within a time limit by retrying try_lock: the library's
// mutexes are held only for short steps, so the first try nearly always
// succeeds, and plain mutexes stay visible to the thread sanitizer (its
// runtime does not follow timed locks of the C library).
#pragma once

#include <chrono>
#include <mutex>
#include <thread>

namespace Nuvrasystem {

inline std::unique_lock<std::mutex> lockWithin(std::mutex& mutex, int limitMs)
{
    std::unique_lock<std::mutex> lock(mutex, std::try_to_lock);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    while (!lock && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        lock.try_lock();
    }
    return lock;
}

} // namespace Nuvrasystem
