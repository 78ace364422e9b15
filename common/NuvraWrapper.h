// Run-time binding of libnuvraboardex: the library is loaded by file name at
// the first Attach and each operation calls the exported function of the same
// name with the prefix "nuvra". An operation whose function the library does
// not export returns its fixed default and does nothing, so a program keeps
// working with a library that offers less.
#pragma once

#include "AbstractHardwareWrapper.h"

// Implements the hardware interface on top of a library opened at run time, holding its handle and
// one function pointer per operation. The object owns the handle from the first successful Attach
// until its destruction, and Detach does not release it. A null pointer means that the operation
// is not available, whether because nothing is loaded yet or because the name was not found.
// Defaults differ by operation: -1 for sending and for channels, 255 for most byte queries, 0 or
// false elsewhere, but true for the two touch-enabled queries. The two destination calls ending in
// Ex first try their plain forms before giving up.
class NuvraWrapper : public AbstractHardwareWrapper {
public:
    // A bare name without a slash makes dlopen search its usual places; a path with a slash is
    // opened directly.
    static constexpr const char* kLibraryFile = "libnuvraboardex.so";

    // The loader searches for libraryFile as dlopen does (RPATH, then the
    // system); tests pass a path of their own.
    explicit NuvraWrapper(const char* libraryFile = kLibraryFile);
    // Detaches and unloads, so callbacks and addresses obtained from the library must no longer be
    // in use.
    ~NuvraWrapper() override;
    // Two copies would hold the same handle from a single dlopen, and each destructor would close
    // it.
    NuvraWrapper(const NuvraWrapper&) = delete;
    // The loaded library, null while none is loaded.
    void* library() const { return library_; }
    NuvraWrapper& operator=(const NuvraWrapper&) = delete;

    // Whether the library file was loaded by an Attach.
    bool isLoaded() const { return library_ != nullptr; }

