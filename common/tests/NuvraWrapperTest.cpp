// The binding against the real library, against a library of our own that
// exports only some names, and without any library at all.
#include "NuvraWrapper.h"

#include <gtest/gtest.h>

#include <cstring>
#include <dlfcn.h>
#include <string>

namespace {

// The tests need real function addresses to hand over, but nothing has to happen when they are
// called.
void noPacket(int, const unsigned char*, unsigned int, void*) {}
void noPnp(void*) {}

// Every operation of a wrapper whose function is not bound gives its default.
void expectDefaults(NuvraWrapper& w)
{
    // Used both without a library and with a fake that exports few names. Operations whose answer
    // differs between those two cases, such as GetTouchEnabled and IsSomethingOnBoard, are left to
    // the callers.
    EXPECT_EQ(w.Interface(), 0);
    EXPECT_EQ(w.GetDeviceCount(), 0);
    _NUVRA_DEVICE_INFO info;
    std::memset(&info, 0, sizeof info);
    info.recordVersion = 9;
    EXPECT_FALSE(w.EnumDeviceInfo(0, &info));
    EXPECT_EQ(w.SendCommand(0, ":Q1\r"), -1);
    EXPECT_EQ(w.WritePacket(0, "\x01", 1), -1);
    EXPECT_EQ(w.GetTouchDestination(0), 255);
    EXPECT_EQ(w.GetPointingDeviceDestination(0, 1, false), 255);
    // The default here is on, whereas the real library answers false for a device it does not
    // have, so this value can only come from the wrapper.
    EXPECT_TRUE(w.GetTouchSystemRedirectionEnabled(0));
    EXPECT_EQ(w.GetLATEDetection(0), 255);
    EXPECT_EQ(w.OpenSynchronousChannel(0, nullptr, nullptr), -1);
    unsigned char buffer[16];
    EXPECT_EQ(w.ReadSynchronousPacket(0, 3, buffer, sizeof buffer, 10), -1);
    EXPECT_EQ(w.SetCalibrationMode(0, 1), 0);
    EXPECT_EQ(w.GetHIDCoordinateReportMode(0), 0);
    EXPECT_EQ(w.SerialConnect(1), 0);
    EXPECT_EQ(w.SerialDisconnect(), 0);
    EXPECT_EQ(w.SerialGetStartupMode(), 0);

    // Odd starting values show that an unbound call leaves its output parameters untouched. Zeros
    // would not tell an untouched value from one that was cleared.
    int x = -5, y = -6;
    w.GetCalibrationPoints(0, &x, &y);
    EXPECT_EQ(x, -5);
    EXPECT_EQ(y, -6);
    unsigned char major = 9, minor = 9;
    unsigned int build = 9, revision = 9;
    w.LibraryVersionNumber(&major, &minor, &build, &revision);
    EXPECT_EQ(major, 9);
    EXPECT_EQ(revision, 9u);

    // Operations without a result must simply do nothing.
    w.SetCallback(0, noPacket, nullptr);
    w.SetPnpCallback(noPnp, nullptr);
    w.SetXferMask(0, 1);
    w.SetTouchEnabled(0, true);
    w.SetTouchSystemRedirectionEnabled(0, true);
    w.SetLATEDetection(0, 1);
    w.SetTwoFingerScroll(0, 1);
    w.CloseSynchronousChannel(0, 3);
    w.SetCalibrationData(0, buffer);
    w.SetCalibrationDataEx(0, 1, 1, buffer);
    w.SetWirelessCalibrationData(0, buffer);
    w.SetHIDCoordinateReportMode(0, 1);
    w.Lock();
    w.Unlock();
    w.SerialSetStartupMode(1);
    w.SetDoubleClickDistance(0, 10);
    w.SetDriverDebugMode(0, 1, 2);
    w.Echo(0, 1, buffer);
    w.Inject(0, 1, buffer);
    w.SendTouchPacketToSystem(0, 1, buffer);
    w.ReverseButtons(0, true);
}

} // namespace

