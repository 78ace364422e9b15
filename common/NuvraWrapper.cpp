/*
 * Forwards board operations to functions looked up by name in a shared library, so a program can
 * be built and run without that library present. The first successful Attach loads it and fills
 * the function pointers through bindAll; until then they are null and the operations return their
 * defaults. Each operation tests its own pointer before calling, so one missing export does not
 * disturb the others. Detach ends the library's session but keeps it loaded with the pointers
 * valid, and only the destructor unloads it. The pointers are plain members with no lock, so the
 * first Attach has to finish before other threads use the object.
 */
#include "NuvraWrapper.h"

#include <climits>
#include <cstdio>
#include <dlfcn.h>

namespace {

// Fn is deduced from the pointer field passed in, so the cast takes the field's declared type.
// Nothing compares that type with the function really found: a wrong declaration compiles and goes
// wrong only when called.
template <typename Fn>
void bind(void* library, Fn& pointer, const char* name)
{
    // dlsym gives null for a name the library lacks, and that null is what the operations test
    // later. A missing name is therefore not reported here.
    pointer = reinterpret_cast<Fn>(dlsym(library, name));
}

} // namespace

// Loads nothing, so constructing the wrapper cannot fail for want of the library. Only the pointer
// to the name is kept; the text must stay valid until an Attach has loaded the file.
NuvraWrapper::NuvraWrapper(const char* libraryFile)
    : libraryFile_(libraryFile)
{
}

// No other thread may still be inside an operation here, since the code it is running may be
// unmapped.
NuvraWrapper::~NuvraWrapper()
{
    // When no Attach ever loaded the library, there is nothing to detach or close.
    if (library_) {
        // Detach has to come before dlclose, because detach_ points into the library's own code.
        if (detach_)
            detach_();
        // Gives back this object's one reference from dlopen. The library stays mapped if
        // something else in the process still holds it.
        dlclose(library_);
    }
    // After dlclose the old addresses may point at unmapped memory, so none is left behind.
    clear();
}

// Only resets the fields and does not unload, so the handle must be closed first or it is lost. A
// new operation needs its pointer here as well as in bindAll.
void NuvraWrapper::clear()
{
    library_ = nullptr;
    attach_ = nullptr;
    detach_ = nullptr;
    interface_ = nullptr;
    setCallback_ = nullptr;
    clearCallback_ = nullptr;
    setPnpCallback_ = nullptr;
    sendCommand_ = nullptr;
    writePacket_ = nullptr;
    setXferMask_ = nullptr;
    getDeviceCount_ = nullptr;
    enumDeviceInfo_ = nullptr;
    setPointingDeviceDestination_ = nullptr;
    setPointingDeviceDestinationEx_ = nullptr;
    getPointingDeviceDestination_ = nullptr;
    setTouchDestination_ = nullptr;
    setTouchDestinationEx_ = nullptr;
    getTouchDestination_ = nullptr;
    setTouchEnabled_ = nullptr;
    getTouchEnabled_ = nullptr;
    setTouchSystemRedirectionEnabled_ = nullptr;
    getTouchSystemRedirectionEnabled_ = nullptr;
    setLATEDetection_ = nullptr;
    getLATEDetection_ = nullptr;
    isSomethingOnBoard_ = nullptr;
    setTwoFingerScroll_ = nullptr;
    openSynchronousChannel_ = nullptr;
    closeSynchronousChannel_ = nullptr;
    readSynchronousPacket_ = nullptr;
    setCalibrationMode_ = nullptr;
    setCalibrationData_ = nullptr;
    setCalibrationDataEx_ = nullptr;
    setWirelessCalibrationData_ = nullptr;
    getCalibrationPoints_ = nullptr;
    // These two are still null at this point, as bindAll skips them; they are reset so that the
    // list covers each pointer field.
    getHIDCoordinateReportMode_ = nullptr;
    setHIDCoordinateReportMode_ = nullptr;
    libraryVersionNumber_ = nullptr;
    lock_ = nullptr;
    unlock_ = nullptr;
    serialConnect_ = nullptr;
    serialDisconnect_ = nullptr;
    serialGetConnected_ = nullptr;
    serialSetStartupMode_ = nullptr;
    serialGetStartupMode_ = nullptr;
    setDoubleClickDistance_ = nullptr;
    setDriverDebugMode_ = nullptr;
    echo_ = nullptr;
    inject_ = nullptr;
    sendTouchPacketToSystem_ = nullptr;
    reverseButtons_ = nullptr;
}

