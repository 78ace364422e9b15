#pragma once

// Takes a timed mutex within a limit by repeated tries: a timed wait on the
// mutex itself (try_lock_for) is a call ThreadSanitizer does not follow.

#include <chrono>
#include <mutex>
#include <thread>

namespace nuvra {

inline bool lockWithin(std::unique_lock<std::timed_mutex>& lock, int limitMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    while (!lock.try_lock()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

} // namespace nuvra