    // Returns 0 if the library cannot be loaded, after printing the reason to stderr; otherwise
    // the library's own result.
    int Attach() override;
    // Harmless before a successful Attach, as the pointer is then still null.
    void Detach() override;
    int Interface() override;
    void SetCallback(int device, PacketCallbackFn function, void* user) override;
    void ClearCallback(int device, PacketCallbackFn function, void* user) override;
    void SetPnpCallback(PnpCallbackFn function, void* user) override;
    // Needs the same function and user pair that was given to SetPnpCallback.
    void ClearPnpCallback(PnpCallbackFn function, void* user) override;
    int SendCommand(int device, const char* text) override;
    // Returns -1 when the library has no such function; other results are the library's own.
    int WritePacket(int device, const void* bytes, int length) override;
    void SetXferMask(int device, unsigned char mask) override;
    int GetDeviceCount() override;
    // The caller owns info; a false result from a missing function leaves it unwritten.
    bool EnumDeviceInfo(int index, _NUVRA_DEVICE_INFO* info) override;
    void SetPointingDeviceDestination(int device, unsigned char pen, bool slate,
                                      unsigned char destination) override;
    // The flag has effect only where the library exports the extended function.
    void SetPointingDeviceDestinationEx(int device, unsigned char pen, bool slate, unsigned char destination,
                                        bool flag) override;
    unsigned char GetPointingDeviceDestination(int device, unsigned char pen, bool slate) override;
    void SetTouchDestination(int device, unsigned char destination) override;
    void SetTouchDestinationEx(int device, unsigned char destination, bool flag) override;
    unsigned char GetTouchDestination(int device) override;
    void SetTouchEnabled(int device, bool enabled) override;
    // Also true while no library is loaded, so true alone does not prove that a board is present.
    bool GetTouchEnabled(int device) override;
    void SetTouchSystemRedirectionEnabled(int device, bool enabled) override;
    bool GetTouchSystemRedirectionEnabled(int device) override;
    void SetLATEDetection(int device, unsigned char value) override;
    unsigned char GetLATEDetection(int device) override;
    bool IsSomethingOnBoard(int device) override;
    void SetTwoFingerScroll(int device, unsigned char on) override;
    // A channel opened here is not tracked by the wrapper; the caller must close it with the same
    // device.
    int OpenSynchronousChannel(int device, PacketCallbackFn function, void* user) override;
    void CloseSynchronousChannel(int device, int channel) override;
    // Waits longer than INT_MAX milliseconds are shortened to INT_MAX, as the library takes a
    // signed number.
    int ReadSynchronousPacket(int device, int channel, void* buffer, int size,
                              unsigned int milliseconds) override;
    int SetCalibrationMode(int device, unsigned char mode) override;
    void SetCalibrationData(int device, void* block) override;
    // regions must point at _calibration_quad_region records, although the type here is void.
    void SetCalibrationDataEx(int device, unsigned char columns, unsigned char rows, void* regions) override;
    void SetWirelessCalibrationData(int device, void* block) override;
    void GetCalibrationPoints(int device, int* x, int* y) override;
    unsigned char GetHIDCoordinateReportMode(int device) override;
    void SetHIDCoordinateReportMode(int device, unsigned char mode) override;
    // Fills the four outputs only if the library has the function; there is no result to tell.
    void LibraryVersionNumber(unsigned char* major, unsigned char* minor, unsigned int* build,
                              unsigned int* revision) override;
    // Does nothing where the library lacks the function, so it cannot be relied on to protect the
    // program's own data.
    void Lock() override;
    void Unlock() override;
    int SerialConnect(int port) override;
    int SerialDisconnect() override;
    // port is written by the library only, and stays as it was when the function is missing.
    int SerialGetConnected(int& port) override;
    void SerialSetStartupMode(int mode) override;
    int SerialGetStartupMode() override;
    void SetDoubleClickDistance(int device, unsigned short pixels) override;
    void SetDriverDebugMode(int device, unsigned char level, unsigned int mask) override;
    void Echo(int device, unsigned char length, const unsigned char* bytes) override;
    void Inject(int device, unsigned char length, const unsigned char* bytes) override;
    void SendTouchPacketToSystem(int device, unsigned char length, const unsigned char* packet) override;
    void ReverseButtons(int device, bool reversed) override;

private:
    // Names this library does not export; other builds of it may.
    using SetPointingDeviceDestinationExFn = int (*)(int, unsigned char, unsigned char, unsigned char,
                                                     unsigned char);
    using SetTouchDestinationExFn = int (*)(int, unsigned char, unsigned char);
    using SetLATEDetectionFn = int (*)(int, unsigned char);
    using GetLATEDetectionFn = unsigned char (*)(int);
    using IsSomethingOnBoardFn = bool (*)(int);
    using SetWirelessCalibrationDataFn = void (*)(int, void*);
    using GetHIDCoordinateReportModeFn = unsigned char (*)(int);
    using SetHIDCoordinateReportModeFn = void (*)(int, unsigned char);
    using SerialConnectFn = int (*)(int);
    using SerialDisconnectFn = int (*)(void);
    using SerialGetConnectedFn = int (*)(int*);
    using SerialSetStartupModeFn = void (*)(int);
    using SerialGetStartupModeFn = int (*)(void);
    using BytesFn = void (*)(int, unsigned char, const unsigned char*);
    using ReverseButtonsFn = void (*)(int, unsigned char);

    // Must run only with library_ set, and only once per load, because other threads may be
    // calling through the pointers later.
    void bindAll();
    // Forgets the handle and pointers without closing anything; the destructor calls it after
    // dlclose.
    void clear();