// The two HID report-mode operations are never bound: no build of the
// library offers them under a name programs agree on.
void NuvraWrapper::bindAll()
{
    // Expects library_ to be a loaded handle. Each lookup stands alone, so the order of the lines
    // has no effect and a null result does not stop the rest.
    void* l = library_;
    bind(l, attach_, "nuvraAttach");
    bind(l, detach_, "nuvraDetach");
    bind(l, interface_, "nuvraInterface");
    bind(l, setCallback_, "nuvraSetCallback");
    bind(l, clearCallback_, "nuvraClearCallback");
    bind(l, setPnpCallback_, "nuvraSetPnpCallback");
    bind(l, sendCommand_, "nuvraSendCommand");
    bind(l, writePacket_, "nuvraWritePacket");
    bind(l, setXferMask_, "nuvraSetXferMask");
    bind(l, getDeviceCount_, "nuvraGetDeviceCount");
    bind(l, enumDeviceInfo_, "nuvraEnumDeviceInfo");
    bind(l, setPointingDeviceDestination_, "nuvraSetPointingDeviceDestination");
    // Looked up apart from the plain form, so a library may offer one without the other; the
    // wrapper's method falls back when this is null.
    bind(l, setPointingDeviceDestinationEx_, "nuvraSetPointingDeviceDestinationEx");
    bind(l, getPointingDeviceDestination_, "nuvraGetPointingDeviceDestination");
    bind(l, setTouchDestination_, "nuvraSetTouchDestination");
    bind(l, setTouchDestinationEx_, "nuvraSetTouchDestinationEx");
    bind(l, getTouchDestination_, "nuvraGetTouchDestination");
    bind(l, setTouchEnabled_, "nuvraSetTouchEnabled");
    bind(l, getTouchEnabled_, "nuvraGetTouchEnabled");
    bind(l, setTouchSystemRedirectionEnabled_, "nuvraSetTouchSystemRedirectionEnabled");
    bind(l, getTouchSystemRedirectionEnabled_, "nuvraGetTouchSystemRedirectionEnabled");
    bind(l, setLATEDetection_, "nuvraSetLATEDetection");
    bind(l, getLATEDetection_, "nuvraGetLATEDetection");
    bind(l, isSomethingOnBoard_, "nuvraIsSomethingOnBoard");
    bind(l, setTwoFingerScroll_, "nuvraSetTwoFingerScroll");
    bind(l, openSynchronousChannel_, "nuvraOpenSynchronousChannel");
    bind(l, closeSynchronousChannel_, "nuvraCloseSynchronousChannel");
    bind(l, readSynchronousPacket_, "nuvraReadSynchronousPacket");
    bind(l, setCalibrationMode_, "nuvraSetCalibrationMode");
    bind(l, setCalibrationData_, "nuvraSetCalibrationData");
    bind(l, setCalibrationDataEx_, "nuvraSetCalibrationDataEx");
    bind(l, setWirelessCalibrationData_, "nuvraSetWirelessCalibrationData");
    bind(l, getCalibrationPoints_, "nuvraGetCalibrationPoints");
    bind(l, libraryVersionNumber_, "nuvraLibraryVersionNumber");
    bind(l, lock_, "nuvraLock");
    bind(l, unlock_, "nuvraUnlock");
    bind(l, serialConnect_, "nuvraSerialConnect");
    bind(l, serialDisconnect_, "nuvraSerialDisconnect");
    bind(l, serialGetConnected_, "nuvraSerialGetConnected");
    bind(l, serialSetStartupMode_, "nuvraSerialSetStartupMode");
    bind(l, serialGetStartupMode_, "nuvraSerialGetStartupMode");
    bind(l, setDoubleClickDistance_, "nuvraSetDoubleClickDistance");
    bind(l, setDriverDebugMode_, "nuvraSetDriverDebugMode");
    bind(l, echo_, "nuvraEcho");
    bind(l, inject_, "nuvraInject");
    bind(l, sendTouchPacketToSystem_, "nuvraSendTouchPacketToSystem");
    bind(l, reverseButtons_, "nuvraReverseButtons");
}

