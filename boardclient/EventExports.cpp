// The signalling object under the plain names that programs bind; the
// functions themselves are the shared Event source.
#include "Event.h"

// Default visibility keeps these symbols in the library's dynamic table even when the build hides
// symbols by default.
#define EVENT_EXPORT extern "C" __attribute__((visibility("default")))

// The asm label sets the linker name, so programs find eventInit while the C++ identifier stays
// cEventInit and does not collide with the function from Event.h. The labels belong on these
// declarations, ahead of the definitions below.
EVENT_EXPORT int cEventInit(Event* e, const char* name) __asm__("eventInit");
EVENT_EXPORT void cEventLock(Event* e) __asm__("eventLock");
EVENT_EXPORT int cEventUnlock(Event* e) __asm__("eventUnlock");
EVENT_EXPORT uint32_t cEventWait(Event* e) __asm__("eventWait");
EVENT_EXPORT uint32_t cEventTimedWait(Event* e, unsigned int ms) __asm__("eventTimedWait");
EVENT_EXPORT int cEventClear(Event* e, uint32_t bits) __asm__("eventClear");
EVENT_EXPORT int cEventWaitAndReset(Event* e, uint32_t mask) __asm__("eventWaitAndReset");
EVENT_EXPORT int cEventSet(Event* e, uint32_t bits) __asm__("eventSet");
EVENT_EXPORT int cEventSetAndWait(Event* e, uint32_t bits) __asm__("eventSetAndWait");
EVENT_EXPORT uint32_t cEventGet(Event* e) __asm__("eventGet");

// Inside the wrappers the unprefixed name means the Event.h function, so the call goes to the
// shared source. Results pass through unchanged.
int cEventInit(Event* e, const char* name) { return eventInit(e, name); }
void cEventLock(Event* e) { eventLock(e); }
int cEventUnlock(Event* e) { return eventUnlock(e); }
uint32_t cEventWait(Event* e) { return eventWait(e); }
uint32_t cEventTimedWait(Event* e, unsigned int ms) { return eventTimedWait(e, ms); }
int cEventClear(Event* e, uint32_t bits) { return eventClear(e, bits); }
int cEventWaitAndReset(Event* e, uint32_t mask) { return eventWaitAndReset(e, mask); }
int cEventSet(Event* e, uint32_t bits) { return eventSet(e, bits); }
int cEventSetAndWait(Event* e, uint32_t bits) { return eventSetAndWait(e, bits); }
uint32_t cEventGet(Event* e) { return eventGet(e); }
