// A stand-in for libnuvraboardex that exports every name the binding looks
// up, including those the real library lacks. Each call notes its name and
// arguments; each result is a value no default has.
#include <cstdint>
#include <cstdio>
#include <cstring>

#define FAKE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {
// Static storage starts zeroed, so the log is an empty string before the first call. There is no
// lock: calls must not come from several threads at once.
char callLog[8192];

// A template rather than fixed int parameters, so that strings and pointers can be logged as well
// as numbers. The arguments reach snprintf with their own types, so each format has to match them
// exactly.
template <typename... A>
void note(const char* format, A... args)
{
    size_t used = std::strlen(callLog);
    // Writes over the old terminator and passes only the room left. Once the 8192 bytes are full,
    // further text is dropped and the string still ends in a zero.
    std::snprintf(callLog + used, sizeof callLog - used, format, args...);
}

using Callback = void (*)(int, const unsigned char*, unsigned int, void*);
using PnpCallback = void (*)(void*);
} // namespace

// Hands out the live buffer, not a copy: text read earlier changes with the next call or reset, so
// a test that compares before and after must copy it.
FAKE_EXPORT const char* fakeCallLog(void) { return callLog; }
// Ending the string at its first byte is enough, because note finds its place with strlen.
FAKE_EXPORT void fakeResetLog(void) { callLog[0] = 0; }