// Loads and binds on the first call, then forwards each call to the library, the first included.
// After a failed load library_ stays null, so a later Attach tries again. No count of attaches is
// kept here.
int NuvraWrapper::Attach()
{
    if (!library_) {
        // RTLD_NOW resolves the library's undefined symbols during loading, so a missing
        // dependency fails here instead of in the middle of a later call.
        library_ = dlopen(libraryFile_, RTLD_NOW);
        if (!library_) {
            // dlerror returns the text of the latest failure and clears it, so it is read once and
            // kept. The fixed text covers a null result, which must not reach %s.
            const char* error = dlerror();
            std::fprintf(stderr, "%s\n", error ? error : "cannot load the board library");
            return 0;
        }
        // Bound once: the loaded library's addresses never change, and a later
        // Attach (on the plug-and-play thread) must not rewrite pointers other
        // threads are calling through.
        bindAll();
    }
    // 0 can also mean that the library loaded but has no attach function, or that the function
    // itself returned 0; isLoaded tells a failed load apart.
    return attach_ ? attach_() : 0;
}

// Leaves library_ and the pointers as they are, so other operations still reach the library
// afterwards and a new Attach needs no second load.
void NuvraWrapper::Detach()
{
    if (detach_)
        detach_();
}

int NuvraWrapper::Interface()
{
    return interface_ ? interface_() : 0;
}

void NuvraWrapper::SetCallback(int device, PacketCallbackFn function, void* user)
{
    if (setCallback_)
        setCallback_(device, function, user);
}

// Takes the same device, function and user value as SetCallback; the wrapper remembers no
// registrations, so the caller must supply them again.
void NuvraWrapper::ClearCallback(int device, PacketCallbackFn function, void* user)
{
    if (clearCallback_)
        clearCallback_(device, function, user);
}

void NuvraWrapper::SetPnpCallback(PnpCallbackFn function, void* user)
{
    if (setPnpCallback_)
        setPnpCallback_(function, user);
}

// The library removes plug-and-play callbacks through the packet-callback
// call of device 0; both tables are searched for the pair.
void NuvraWrapper::ClearPnpCallback(PnpCallbackFn function, void* user)
{
    // The function pointer goes through void (*)(void), the neutral type that keeps compilers from
    // warning about mismatched function types. The converted pointer serves to find the entry;
    // calling through it with the packet signature would be undefined.
    if (clearCallback_)
        clearCallback_(0, reinterpret_cast<PacketCallbackFn>(reinterpret_cast<void (*)(void)>(function)), user);
}

// Without the export the result is -1 and not 0, so the caller can see that nothing was sent.
int NuvraWrapper::SendCommand(int device, const char* text)
{
    return sendCommand_ ? sendCommand_(device, text) : -1;
}

int NuvraWrapper::WritePacket(int device, const void* bytes, int length)
{
    return writePacket_ ? writePacket_(device, static_cast<const unsigned char*>(bytes), length) : -1;
}

void NuvraWrapper::SetXferMask(int device, unsigned char mask)
{
    if (setXferMask_)
        setXferMask_(device, mask);
}

// The default of 0 makes a loop over the devices run no rounds.
int NuvraWrapper::GetDeviceCount()
{
    return getDeviceCount_ ? getDeviceCount_() : 0;
}

// On false from a missing export, info has not been written to.
bool NuvraWrapper::EnumDeviceInfo(int index, _NUVRA_DEVICE_INFO* info)
{
    return enumDeviceInfo_ ? enumDeviceInfo_(index, info) : false;
}

void NuvraWrapper::SetPointingDeviceDestination(int device, unsigned char pen, bool slate,
                                                unsigned char destination)
{
    if (setPointingDeviceDestination_)
        setPointingDeviceDestination_(device, pen, slate, destination);
}

// If the extended function is missing, the plain one is used and flag is dropped. Should that be
// missing too, nothing happens.
void NuvraWrapper::SetPointingDeviceDestinationEx(int device, unsigned char pen, bool slate,
                                                  unsigned char destination, bool flag)
{
    if (setPointingDeviceDestinationEx_)
        setPointingDeviceDestinationEx_(device, pen, slate, destination, flag);
    else
        SetPointingDeviceDestination(device, pen, slate, destination);
}

