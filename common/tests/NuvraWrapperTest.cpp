// The binding against the real library, against a library of our own that
// exports only some names, and without any library at all.
#include "NuvraWrapper.h"

#include <gtest/gtest.h>

#include <cstring>
#include <dlfcn.h>
#include <string>

namespace {

void noPacket(int, const unsigned char*, unsigned int, void*) {}
void noPnp(void*) {}

// Every operation of a wrapper whose function is not bound gives its default.
void expectDefaults(NuvraWrapper& w)
{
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
    testing::internal::CaptureStderr();
    EXPECT_EQ(w.Attach(), 0);
    std::string error = testing::internal::GetCapturedStderr();
    EXPECT_NE(error.find("libnuvraboardex.so"), std::string::npos) << error;

    expectDefaults(w);
    EXPECT_TRUE(w.GetTouchEnabled(0));
    EXPECT_FALSE(w.IsSomethingOnBoard(0));
    int port = -1;
    EXPECT_EQ(w.SerialGetConnected(port), 0);
    EXPECT_EQ(port, -1);
    w.SetTouchDestinationEx(0, 1, true);
    w.SetPointingDeviceDestinationEx(0, 1, true, 2, true);
    w.ClearCallback(0, noPacket, nullptr);
    w.ClearPnpCallback(noPnp, nullptr);
    w.Detach();
}

TEST(NuvraWrapper, DefaultNameIsTheBareFileName)
{
    EXPECT_STREQ(NuvraWrapper::kLibraryFile, "libnuvraboardex.so");
}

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
        ASSERT_TRUE(callLog && resetLog && setTouchEnabledAnswer);
        resetLog();
    }
    void TearDown() override
    {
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
        NuvraWrapper w(NUVRA_FAKE_BOARDEX);
        EXPECT_EQ(w.Attach(), 2);
        expectDefaults(w);   // none of these names is exported by the fake

        // Names the real library lacks are still bound when a library has them.
        EXPECT_TRUE(w.IsSomethingOnBoard(0));
        int port = -1;
        EXPECT_EQ(w.SerialGetConnected(port), 1);
        EXPECT_EQ(port, 7);

        resetLog();
        w.SetPointingDeviceDestinationEx(3, 1, true, 2, true);   // own function, flag passed on
        w.SetTouchDestinationEx(3, 1, true);                     // falls back without the flag
        w.ClearPnpCallback(noPnp, &port);                        // packet-callback call of device 0
        EXPECT_STREQ(callLog(), "pendestex 3 1 1 2 1\ntouchdest 3 1\nclearcallback 0 1\n");
        resetLog();
    }
    EXPECT_STREQ(callLog(), "detach\n");
}

TEST_F(FakeLibrary, TouchEnabledOnlyWhenTheLibraryAnswersOne)
{
    NuvraWrapper w(NUVRA_FAKE_BOARDEX);
    ASSERT_EQ(w.Attach(), 2);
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
    EXPECT_STREQ(callLog(), "attach\nattach\n");
}

// The real library, in a namespace of its own with an empty /tmp/nuvraboard.
TEST(RealLibrary, BindsTheExportedFunctions)
{
    NuvraWrapper w(NUVRA_BUILD_LIB "/libnuvraboardex.so");
    EXPECT_EQ(w.Attach(), 0);   // no boards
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
    w.SetTouchDestinationEx(0, 1, true);
    w.Lock();
    w.Unlock();
}

TEST(RealLibrary, FoundByItsFileNameThroughTheProgramsRunPath)
{
    NuvraWrapper w;
    EXPECT_EQ(w.Attach(), 0);
    EXPECT_EQ(w.Interface(), 3);
}

TEST(RealLibrary, TwoWrappersEachAttachAndDetach)
{
    auto* first = new NuvraWrapper(NUVRA_BUILD_LIB "/libnuvraboardex.so");
    NuvraWrapper second(NUVRA_BUILD_LIB "/libnuvraboardex.so");
    EXPECT_EQ(first->Attach(), 0);
    EXPECT_EQ(second.Attach(), 0);
    delete first;
    EXPECT_EQ(second.Interface(), 3);   // still loaded and bound
}
