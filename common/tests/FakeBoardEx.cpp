// A stand-in for libnuvraboardex that exports only some of its names, two of
// them names the real library lacks. Every call is appended to a log that the
// test reads through fakeCallLog.
#include <cstdio>
#include <cstring>

#define FAKE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {
char callLog[4096];
// Stays as last set: fakeResetLog empties the log but does not put this back to 1.
unsigned char touchEnabledAnswer = 1;

void note(const char* format, int a = 0, int b = 0, int c = 0, int d = 0, int e = 0)
{
    size_t used = std::strlen(callLog);
    // Appends at the current end. The size passed is the room left, so a full log is cut but stays
    // terminated. Arguments the format does not use are ignored, which lets one signature serve
    // calls with none to five numbers.
    std::snprintf(callLog + used, sizeof callLog - used, format, a, b, c, d, e);
}
} // namespace

FAKE_EXPORT const char* fakeCallLog(void) { return callLog; }
FAKE_EXPORT void fakeResetLog(void) { callLog[0] = 0; }
FAKE_EXPORT void fakeSetTouchEnabledAnswer(unsigned char answer) { touchEnabledAnswer = answer; }

FAKE_EXPORT int nuvraAttach(void)
{
    note("attach\n");
    return 2;
}

FAKE_EXPORT void nuvraDetach(void) { note("detach\n"); }

// Answers from the settable value and leaves no line in the log, so a test sees this call only
// through its result.
FAKE_EXPORT unsigned char nuvraGetTouchEnabled(int) { return touchEnabledAnswer; }

FAKE_EXPORT int nuvraSetTouchDestination(int device, unsigned char destination)
{
    note("touchdest %d %d\n", device, destination);
    return 1;
}

FAKE_EXPORT int nuvraSetPointingDeviceDestination(int device, unsigned char pen, unsigned char slate,
                                                  unsigned char destination)
{
    // The unsigned char arguments widen to int on the way into note, which is why %d fits them.
    note("pendest %d %d %d %d\n", device, pen, slate, destination);
    return 1;
}

FAKE_EXPORT int nuvraSetPointingDeviceDestinationEx(int device, unsigned char pen, unsigned char slate,
                                                    unsigned char destination, unsigned char flag)
{
    note("pendestex %d %d %d %d %d\n", device, pen, slate, destination, flag);
    return 1;
}

FAKE_EXPORT void nuvraClearCallback(int device, void (*)(int, const unsigned char*, unsigned int, void*),
                                    void* user)
{
    // The user pointer is logged as 0 or 1, because its address would differ between runs.
    note("clearcallback %d %d\n", device, user != nullptr);
}

FAKE_EXPORT bool nuvraIsSomethingOnBoard(int) { return true; }

// Also leaves no log line. The port is written without a check, so the caller must pass a valid
// pointer.
FAKE_EXPORT int nuvraSerialGetConnected(int* port)
{
    *port = 7;
    return 1;
}
