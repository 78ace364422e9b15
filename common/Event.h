// Signalling object shared by the device service and the client library:
// a condition variable and an error-checking mutex over a 32-bit flag word.
// Thread loops use bit 1 for "work queued" and bit 2 for "stop".
#pragma once

#include <pthread.h>
#include <cstdint>

enum : uint32_t {
    kEventWork = 1,
    kEventStop = 2,
};

struct Event {
    pthread_cond_t condition;
    pthread_mutex_t mutex;   // guards flags
    uint32_t flags;
    char name[35];
};

int eventInit(Event* e, const char* name = nullptr);
void eventLock(Event* e);
int eventUnlock(Event* e);
// Returns the (non-zero) flag word with the mutex held.
uint32_t eventWait(Event* e);
// Returns the flag word with the mutex held, or 0 (mutex released) after the time-out.
uint32_t eventTimedWait(Event* e, unsigned int ms);
// Clears bits; the mutex must be held on entry and is released on return.
int eventClear(Event* e, uint32_t bits);
int eventWaitAndReset(Event* e, uint32_t mask);
int eventSet(Event* e, uint32_t bits);
int eventSetAndWait(Event* e, uint32_t bits);
uint32_t eventGet(Event* e);