TEST(NuvraWrapper, WithoutTheLibraryEveryOperationGivesItsDefault)
{
    NuvraWrapper w("/nonexistent/libnuvraboardex.so");
    // The capture has to start before Attach, because the failed load is reported on stderr during
    // that call.
    testing::internal::CaptureStderr();
    EXPECT_EQ(w.Attach(), 0);
    std::string error = testing::internal::GetCapturedStderr();
    EXPECT_NE(error.find("libnuvraboardex.so"), std::string::npos) << error;

    expectDefaults(w);
    // Touch counts as enabled when no library can be asked.
    EXPECT_TRUE(w.GetTouchEnabled(0));
    EXPECT_FALSE(w.IsSomethingOnBoard(0));
    int port = -1;
    EXPECT_EQ(w.SerialGetConnected(port), 0);
    EXPECT_EQ(port, -1);
    // These calls can fall back on another library function, so they must also cope when that one
    // is not bound either.
    w.SetTouchDestinationEx(0, 1, true);
    w.SetPointingDeviceDestinationEx(0, 1, true, 2, true);
    w.ClearCallback(0, noPacket, nullptr);
    w.ClearPnpCallback(noPnp, nullptr);
    // Detaching after a failed load must do no harm, and the destructor still runs after it.
    w.Detach();
}

TEST(NuvraWrapper, DefaultNameIsTheBareFileName)
{
    // A name without a slash makes dlopen search the run path and the system directories; with a
    // slash it would be taken as a path.
    EXPECT_STREQ(NuvraWrapper::kLibraryFile, "libnuvraboardex.so");
}

// Gives the tests a side door into the fake library that the wrapper loads. dlopen hands out one
// shared instance per file, so the log read through this handle is the one filled by the wrapper's
// calls, and an answer set here is what the wrapper gets. The log is cleared before each test,
// which lets a test compare it as a whole.
class FakeLibrary : public testing::Test {
protected:
    void SetUp() override
    {
        // Our own handle keeps the fake loaded past the wrapper's dlclose, so
        // that its log can be read after the wrapper is gone.
        handle = dlopen(NUVRA_FAKE_BOARDEX, RTLD_NOW);
        ASSERT_NE(handle, nullptr) << dlerror();
        callLog = reinterpret_cast<const char* (*)()>(dlsym(handle, "fakeCallLog"));
        resetLog = reinterpret_cast<void (*)()>(dlsym(handle, "fakeResetLog"));
        setTouchEnabledAnswer = reinterpret_cast<void (*)(unsigned char)>(dlsym(handle, "fakeSetTouchEnabledAnswer"));
        // dlsym gives null for an unknown name, so the pointers are checked before the first one
        // is called.
        ASSERT_TRUE(callLog && resetLog && setTouchEnabledAnswer);
        resetLog();
    }
    void TearDown() override
    {
        // TearDown runs even when SetUp stopped at a failed load, and then there is no handle to
        // close.
        if (handle)
            dlclose(handle);
    }

    void* handle = nullptr;
    const char* (*callLog)() = nullptr;
    void (*resetLog)() = nullptr;
    void (*setTouchEnabledAnswer)(unsigned char) = nullptr;
};

TEST_F(FakeLibrary, MissingFunctionsGiveDefaultsAndPresentOnesAreCalled)
{
    {
        // The inner block ends the wrapper's life before the last check, so that the detach made
        // by its destructor can be seen in the log.
        NuvraWrapper w(NUVRA_FAKE_BOARDEX);
        // Attach hands on the library's own result, which is 2 for this fake.
        EXPECT_EQ(w.Attach(), 2);
        expectDefaults(w);   // none of these names is exported by the fake

        // Names the real library lacks are still bound when a library has them.
        EXPECT_TRUE(w.IsSomethingOnBoard(0));
        int port = -1;
        EXPECT_EQ(w.SerialGetConnected(port), 1);
        EXPECT_EQ(port, 7);

        // Drops the entries made so far, so the log compared below holds just the next three
        // calls.
        resetLog();
        w.SetPointingDeviceDestinationEx(3, 1, true, 2, true);   // own function, flag passed on
        w.SetTouchDestinationEx(3, 1, true);                     // falls back without the flag
        w.ClearPnpCallback(noPnp, &port);                        // packet-callback call of device 0
        EXPECT_STREQ(callLog(), "pendestex 3 1 1 2 1\ntouchdest 3 1\nclearcallback 0 1\n");
        resetLog();
    }
    // Exactly one detach is expected, from the destructor, since the test never calls Detach
    // itself.
    EXPECT_STREQ(callLog(), "detach\n");
}