// 255 stands for no answer when the function is missing, so callers should not take it for a
// destination.
unsigned char NuvraWrapper::GetPointingDeviceDestination(int device, unsigned char pen, bool slate)
{
    return getPointingDeviceDestination_ ? getPointingDeviceDestination_(device, pen, slate) : 255;
}

void NuvraWrapper::SetTouchDestination(int device, unsigned char destination)
{
    if (setTouchDestination_)
        setTouchDestination_(device, destination);
}

// Falls back like the pen version: the destination still gets through, but flag is lost.
void NuvraWrapper::SetTouchDestinationEx(int device, unsigned char destination, bool flag)
{
    if (setTouchDestinationEx_)
        setTouchDestinationEx_(device, destination, flag);
    else
        SetTouchDestination(device, destination);
}

unsigned char NuvraWrapper::GetTouchDestination(int device)
{
    return getTouchDestination_ ? getTouchDestination_(device) : 255;
}

void NuvraWrapper::SetTouchEnabled(int device, bool enabled)
{
    if (setTouchEnabled_)
        setTouchEnabled_(device, enabled);
}

// The library answers 255 for a device it does not know: that is not "on".
bool NuvraWrapper::GetTouchEnabled(int device)
{
    // Only an answer of exactly 1 counts as on: 1 gives true, while 0 and 255 give false. With no
    // function to ask, touch is reported as on.
    return getTouchEnabled_ ? getTouchEnabled_(device) == 1 : true;
}

void NuvraWrapper::SetTouchSystemRedirectionEnabled(int device, bool enabled)
{
    if (setTouchSystemRedirectionEnabled_)
        setTouchSystemRedirectionEnabled_(device, enabled);
}

bool NuvraWrapper::GetTouchSystemRedirectionEnabled(int device)
{
    // Same reading as GetTouchEnabled: a plain conversion to bool would turn 255 into true, hence
    // the comparison with 1.
    return getTouchSystemRedirectionEnabled_ ? getTouchSystemRedirectionEnabled_(device) == 1 : true;
}

void NuvraWrapper::SetLATEDetection(int device, unsigned char value)
{
    if (setLATEDetection_)
        setLATEDetection_(device, value);
}

unsigned char NuvraWrapper::GetLATEDetection(int device)
{
    return getLATEDetection_ ? getLATEDetection_(device) : 255;
}

bool NuvraWrapper::IsSomethingOnBoard(int device)
{
    return isSomethingOnBoard_ ? isSomethingOnBoard_(device) : false;
}

void NuvraWrapper::SetTwoFingerScroll(int device, unsigned char on)
{
    if (setTwoFingerScroll_)
        setTwoFingerScroll_(device, on);
}

// Returns the library's channel number, which the caller passes to ReadSynchronousPacket and
// CloseSynchronousChannel; -1 means no function was there to open one.
int NuvraWrapper::OpenSynchronousChannel(int device, PacketCallbackFn function, void* user)
{
    return openSynchronousChannel_ ? openSynchronousChannel_(device, function, user) : -1;
}

void NuvraWrapper::CloseSynchronousChannel(int device, int channel)
{
    if (closeSynchronousChannel_)
        closeSynchronousChannel_(device, channel);
}

// A wait of 3000000000 ms is passed on as 2147483647, and one of 500 unchanged. The buffer must
// have room for size bytes; -1 comes back at once, without waiting, if the function is missing.
int NuvraWrapper::ReadSynchronousPacket(int device, int channel, void* buffer, int size,
                                        unsigned int milliseconds)
{
    if (!readSynchronousPacket_)
        return -1;
    // The library takes a signed wait; a longer one is not cut to a negative.
    const int wait = milliseconds > unsigned(INT_MAX) ? INT_MAX : int(milliseconds);
    return readSynchronousPacket_(device, channel, static_cast<unsigned char*>(buffer), size, wait);
}

int NuvraWrapper::SetCalibrationMode(int device, unsigned char mode)
{
    return setCalibrationMode_ ? int(setCalibrationMode_(device, mode)) : 0;
}

