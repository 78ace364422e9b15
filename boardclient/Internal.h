// Shared by the library's sources; nothing here is exported.
#pragma once

#include "Event.h"
#include "NuvraBoardEx.h"

#include <cstdint>
#include <mutex>

extern Event EventThreadReady;

namespace boardex {

// The slot a device reference (slot index or instance) names, or -1.
int resolveDevice(int device);
bool slotOpen(int slot);
BoardSlot& slotAt(int slot);

// libraryMutex, once the state exists.
class LibraryGuard {
public:
    LibraryGuard();
    ~LibraryGuard();
    LibraryGuard(const LibraryGuard&) = delete;
    LibraryGuard& operator=(const LibraryGuard&) = delete;

private:
    bool locked_;
};
bool libraryInitialised();

// One frame (length byte and payload in a single write, bare bytes for a
// network hub), then, for a local device with an ack socket, the wait for
// its acknowledgement. Returns the bytes written or -1; *acked receives
// whether the acknowledgement came and *ackValue its number.
int writeFrame(int slot, const uint8_t* bytes, int length, bool* acked, int32_t* ackValue);

// A random number from a generator of the library's own, so that the host
// program's rand() sequence is left alone.
unsigned int libraryRandom();

int64_t monotonicMs();

// Guards the callback and channel tables against the callback thread, which
// never takes libraryMutex. Taken after libraryMutex, never before it.
std::mutex& tableMutex();

// Ends the reader thread, wherever it is, and waits for it.
void stopReader();
// Ends the callback thread and waits for it (on the callback thread itself,
// only asks it to end).
void stopCallbackThread();
// A closing slot: its queued packets are freed, its open channels get no
// more packets, and packets already taken off the queue are not delivered.
// Call with tableMutex held.
void forgetSlot(int slot);
bool onPnpThread();
void stopPnpThread();

} // namespace boardex