TEST_F(FakeLibrary, TouchEnabledOnlyWhenTheLibraryAnswersOne)
{
    NuvraWrapper w(NUVRA_FAKE_BOARDEX);
    ASSERT_EQ(w.Attach(), 2);
    // Only an answer of 1 means enabled. The real library answers 255 for a device that does not
    // exist, and a plain test for non-zero would report touch as enabled there.
    const struct {
        unsigned char answer;
        bool enabled;
    } cases[] = {{1, true}, {0, false}, {255, false}, {2, false}};
    for (const auto& c : cases) {
        setTouchEnabledAnswer(c.answer);
        EXPECT_EQ(w.GetTouchEnabled(0), c.enabled) << int(c.answer);
    }
}

TEST_F(FakeLibrary, EveryAttachBindsAndAttachesAgain)
{
    NuvraWrapper w(NUVRA_FAKE_BOARDEX);
    EXPECT_EQ(w.Attach(), 2);
    EXPECT_EQ(w.Attach(), 2);
    // The second Attach is neither skipped nor preceded by a detach.
    EXPECT_STREQ(callLog(), "attach\nattach\n");
}

// The real library, in a namespace of its own with an empty /tmp/nuvraboard.
TEST(RealLibrary, BindsTheExportedFunctions)
{
    NuvraWrapper w(NUVRA_BUILD_LIB "/libnuvraboardex.so");
    EXPECT_EQ(w.Attach(), 0);   // no boards
    // Attach gives 0 both for no boards and for a failed load. This is the check that tells them
    // apart, because an unbound Interface gives 0.
    EXPECT_EQ(w.Interface(), 3);
    unsigned char major = 0, minor = 0;
    unsigned int build = 0, revision = 0;
    w.LibraryVersionNumber(&major, &minor, &build, &revision);
    EXPECT_EQ(major, 5);
    EXPECT_EQ(minor, 1);
    EXPECT_EQ(build, 1u);
    EXPECT_EQ(revision, 6u);

    EXPECT_EQ(w.GetDeviceCount(), 0);
    EXPECT_FALSE(w.GetTouchEnabled(0));   // 255: no such device
    EXPECT_FALSE(w.GetTouchSystemRedirectionEnabled(0));
    EXPECT_EQ(w.GetTouchDestination(0), 255);
    EXPECT_EQ(w.SendCommand(0, ":Q1\r"), -1);
    EXPECT_EQ(w.SetCalibrationMode(0, 1), 0);

    // Not exported by this library: always the default.
    EXPECT_FALSE(w.IsSomethingOnBoard(0));
    EXPECT_EQ(w.GetLATEDetection(0), 255);
    EXPECT_EQ(w.GetHIDCoordinateReportMode(0), 0);
    EXPECT_EQ(w.SerialConnect(1), 0);
    EXPECT_EQ(w.SerialGetStartupMode(), 0);
    int port = -1;
    EXPECT_EQ(w.SerialGetConnected(port), 0);
    // Falls back to the call without the flag, here for a device that does not exist, and must
    // simply return.
    w.SetTouchDestinationEx(0, 1, true);
    w.Lock();
    w.Unlock();
}

TEST(RealLibrary, FoundByItsFileNameThroughTheProgramsRunPath)
{
    // Without an argument the wrapper loads kLibraryFile, a bare name, so the library must be
    // found through the run path. Again only the Interface result proves that it was.
    NuvraWrapper w;
    EXPECT_EQ(w.Attach(), 0);
    EXPECT_EQ(w.Interface(), 3);
}

TEST(RealLibrary, TwoWrappersEachAttachAndDetach)
{
    // Created with new so that it can be destroyed while the second wrapper is still in use.
    auto* first = new NuvraWrapper(NUVRA_BUILD_LIB "/libnuvraboardex.so");
    NuvraWrapper second(NUVRA_BUILD_LIB "/libnuvraboardex.so");
    EXPECT_EQ(first->Attach(), 0);
    EXPECT_EQ(second.Attach(), 0);
    delete first;
    // dlopen counts its users, so the dlclose of the first wrapper must leave the library mapped;
    // otherwise the function pointers of the second would point at nothing.
    EXPECT_EQ(second.Interface(), 3);   // still loaded and bound
}