void NuvraWrapper::SetCalibrationData(int device, void* block)
{
    if (setCalibrationData_)
        setCalibrationData_(device, static_cast<const unsigned char*>(block));
}

// The untyped regions pointer is cast without a check, so it must point at
// _calibration_quad_region records. The wrapper does not compare their number with columns and
// rows.
void NuvraWrapper::SetCalibrationDataEx(int device, unsigned char columns, unsigned char rows, void* regions)
{
    if (setCalibrationDataEx_)
        setCalibrationDataEx_(device, columns, rows, static_cast<const _calibration_quad_region*>(regions));
}

void NuvraWrapper::SetWirelessCalibrationData(int device, void* block)
{
    if (setWirelessCalibrationData_)
        setWirelessCalibrationData_(device, block);
}

// Without the export x and y keep their old values, and no result says so; set them before the
// call.
void NuvraWrapper::GetCalibrationPoints(int device, int* x, int* y)
{
    if (getCalibrationPoints_)
        getCalibrationPoints_(device, x, y);
}

// Gives 0 in practice, since its pointer is never bound; the setter below likewise does nothing.
unsigned char NuvraWrapper::GetHIDCoordinateReportMode(int device)
{
    return getHIDCoordinateReportMode_ ? getHIDCoordinateReportMode_(device) : 0;
}

void NuvraWrapper::SetHIDCoordinateReportMode(int device, unsigned char mode)
{
    if (setHIDCoordinateReportMode_)
        setHIDCoordinateReportMode_(device, mode);
}

// The four outputs are left untouched when the function is missing, so callers should initialise
// them first.
void NuvraWrapper::LibraryVersionNumber(unsigned char* major, unsigned char* minor, unsigned int* build,
                                        unsigned int* revision)
{
    if (libraryVersionNumber_)
        libraryVersionNumber_(major, minor, build, revision);
}

// The wrapper has no lock of its own: if the library exports none, this returns at once and
// excludes nobody.
void NuvraWrapper::Lock()
{
    if (lock_)
        lock_();
}

void NuvraWrapper::Unlock()
{
    if (unlock_)
        unlock_();
}

int NuvraWrapper::SerialConnect(int port)
{
    return serialConnect_ ? serialConnect_(port) : 0;
}

int NuvraWrapper::SerialDisconnect()
{
    return serialDisconnect_ ? serialDisconnect_() : 0;
}

// Hands the library the address of port. When the function is missing the result is 0 and port
// keeps its value.
int NuvraWrapper::SerialGetConnected(int& port)
{
    return serialGetConnected_ ? serialGetConnected_(&port) : 0;
}

void NuvraWrapper::SerialSetStartupMode(int mode)
{
    if (serialSetStartupMode_)
        serialSetStartupMode_(mode);
}

int NuvraWrapper::SerialGetStartupMode()
{
    return serialGetStartupMode_ ? serialGetStartupMode_() : 0;
}

void NuvraWrapper::SetDoubleClickDistance(int device, unsigned short pixels)
{
    if (setDoubleClickDistance_)
        setDoubleClickDistance_(device, pixels);
}

void NuvraWrapper::SetDriverDebugMode(int device, unsigned char level, unsigned int mask)
{
    if (setDriverDebugMode_)
        setDriverDebugMode_(device, level, mask);
}

// The length is one byte, so a single call carries at most 255 bytes; a larger int passed in would
// be cut, 256 becoming 0.
void NuvraWrapper::Echo(int device, unsigned char length, const unsigned char* bytes)
{
    if (echo_)
        echo_(device, length, bytes);
}

void NuvraWrapper::Inject(int device, unsigned char length, const unsigned char* bytes)
{
    if (inject_)
        inject_(device, length, bytes);
}

void NuvraWrapper::SendTouchPacketToSystem(int device, unsigned char length, const unsigned char* packet)
{
    if (sendTouchPacketToSystem_)
        sendTouchPacketToSystem_(device, length, packet);
}

// The bool reaches the library as an unsigned char, 1 for reversed and 0 for not.
void NuvraWrapper::ReverseButtons(int device, bool reversed)
{
    if (reverseButtons_)
        reverseButtons_(device, reversed);
}