FAKE_EXPORT int nuvraAttach(void) { note("Attach\n"); return 5; }
FAKE_EXPORT void nuvraDetach(void) { note("Detach\n"); }
FAKE_EXPORT int nuvraInterface(void) { note("Interface\n"); return 9; }
// The function is logged only as present or absent, but the user pointer in full, so a test can
// check that the very pointer it gave came through. Nothing is stored and the callback is never
// called.
FAKE_EXPORT void nuvraSetCallback(int d, Callback f, void* u) { note("SetCallback %d %d %p\n", d, f != nullptr, u); }
FAKE_EXPORT void nuvraClearCallback(int d, Callback f, void* u) { note("ClearCallback %d %d %p\n", d, f != nullptr, u); }
FAKE_EXPORT void nuvraSetPnpCallback(PnpCallback f, void* u) { note("SetPnpCallback %d %p\n", f != nullptr, u); }
FAKE_EXPORT int nuvraSendCommand(int d, const char* t) { note("SendCommand %d %s\n", d, t); return 4; }
// Reads the first byte even when n is 0, so the buffer must hold at least one. Returning n makes
// the result follow the argument: a 5-byte packet gives 5.
FAKE_EXPORT int nuvraWritePacket(int d, const unsigned char* b, int n) { note("WritePacket %d %02x %d\n", d, b[0], n); return n; }
FAKE_EXPORT int nuvraSetXferMask(int d, unsigned char m) { note("SetXferMask %d %d\n", d, m); return 1; }
FAKE_EXPORT int nuvraGetDeviceCount(void) { note("GetDeviceCount\n"); return 3; }
// Reads the first int of the caller's record, so that field must be set before the call. The
// record itself is left unchanged.
FAKE_EXPORT bool nuvraEnumDeviceInfo(int i, void* r) { note("EnumDeviceInfo %d %d\n", i, *static_cast<int*>(r)); return true; }
FAKE_EXPORT int nuvraSetPointingDeviceDestination(int d, unsigned char p, unsigned char s, unsigned char t)
{ note("SetPointingDeviceDestination %d %d %d %d\n", d, p, s, t); return 1; }
FAKE_EXPORT int nuvraSetPointingDeviceDestinationEx(int d, unsigned char p, unsigned char s, unsigned char t, unsigned char f)
{ note("SetPointingDeviceDestinationEx %d %d %d %d %d\n", d, p, s, t, f); return 1; }
// The result differs from the 3 of nuvraGetTouchDestination, so a binding that mixed up the two
// getters would show.
FAKE_EXPORT unsigned char nuvraGetPointingDeviceDestination(int d, unsigned char p, unsigned char s)
{ note("GetPointingDeviceDestination %d %d %d\n", d, p, s); return 2; }
FAKE_EXPORT int nuvraSetTouchDestination(int d, unsigned char t) { note("SetTouchDestination %d %d\n", d, t); return 1; }
FAKE_EXPORT int nuvraSetTouchDestinationEx(int d, unsigned char t, unsigned char f) { note("SetTouchDestinationEx %d %d %d\n", d, t, f); return 1; }
FAKE_EXPORT unsigned char nuvraGetTouchDestination(int d) { note("GetTouchDestination %d\n", d); return 3; }
FAKE_EXPORT int nuvraSetTouchEnabled(int d, unsigned char e) { note("SetTouchEnabled %d %d\n", d, e); return 1; }
FAKE_EXPORT unsigned char nuvraGetTouchEnabled(int d) { note("GetTouchEnabled %d\n", d); return 0; }
FAKE_EXPORT int nuvraSetTouchSystemRedirectionEnabled(int d, unsigned char e) { note("SetTouchSystemRedirectionEnabled %d %d\n", d, e); return 1; }
FAKE_EXPORT unsigned char nuvraGetTouchSystemRedirectionEnabled(int d) { note("GetTouchSystemRedirectionEnabled %d\n", d); return 0; }
FAKE_EXPORT int nuvraSetLATEDetection(int d, unsigned char v) { note("SetLATEDetection %d %d\n", d, v); return 1; }
FAKE_EXPORT unsigned char nuvraGetLATEDetection(int d) { note("GetLATEDetection %d\n", d); return 4; }
FAKE_EXPORT bool nuvraIsSomethingOnBoard(int d) { note("IsSomethingOnBoard %d\n", d); return true; }
FAKE_EXPORT int nuvraSetTwoFingerScroll(int d, unsigned char o) { note("SetTwoFingerScroll %d %d\n", d, o); return 1; }
// The channel number 11 is fixed. No channel state is kept, so closing or reading accepts any
// number and just logs it.
FAKE_EXPORT int nuvraOpenSynchronousChannel(int d, Callback f, void* u) { note("OpenSynchronousChannel %d %d %p\n", d, f != nullptr, u); return 11; }
FAKE_EXPORT void nuvraCloseSynchronousChannel(int d, int c) { note("CloseSynchronousChannel %d %d\n", d, c); }
// Only the first byte of the buffer is written, whatever n says, and the call returns at once: the
// time-out is logged, not waited for.
FAKE_EXPORT int nuvraReadSynchronousPacket(int d, int c, unsigned char* b, int n, int ms)
{ note("ReadSynchronousPacket %d %d %d %d\n", d, c, n, ms); b[0] = 0x53; return 1; }
FAKE_EXPORT bool nuvraSetCalibrationMode(int d, unsigned char m) { note("SetCalibrationMode %d %d\n", d, m); return true; }
FAKE_EXPORT void nuvraSetCalibrationData(int d, const unsigned char* b) { note("SetCalibrationData %d %02x\n", d, b[0]); }
// The last argument is untyped here and only its first byte is logged, which shows that the
// caller's data arrived without fixing its layout.
FAKE_EXPORT void nuvraSetCalibrationDataEx(int d, unsigned char c, unsigned char r, const void* g)
{ note("SetCalibrationDataEx %d %d %d %02x\n", d, c, r, *static_cast<const unsigned char*>(g)); }
FAKE_EXPORT void nuvraSetWirelessCalibrationData(int d, void* b) { note("SetWirelessCalibrationData %d %02x\n", d, *static_cast<unsigned char*>(b)); }
// Two different values, so swapped x and y pointers would be noticed.
FAKE_EXPORT void nuvraGetCalibrationPoints(int d, int* x, int* y) { note("GetCalibrationPoints %d\n", d); *x = 640; *y = 480; }
// Four different numbers in parameter order show whether each part lands in its own variable. The
// first two are single bytes and the last two 32 bits wide, so the pointer types must match.
FAKE_EXPORT void nuvraLibraryVersionNumber(unsigned char* a, unsigned char* b, uint32_t* c, uint32_t* e)
{ note("LibraryVersionNumber\n"); *a = 7; *b = 8; *c = 9; *e = 10; }
// Only logs. It takes no real lock, so unbalanced calls do not block, and the order in the log is
// what a test can check.
FAKE_EXPORT void nuvraLock(void) { note("Lock\n"); }
FAKE_EXPORT void nuvraUnlock(void) { note("Unlock\n"); }
FAKE_EXPORT int nuvraSerialConnect(int p) { note("SerialConnect %d\n", p); return 1; }
FAKE_EXPORT int nuvraSerialDisconnect(void) { note("SerialDisconnect\n"); return 1; }
FAKE_EXPORT int nuvraSerialGetConnected(int* p) { note("SerialGetConnected\n"); *p = 4; return 1; }
FAKE_EXPORT void nuvraSerialSetStartupMode(int m) { note("SerialSetStartupMode %d\n", m); }
FAKE_EXPORT int nuvraSerialGetStartupMode(void) { note("SerialGetStartupMode\n"); return 2; }
FAKE_EXPORT int nuvraSetDoubleClickDistance(int d, uint16_t p) { note("SetDoubleClickDistance %d %d\n", d, p); return 1; }
// The mask is printed in hexadecimal without a prefix, so 255 appears as ff.
FAKE_EXPORT int nuvraSetDriverDebugMode(int d, unsigned char l, uint32_t m) { note("SetDriverDebugMode %d %d %x\n", d, l, m); return 1; }
FAKE_EXPORT void nuvraEcho(int d, unsigned char n, const unsigned char* b) { note("Echo %d %d %02x\n", d, n, b[0]); }
FAKE_EXPORT void nuvraInject(int d, unsigned char n, const unsigned char* b) { note("Inject %d %d %02x\n", d, n, b[0]); }
FAKE_EXPORT void nuvraSendTouchPacketToSystem(int d, unsigned char n, const unsigned char* b) { note("SendTouchPacketToSystem %d %d %02x\n", d, n, b[0]); }
FAKE_EXPORT void nuvraReverseButtons(int d, unsigned char r) { note("ReverseButtons %d %d\n", d, r); }
// Present, but the binding must never use them.
FAKE_EXPORT unsigned char nuvraGetHIDCoordinateReportMode(int d) { note("GetHIDCoordinateReportMode %d\n", d); return 6; }
// Logged like the others, so that a call made by mistake leaves a trace a test can look for.
FAKE_EXPORT void nuvraSetHIDCoordinateReportMode(int d, unsigned char m) { note("SetHIDCoordinateReportMode %d %d\n", d, m); }