// Every operation reaches the function of its own name with its arguments and
// returns its result; the two report-mode operations never bind.
TEST(FullLibrary, EveryOperationCallsItsOwnFunction)
{
    // Opened here as well as in the wrapper, so that the log outlives the wrapper and includes
    // what its destructor does.
    void* handle = dlopen(NUVRA_FAKE_BOARDEX_FULL, RTLD_NOW);
    ASSERT_NE(handle, nullptr) << dlerror();
    auto callLog = reinterpret_cast<const char* (*)()>(dlsym(handle, "fakeCallLog"));
    auto resetLog = reinterpret_cast<void (*)()>(dlsym(handle, "fakeResetLog"));
    ASSERT_TRUE(callLog && resetLog);
    // An arbitrary address that is easy to find in the log, where it must turn up unchanged.
    void* user = reinterpret_cast<void*>(0x1234);
    // The log shows the first byte behind a data pointer, so 0xAB appears there as ab.
    unsigned char bytes[4] = {0xAB, 1, 2, 3};
    {
        NuvraWrapper w(NUVRA_FAKE_BOARDEX_FULL);
        resetLog();
        EXPECT_EQ(w.Attach(), 5);
        EXPECT_EQ(w.Interface(), 9);
        w.SetCallback(2, noPacket, user);
        w.ClearCallback(2, noPacket, user);
        w.SetPnpCallback(noPnp, user);
        // Expected in the log as ClearCallback for device 0, although setting the callback has a
        // function of its own.
        w.ClearPnpCallback(noPnp, user);
        EXPECT_EQ(w.SendCommand(1, ":SN\r"), 4);
        EXPECT_EQ(w.WritePacket(1, bytes, 3), 3);
        w.SetXferMask(1, 0x7f);
        EXPECT_EQ(w.GetDeviceCount(), 3);
        _NUVRA_DEVICE_INFO info;
        std::memset(&info, 0, sizeof info);
        // The log prints this field, which shows that the caller's own record reaches the library.
        info.recordVersion = 9;
        EXPECT_TRUE(w.EnumDeviceInfo(1, &info));
        w.SetPointingDeviceDestination(1, 2, true, 3);
        w.SetPointingDeviceDestinationEx(1, 2, false, 3, true);
        EXPECT_EQ(w.GetPointingDeviceDestination(1, 2, true), 2);
        w.SetTouchDestination(1, 2);
        // This library exports the function with the flag, so there is no fallback and the flag
        // appears in the log as 0.
        w.SetTouchDestinationEx(1, 2, false);
        EXPECT_EQ(w.GetTouchDestination(1), 3);
        w.SetTouchEnabled(1, true);
        EXPECT_FALSE(w.GetTouchEnabled(1));
        w.SetTouchSystemRedirectionEnabled(1, false);
        EXPECT_FALSE(w.GetTouchSystemRedirectionEnabled(1));
        w.SetLATEDetection(1, 6);
        EXPECT_EQ(w.GetLATEDetection(1), 4);
        EXPECT_TRUE(w.IsSomethingOnBoard(1));
        w.SetTwoFingerScroll(1, 1);
        EXPECT_EQ(w.OpenSynchronousChannel(1, nullptr, nullptr), 11);
        w.CloseSynchronousChannel(1, 11);
        unsigned char reply[255] = {};
        EXPECT_EQ(w.ReadSynchronousPacket(1, 11, reply, sizeof reply, 500), 1);
        EXPECT_EQ(reply[0], 0x53);
        // The largest unsigned timeout arrives as 2147483647, the largest int. A plain conversion
        // to int would have turned it into -1.
        EXPECT_EQ(w.ReadSynchronousPacket(1, 11, reply, sizeof reply, 0xFFFFFFFFu), 1);
        EXPECT_EQ(w.SetCalibrationMode(1, 3), 1);
        w.SetCalibrationData(1, bytes);
        w.SetCalibrationDataEx(1, 3, 2, bytes);
        w.SetWirelessCalibrationData(1, bytes);
        int x = 0, y = 0;
        w.GetCalibrationPoints(1, &x, &y);
        EXPECT_EQ(x, 640);
        EXPECT_EQ(y, 480);
        // The result stays at the default even with this library, and the expected log has no line
        // for this call or the next.
        EXPECT_EQ(w.GetHIDCoordinateReportMode(1), 0);
        w.SetHIDCoordinateReportMode(1, 1);
        unsigned char major = 0, minor = 0;
        unsigned int build = 0, revision = 0;
        w.LibraryVersionNumber(&major, &minor, &build, &revision);
        // Checks four outputs in one number: 7, 8, 9 and 10 give 7000 + 800 + 90 + 10 = 7900.
        EXPECT_EQ(major * 1000 + minor * 100 + build * 10 + revision, 7000u + 800 + 90 + 10);
        w.Lock();
        w.Unlock();
        EXPECT_EQ(w.SerialConnect(3), 1);
        EXPECT_EQ(w.SerialDisconnect(), 1);
        int port = 0;
        EXPECT_EQ(w.SerialGetConnected(port), 1);
        EXPECT_EQ(port, 4);
        w.SerialSetStartupMode(2);
        EXPECT_EQ(w.SerialGetStartupMode(), 2);
        w.SetDoubleClickDistance(1, 1000);
        w.SetDriverDebugMode(1, 2, 0xDEADBEEF);
        w.Echo(1, 3, bytes);
        w.Inject(1, 3, bytes);
        w.SendTouchPacketToSystem(1, 3, bytes);
        w.ReverseButtons(1, true);
        // The destructor detaches once more after this, which is why the log ends with two Detach
        // lines.
        w.Detach();
    }
    // Comparing the whole log catches a call that is missing, doubled, out of order or sent to the
    // wrong function, as well as a swapped argument. A null callback is printed as (nil).
    EXPECT_STREQ(callLog(),
                 "Attach\nInterface\n"
                 "SetCallback 2 1 0x1234\nClearCallback 2 1 0x1234\nSetPnpCallback 1 0x1234\n"
                 "ClearCallback 0 1 0x1234\n"
                 "SendCommand 1 :SN\r\nWritePacket 1 ab 3\nSetXferMask 1 127\nGetDeviceCount\n"
                 "EnumDeviceInfo 1 9\n"
                 "SetPointingDeviceDestination 1 2 1 3\nSetPointingDeviceDestinationEx 1 2 0 3 1\n"
                 "GetPointingDeviceDestination 1 2 1\n"
                 "SetTouchDestination 1 2\nSetTouchDestinationEx 1 2 0\nGetTouchDestination 1\n"
                 "SetTouchEnabled 1 1\nGetTouchEnabled 1\n"
                 "SetTouchSystemRedirectionEnabled 1 0\nGetTouchSystemRedirectionEnabled 1\n"
                 "SetLATEDetection 1 6\nGetLATEDetection 1\nIsSomethingOnBoard 1\nSetTwoFingerScroll 1 1\n"
                 "OpenSynchronousChannel 1 0 (nil)\nCloseSynchronousChannel 1 11\n"
                 "ReadSynchronousPacket 1 11 255 500\nReadSynchronousPacket 1 11 255 2147483647\n"
                 "SetCalibrationMode 1 3\nSetCalibrationData 1 ab\nSetCalibrationDataEx 1 3 2 ab\n"
                 "SetWirelessCalibrationData 1 ab\nGetCalibrationPoints 1\n"
                 "LibraryVersionNumber\nLock\nUnlock\n"
                 "SerialConnect 3\nSerialDisconnect\nSerialGetConnected\nSerialSetStartupMode 2\n"
                 "SerialGetStartupMode\n"
                 "SetDoubleClickDistance 1 1000\nSetDriverDebugMode 1 2 deadbeef\n"
                 "Echo 1 3 ab\nInject 1 3 ab\nSendTouchPacketToSystem 1 3 ab\nReverseButtons 1 1\n"
                 "Detach\nDetach\n");
    // Closed only now, because the log text is fetched from the library just above.
    dlclose(handle);
}
