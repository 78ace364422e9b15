// The client library as programs see it: one virtual operation per library
// function, so that a program can be handed a binding or a stand-in.
#pragma once

#include "NuvraBoardEx.h"

// Holds no state and implements no operation. Since each one is pure virtual, a new function added
// here stops every concrete subclass from compiling until it is overridden there.
class AbstractHardwareWrapper {
public:
    // Virtual, so that an implementation can be deleted through a pointer to this class.
    virtual ~AbstractHardwareWrapper() = default;

    virtual int Attach() = 0;
    virtual void Detach() = 0;
    virtual int Interface() = 0;
    virtual void SetCallback(int device, PacketCallbackFn function, void* user) = 0;
    // Takes the same function and user pointer as SetCallback, so a caller has to keep both for as
    // long as it may want to clear them.
    virtual void ClearCallback(int device, PacketCallbackFn function, void* user) = 0;
    virtual void SetPnpCallback(PnpCallbackFn function, void* user) = 0;
    virtual void ClearPnpCallback(PnpCallbackFn function, void* user) = 0;
    virtual int SendCommand(int device, const char* text) = 0;
    virtual int WritePacket(int device, const void* bytes, int length) = 0;
    virtual void SetXferMask(int device, unsigned char mask) = 0;
    virtual int GetDeviceCount() = 0;
    // The caller provides the structure to be filled and must look at the result before reading
    // it.
    virtual bool EnumDeviceInfo(int index, _NUVRA_DEVICE_INFO* info) = 0;
    virtual void SetPointingDeviceDestination(int device, unsigned char pen, bool slate,
                                              unsigned char destination) = 0;
    // The Ex forms have names of their own instead of a default argument, so a subclass overrides
    // each separately.
    virtual void SetPointingDeviceDestinationEx(int device, unsigned char pen, bool slate,
                                                unsigned char destination, bool flag) = 0;
    virtual unsigned char GetPointingDeviceDestination(int device, unsigned char pen, bool slate) = 0;
    virtual void SetTouchDestination(int device, unsigned char destination) = 0;
    virtual void SetTouchDestinationEx(int device, unsigned char destination, bool flag) = 0;
    virtual unsigned char GetTouchDestination(int device) = 0;
    virtual void SetTouchEnabled(int device, bool enabled) = 0;
    virtual bool GetTouchEnabled(int device) = 0;
    virtual void SetTouchSystemRedirectionEnabled(int device, bool enabled) = 0;
    virtual bool GetTouchSystemRedirectionEnabled(int device) = 0;
    virtual void SetLATEDetection(int device, unsigned char value) = 0;
    virtual unsigned char GetLATEDetection(int device) = 0;
    virtual bool IsSomethingOnBoard(int device) = 0;
    virtual void SetTwoFingerScroll(int device, unsigned char on) = 0;
    // The channel number passed to the read and close calls below belongs together with the
    // device, so both have to be kept.
    virtual int OpenSynchronousChannel(int device, PacketCallbackFn function, void* user) = 0;
    virtual void CloseSynchronousChannel(int device, int channel) = 0;
    virtual int ReadSynchronousPacket(int device, int channel, void* buffer, int size,
                                      unsigned int milliseconds) = 0;
    virtual int SetCalibrationMode(int device, unsigned char mode) = 0;
    // The block is an untyped pointer without a length. The compiler cannot catch a wrong
    // structure, so the caller must match what the implementation expects.
    virtual void SetCalibrationData(int device, void* block) = 0;
    virtual void SetCalibrationDataEx(int device, unsigned char columns, unsigned char rows, void* regions) = 0;
    virtual void SetWirelessCalibrationData(int device, void* block) = 0;
    // Fills arrays through bare pointers with no count, so the caller has to know how much room is
    // needed.
    virtual void GetCalibrationPoints(int device, int* x, int* y) = 0;
    virtual unsigned char GetHIDCoordinateReportMode(int device) = 0;
    virtual void SetHIDCoordinateReportMode(int device, unsigned char mode) = 0;
    virtual void LibraryVersionNumber(unsigned char* major, unsigned char* minor, unsigned int* build,
                                      unsigned int* revision) = 0;
    // Nothing here releases the lock automatically; a caller that locks must reach Unlock on every
    // way out, early returns included.
    virtual void Lock() = 0;
    virtual void Unlock() = 0;
    virtual int SerialConnect(int port) = 0;
    virtual int SerialDisconnect() = 0;
    // The port comes back through the reference, separately from the returned status.
    virtual int SerialGetConnected(int& port) = 0;
    virtual void SerialSetStartupMode(int mode) = 0;
    virtual int SerialGetStartupMode() = 0;
    virtual void SetDoubleClickDistance(int device, unsigned short pixels) = 0;
    virtual void SetDriverDebugMode(int device, unsigned char level, unsigned int mask) = 0;
    // The length is a single byte, so one call carries at most 255 bytes. A longer count would be
    // cut silently in the conversion: 256 becomes 0. The two calls below have the same limit.
    virtual void Echo(int device, unsigned char length, const unsigned char* bytes) = 0;
    virtual void Inject(int device, unsigned char length, const unsigned char* bytes) = 0;
    virtual void SendTouchPacketToSystem(int device, unsigned char length, const unsigned char* packet) = 0;
    virtual void ReverseButtons(int device, bool reversed) = 0;
};
