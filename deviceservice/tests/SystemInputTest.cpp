// The real service's system input where the kernel's cannot be had:
// HALVANE_UINPUT names a node that is missing or no uinput node, so the
// service says why and falls back to XTest when DISPLAY names a display. On a
// real X server the fall-back moves the pointer, and no button stays down
// across a sleep or after the service ends.
#include "SimHarness.h"

#include <gtest/gtest.h>

#include <csignal>

using namespace boardclient;

namespace {

// The left button of the XTest device as the X server holds it.
bool leftButtonDown(const std::string& display)
{
    const std::string state =
        commandOutput("DISPLAY=" + display + " xinput query-state 'Virtual core XTEST pointer' 2>&1");
    return state.find("button[1]=down") != std::string::npos;
}

// A USB board on the bus, calibrated by client linearly across 1920 x 1080.
void addCalibratedBoard(SimHarness& bus, Client& client)
{
    ASSERT_TRUE(bus.send("add usb 1 d48 1"));
    ASSERT_TRUE(waitUntil(5000, [] { return exists(deviceFile(6800)); }));
    ASSERT_TRUE(client.connect(6800));
    ASSERT_TRUE(client.registerAck(5));
    ASSERT_EQ(client.ack(), 5);
    ASSERT_TRUE(client.frame(std::string("\\CALIB\0", 7) + linearCalibrationBlock()));
    ASSERT_EQ(client.ack(), 5);
    // The reader drops what comes in its first 100 ms: it reads once a general message gets through.
    int n = 0;
    ASSERT_TRUE(waitUntil(5000, [&] {
        return bus.send("in 1 1 " + hex(numberedPacket(n++))) && client.read(8, 50).size() == 8;
    }));
}

} // namespace

TEST(SystemInput, TheChoiceAndItsReasonAreLogged)
{
    TempDir dir;
    const std::string missing = dir.path() + "/no uinput here";
    const std::string display = unusedXDisplay();
    struct Case {
        std::string uinput, display;
        std::string said;
    };
    const Case cases[] = {
        {missing, display,
         missing + ": No such file or directory; system input through XTest on X display \"" + display + "\""},
        {"/dev/null", display, "/dev/null: not a uinput device"},
        {missing, "", missing + ": No such file or directory, and no DISPLAY is named: no system input"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.uinput + " " + c.display);
        SimHarness bus;
        ServiceProcess service;
        ASSERT_TRUE(service.start({}, {{"HVWLOG", "0"}, {"HALVANE_SIM", bus.path()}, {"HALVANE_UINPUT", c.uinput},
                                       {"DISPLAY", c.display}}));
        ASSERT_TRUE(bus.accept());
        ASSERT_TRUE(bus.waitFor("ready"));   // the choice is made before the boards
        EXPECT_NE(service.errors().find(c.said), std::string::npos) << service.errors();
        if (!c.display.empty()) {
            EXPECT_NE(service.errors().find("system input through XTest"), std::string::npos) << service.errors();
        }

        // The bus reports the input either way.
        Client client;
        ASSERT_NO_FATAL_FAILURE(addCalibratedBoard(bus, client));
        ASSERT_TRUE(bus.send("in 1 1 " + hex(penPacket(3000, 2200, 0x04))));
        EXPECT_TRUE(bus.waitFor("input move 480 270"));

        service.kill(SIGTERM);
        EXPECT_EQ(service.wait(), 0);
    }
}

TEST(SystemInput, TheXTestFallBackMovesThePointerAndLetsGoOfItsButton)
{
    if (!programAvailable("Xvfb") || !programAvailable("xdotool") || !programAvailable("xinput"))
        GTEST_SKIP() << "Xvfb, xdotool and xinput are needed";
    XvfbDisplay x;
    ASSERT_TRUE(x.start());
    // The pen's tip is down when the system sleeps, or when the service is stopped.
    for (const char* wayOut : {"sleep", "stop"}) {
        SCOPED_TRACE(wayOut);
        SimHarness bus;
        ServiceProcess service;
        ASSERT_TRUE(service.start({}, {{"HVWLOG", "0"}, {"HALVANE_SIM", bus.path()},
                                       {"HALVANE_UINPUT", "/dev/null"}, {"DISPLAY", x.name()}}));
        ASSERT_TRUE(bus.accept());
        ASSERT_TRUE(bus.waitFor("ready"));
        Client client;
        ASSERT_NO_FATAL_FAILURE(addCalibratedBoard(bus, client));

        ASSERT_TRUE(bus.send("in 1 1 " + hex(penPacket(9000, 6600, 0x05))));
        ASSERT_TRUE(bus.waitFor("input button 1 down"));
        EXPECT_EQ(x.pointerAt({1440, 810}), std::make_pair(1440, 810));
        EXPECT_TRUE(waitUntil(5000, [&] { return leftButtonDown(x.name()); }));

        if (std::string(wayOut) == "sleep") {
            ASSERT_TRUE(bus.send("power sleep"));
            EXPECT_TRUE(waitUntil(5000, [&] { return !leftButtonDown(x.name()); }));
            service.kill(SIGTERM);
            EXPECT_EQ(service.wait(), 0);
        } else {
            service.kill(SIGTERM);
            EXPECT_EQ(service.wait(), 0);
            EXPECT_FALSE(leftButtonDown(x.name())) << "let go of before the service ended";
        }
    }
}
