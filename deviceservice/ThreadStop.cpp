/*
 * Waits for a thread to end, but only for a limited time. JoinWithin repeats short timed joins,
 * calling wake before each one, until the thread ends or the monotonic deadline passes. After a
 * timeout the thread is detached, so its handle must not be joined again.
 */
#include "ThreadStop.h"

#include "Log.h"

#include <cerrno>
#include <cstring>
#include <ctime>

namespace {

timespec realtimeIn(long ms)
{
    timespec t;
    clock_gettime(CLOCK_REALTIME, &t);
    t.tv_sec += ms / 1000;
    t.tv_nsec += (ms % 1000) * 1000000;
    // The timed join rejects nanoseconds of a full second or more: 980000000 + 50000000 becomes
    // one second and 30000000.
    if (t.tv_nsec >= 1000000000) {
        t.tv_sec += 1;
        t.tv_nsec -= 1000000000;
    }
    return t;
}

long long monotonicNowMs()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (long long)t.tv_sec * 1000 + t.tv_nsec / 1000000;
}

} // namespace

bool JoinWithin(pthread_t thread, const char* what, const std::function<void()>& wake, int ms)
{
    // The bound is kept on the monotonic clock; each wait is a short one on
    // the real-time clock that pthread_timedjoin_np takes.
    const long long deadline = monotonicNowMs() + ms;
    for (;;) {
        if (wake)
            wake();
        const timespec slice = realtimeIn(50);
        const int rc = pthread_timedjoin_np(thread, nullptr, &slice);
        if (rc == 0)
            return true;
        if (rc != ETIMEDOUT) {
            hvlog(1, kLogAny, "%s cannot be joined: %s\n", what, std::strerror(rc));
            return false;
        }
        // Tested after the wait, so even a bound of 0 gets one try.
        if (monotonicNowMs() >= deadline)
            break;
    }
    pthread_detach(thread);
    hvlog(1, kLogAny, "%s did not end within %d s; going on without it\n", what, ms / 1000);
    return false;
}