    // Not a copy: a name taken from a temporary string would dangle before Attach reads it.
    const char* libraryFile_;
    // Set before bindAll runs and null again only in the destructor. It doubles as the mark that
    // binding has been done.
    void* library_ = nullptr;
    // One pointer per operation, in operation order; ClearPnpCallback uses
    // clearCallback_.
    decltype(&nuvraAttach) attach_ = nullptr;
    // decltype takes the type from the declared function without using the function itself, so the
    // program need not link against the library, and a changed declaration changes the pointer
    // type too.
    decltype(&nuvraDetach) detach_ = nullptr;
    decltype(&nuvraInterface) interface_ = nullptr;
    decltype(&nuvraSetCallback) setCallback_ = nullptr;
    // Serves both kinds of callback, so without this export neither packet nor plug-and-play
    // callbacks can be removed.
    decltype(&nuvraClearCallback) clearCallback_ = nullptr;
    decltype(&nuvraSetPnpCallback) setPnpCallback_ = nullptr;
    decltype(&nuvraSendCommand) sendCommand_ = nullptr;
    decltype(&nuvraWritePacket) writePacket_ = nullptr;
    decltype(&nuvraSetXferMask) setXferMask_ = nullptr;
    decltype(&nuvraGetDeviceCount) getDeviceCount_ = nullptr;
    decltype(&nuvraEnumDeviceInfo) enumDeviceInfo_ = nullptr;
    decltype(&nuvraSetPointingDeviceDestination) setPointingDeviceDestination_ = nullptr;
    // Typed by hand, as are the other aliases of this class, so the compiler cannot check it
    // against a declaration of the library.
    SetPointingDeviceDestinationExFn setPointingDeviceDestinationEx_ = nullptr;
    decltype(&nuvraGetPointingDeviceDestination) getPointingDeviceDestination_ = nullptr;
    decltype(&nuvraSetTouchDestination) setTouchDestination_ = nullptr;
    SetTouchDestinationExFn setTouchDestinationEx_ = nullptr;
    decltype(&nuvraGetTouchDestination) getTouchDestination_ = nullptr;
    decltype(&nuvraSetTouchEnabled) setTouchEnabled_ = nullptr;
    // Its answer is compared with 1 and not used as a bool, because 255 is also possible.
    decltype(&nuvraGetTouchEnabled) getTouchEnabled_ = nullptr;
    decltype(&nuvraSetTouchSystemRedirectionEnabled) setTouchSystemRedirectionEnabled_ = nullptr;
    decltype(&nuvraGetTouchSystemRedirectionEnabled) getTouchSystemRedirectionEnabled_ = nullptr;
    SetLATEDetectionFn setLATEDetection_ = nullptr;
    GetLATEDetectionFn getLATEDetection_ = nullptr;
    IsSomethingOnBoardFn isSomethingOnBoard_ = nullptr;
    decltype(&nuvraSetTwoFingerScroll) setTwoFingerScroll_ = nullptr;
    decltype(&nuvraOpenSynchronousChannel) openSynchronousChannel_ = nullptr;
    decltype(&nuvraCloseSynchronousChannel) closeSynchronousChannel_ = nullptr;
    // Takes the wait as a signed int, the reason for the limit in ReadSynchronousPacket.
    decltype(&nuvraReadSynchronousPacket) readSynchronousPacket_ = nullptr;
    decltype(&nuvraSetCalibrationMode) setCalibrationMode_ = nullptr;
    decltype(&nuvraSetCalibrationData) setCalibrationData_ = nullptr;
    decltype(&nuvraSetCalibrationDataEx) setCalibrationDataEx_ = nullptr;
    SetWirelessCalibrationDataFn setWirelessCalibrationData_ = nullptr;
    decltype(&nuvraGetCalibrationPoints) getCalibrationPoints_ = nullptr;
    GetHIDCoordinateReportModeFn getHIDCoordinateReportMode_ = nullptr;   // never looked up
    SetHIDCoordinateReportModeFn setHIDCoordinateReportMode_ = nullptr;   // never looked up
    decltype(&nuvraLibraryVersionNumber) libraryVersionNumber_ = nullptr;
    decltype(&nuvraLock) lock_ = nullptr;
    decltype(&nuvraUnlock) unlock_ = nullptr;
    SerialConnectFn serialConnect_ = nullptr;
    SerialDisconnectFn serialDisconnect_ = nullptr;
    // Takes a pointer where the public method has a reference, so the library never gets a null
    // port from here.
    SerialGetConnectedFn serialGetConnected_ = nullptr;
    SerialSetStartupModeFn serialSetStartupMode_ = nullptr;
    SerialGetStartupModeFn serialGetStartupMode_ = nullptr;
    decltype(&nuvraSetDoubleClickDistance) setDoubleClickDistance_ = nullptr;
    decltype(&nuvraSetDriverDebugMode) setDriverDebugMode_ = nullptr;
    // Shares its type with inject_, so swapping the two by mistake in bindAll would still compile.
    BytesFn echo_ = nullptr;
    BytesFn inject_ = nullptr;
    decltype(&nuvraSendTouchPacketToSystem) sendTouchPacketToSystem_ = nullptr;
    // A new pointer field belongs in clear as well, and in bindAll if it is to be looked up.
    ReverseButtonsFn reverseButtons_ = nullptr;
};
