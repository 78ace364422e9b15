/*
 * Lets threads signal each other through bits in a mutex-guarded word. eventWait() and a
 * successful eventTimedWait() return with the mutex held, so the caller must finish with
 * eventClear() or eventUnlock(); eventSet() and eventGet() lock and unlock by themselves.
 */
#include "Event.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/time.h>
#include <unistd.h>

int eventInit(Event* e, const char* name)
{
    std::snprintf(e->name, sizeof e->name, "%s", name ? name : "Event");
    pthread_condattr_t ca;
    pthread_condattr_init(&ca);
    pthread_condattr_setpshared(&ca, PTHREAD_PROCESS_PRIVATE);
    pthread_cond_init(&e->condition, &ca);
    pthread_condattr_destroy(&ca);

    pthread_mutexattr_t ma;
    pthread_mutexattr_init(&ma);
    // With this type a second lock by the same thread returns an error, which eventLock() prints,
    // instead of hanging.
    pthread_mutexattr_settype(&ma, PTHREAD_MUTEX_ERRORCHECK);
    int rc = pthread_mutex_init(&e->mutex, &ma);
    pthread_mutexattr_destroy(&ma);
    e->flags = 0;
    return rc;
}

void eventLock(Event* e)
{
    int rc = pthread_mutex_lock(&e->mutex);
    if (rc != 0) {
        std::printf("ERROR LOCKING MUTEX %s\n", e->name);
        std::printf("%s\n", std::strerror(rc));
    }
}

int eventUnlock(Event* e)
{
    int rc = pthread_mutex_unlock(&e->mutex);
    if (rc != 0 && errno != ETIMEDOUT) {
        std::printf("ERROR UNLOCKING MUTEX %s\n", e->name);
        std::printf("Error unlocking: %s\n", std::strerror(rc));
    }
    return 0;
}

uint32_t eventWait(Event* e)
{
    eventLock(e);
    while (e->flags == 0)
        pthread_cond_wait(&e->condition, &e->mutex);
    return e->flags;
}

uint32_t eventTimedWait(Event* e, unsigned int ms)
{
    eventLock(e);
    if (e->flags != 0)
        return e->flags;

    struct timeval now;
    gettimeofday(&now, nullptr);
    // The wait takes an absolute time whose nanoseconds must stay below one second. At 900000
    // microseconds with ms = 1250 the sum is 1150000000, so one second is carried and 150000000
    // remain.
    long long nanoseconds = (long long)now.tv_usec * 1000 + (long long)(ms % 1000) * 1000000;
    struct timespec deadline;
    deadline.tv_sec = now.tv_sec + ms / 1000 + nanoseconds / 1000000000;
    deadline.tv_nsec = nanoseconds % 1000000000;

    while (e->flags == 0) {
        if (pthread_cond_timedwait(&e->condition, &e->mutex, &deadline) == ETIMEDOUT)
            break;
    }
    if (e->flags != 0)
        return e->flags;
    eventUnlock(e);
    return 0;
}

int eventClear(Event* e, uint32_t bits)
{
    e->flags &= ~bits;
    return eventUnlock(e);
}

int eventWaitAndReset(Event* e, uint32_t mask)
{
    for (;;) {
        uint32_t got = eventWait(e);
        if (got & mask)
            return eventClear(e, mask);
        // The other bits stay set, so eventWait() would return at once; releasing the mutex and
        // sleeping gives their consumer time to clear them.
        std::printf("%s Event was set, but not on this mask\n", e->name);
        eventUnlock(e);
        usleep(250000);
    }
}

int eventSet(Event* e, uint32_t bits)
{
    eventLock(e);
    e->flags |= bits;
    pthread_cond_signal(&e->condition);
    return eventUnlock(e);
}

int eventSetAndWait(Event* e, uint32_t bits)
{
    // Returns only after another thread has cleared all the given bits; there is no time-out.
    eventSet(e, bits);
    // The word is polled without the lock; the atomic read keeps that well defined.
    while (__atomic_load_n(&e->flags, __ATOMIC_ACQUIRE) & bits)
        usleep(250000);
    return 0;
}

uint32_t eventGet(Event* e)
{
    eventLock(e);
    uint32_t value = e->flags;
    eventUnlock(e);
    return value;
}
