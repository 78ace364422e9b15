// The X display's input simulator under Xvfb, read back with an XI2 monitor:
// the calls no gesture response makes yet (horizontal scroll, double click)
// and the pointer mapping.
#include "XInputSimulatorImplX11.h"
#include "XiEvents.h"
#include "XvfbDisplay.h"

#include <QGuiApplication>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

namespace {

class X11Simulator : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(programAvailable("xinput"));
        ASSERT_TRUE(x.start());
        setenv("DISPLAY", x.display().c_str(), 1);
        setenv("QT_QPA_PLATFORM", "xcb", 1);
        static int argc = 1;
        static char name[] = "x11_simulator_tests";
        static char* argv[] = {name, nullptr};
        app = std::make_unique<QGuiApplication>(argc, argv);
        monitor.start("xinput", {"test-xi2", "--root"});
        ASSERT_TRUE(monitor.waitForStarted());
        usleep(500000);   // until it has selected its events
        sim = std::make_unique<XInputSimulatorImplX11>();
    }
    void TearDown() override
    {
        sim.reset();
        monitor.kill();
        monitor.waitForFinished();
        app.reset();
    }
    size_t seen(const std::string& type, int detail) { return count(rawEvents(monitor, &text), {type, detail}); }

    XvfbDisplay x;
    std::unique_ptr<QGuiApplication> app;
    QProcess monitor;
    std::string text;
    std::unique_ptr<XInputSimulatorImplX11> sim;
};

TEST_F(X11Simulator, HorizontalScrollAndDoubleClicks)
{
    // Left of zero is wheel button 6, right of it 7, one click per unit.
    sim->mouseScrollX(-2);
    sim->mouseScrollX(3);
    sim->mouseScrollX(0);
    EXPECT_TRUE(waitFor([&] { return seen("RawButtonRelease", 7) == 3; }));
    EXPECT_EQ(seen("RawButtonPress", 6), 2u);
    EXPECT_EQ(seen("RawButtonRelease", 6), 2u);
    EXPECT_EQ(seen("RawButtonPress", 7), 3u);

    // A double click is two clicks of the X button; the simulator's 2 is the right button.
    sim->mouseMoveTo(2048, 1024, xinput::MouseMoved);
    sim->mouseDbClick(1, 2);
    sim->mouseDbClick(2, 2);
    EXPECT_TRUE(waitFor([&] { return seen("RawButtonRelease", 3) == 2; }));
    EXPECT_EQ(seen("RawButtonPress", 1), 2u);
    EXPECT_EQ(seen("RawButtonRelease", 1), 2u);
    EXPECT_EQ(seen("RawButtonPress", 3), 2u);
    EXPECT_EQ(x.pointerPosition(), std::make_pair(960, 270));   // half of 1920, a quarter of 1080
}

} // namespace
