// The controller's queue rules and board parameters; its reader finds no board
// (the fake hidapi without a link lists none).
#include "CoreApp.h"
#include "Controller.h"
#include "UsbObject.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

namespace {

// One report: (id, x, y) per contact, all touching.
GestureGroup* report(std::vector<std::tuple<int, int, int>> contacts, int ms)
{
    // The group is handed to the queue and then to the controller; the tests do not delete it.
    auto* g = new GestureGroup;
    for (auto [id, x, y] : contacts)
        g->addTouchPoint(new TouchPoint{id, TouchPoint::Touching, x, y});
    g->setTimeOfGesture(ms);
    return g;
}

class ControllerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        app();
        // Must come before the controller is made, because its reader would otherwise find the
        // link of an earlier environment and perhaps a board.
        unsetenv("HALVANE_HIDSIM");
        controller = std::make_unique<Controller>();   // after the application: its reader starts a timer
    }
    std::unique_ptr<Controller> controller;
};

TEST_F(ControllerTest, OneFingerReportsAreDroppedBeforeTheNextTwoFingerOne)
{
    // One call of processGesture() takes all three reports: it drops the two with one finger and
    // accumulates the third. Were the first two kept, finger 1 would start at x 10 instead of
    // 1000.
    controller->queue().pushBack(report({{1, 10, 10}}, 0));
    controller->queue().pushBack(report({{1, 12, 10}}, 4));
    controller->queue().pushBack(report({{1, 1000, 1000}, {2, 1600, 1000}}, 8));
    EXPECT_TRUE(controller->hasDataPending());
    EXPECT_EQ(controller->processGesture().code, 0);   // single samples: nothing to classify yet
    EXPECT_EQ(controller->queue().getSize(), 0);
    EXPECT_EQ(controller->gesture().numberOfTouchPoints(), 2);
    EXPECT_FALSE(controller->hasDataPending());

    // With nothing but one-finger reports queued, the call empties the queue and returns no code,
    // so a caller looping on hasDataPending() comes to an end.
    controller->queue().pushBack(report({{1, 10, 10}}, 0));
    controller->queue().pushBack(report({{1, 10, 10}}, 0));
    EXPECT_EQ(controller->processGesture().code, 0);
    EXPECT_EQ(controller->queue().getSize(), 0);
    EXPECT_FALSE(controller->hasDataPending());
}

TEST_F(ControllerTest, TheSecondReportOfASequenceIsClassified)
{
    // Without a board the geometry is 1 x 1 mm of 1 x 1 counts: two fingers one
    // above the other, lifted at once within 200 ms, are a tap.
    controller->queue().pushBack(report({{1, 1000, 1000}, {2, 1000, 1600}}, 0));
    controller->processGesture();
    // report() makes touching samples, so it supplies just the time here and the lifted samples
    // are added by hand.
    auto* lifted = report({}, 90);
    lifted->addTouchPoint(new TouchPoint{1, TouchPoint::Lifted, 1001, 1000});
    lifted->addTouchPoint(new TouchPoint{2, TouchPoint::Lifted, 1001, 1601});
    controller->queue().pushBack(lifted);
    gesture_info g = controller->processGesture();
    EXPECT_EQ(g.code, 0x21);
    // The tap is placed at the latest sample of finger 1, x 1001, not at its first, x 1000.
    EXPECT_EQ(g.x, 1001);
    EXPECT_EQ(controller->gesture().numberOfTouchPoints(), 0);
}

TEST_F(ControllerTest, SixContactsChangeNothingAndANewFingerCountStartsOver)
{
    controller->queue().pushBack(report({{1, 1000, 1000}, {2, 1600, 1000}}, 0));
    controller->processGesture();
    // A report with six contacts is dropped whole. Finger 1 keeps its x of 1000; had the report
    // been merged, its latest x would be 1.
    controller->queue().pushBack(report({{1, 1, 1}, {2, 2, 2}, {3, 3, 3}, {4, 4, 4}, {5, 5, 5}, {6, 6, 6}}, 10));
    controller->processGesture();
    ASSERT_EQ(controller->gesture().numberOfTouchPoints(), 2);
    EXPECT_EQ(controller->gesture().getPoint(1).back()->x, 1000);

    // Three fingers at time 0 add up with the two; at a later time they replace them.
    controller->queue().pushBack(report({{1, 1000, 1000}, {2, 1200, 1000}, {3, 1400, 1000}}, 0));
    controller->processGesture();
    EXPECT_EQ(controller->gesture().numberOfTouchPoints(), 3);
    controller->queue().pushBack(report({{1, 1000, 1000}, {2, 1200, 1000}, {3, 1400, 1000}, {4, 1600, 1000}}, 20));
    controller->processGesture();
    EXPECT_EQ(controller->gesture().numberOfTouchPoints(), 4);
    // A single sample proves that the four-finger report replaced the old tracks; adding to them
    // would have left two samples for finger 1.
    EXPECT_EQ(controller->gesture().getPoint(1).size(), 1u);
}

TEST(ControllerGeometry, BoardParameters)
{
    // In mode 0 one LED stands for 6 mm (200 * 6 = 1200, 100 * 6 = 600), in mode 1 for 9 mm (150 *
    // 9 = 1350, 80 * 9 = 720). Values that are not known become 1 or the defaults, never 0, so the
    // classifier can divide by them.
    struct Case {
        const char* name;
        int type, mode, xLeds, yLeds, w, h, maxX, maxY;
        Controller::BoardGeometry expected;
    } cases[] = {
        {"QBT mode 0", 1, 0, 200, 100, 0, 0, 0, 0, {1200, 600, 4095, 4095}},
        {"QBT mode 1", 1, 1, 150, 80, 0, 0, 0, 0, {1350, 720, 4095, 4095}},
        {"QBT other mode", 1, 2, 150, 80, 0, 0, 0, 0, {1, 1, 4095, 4095}},
        {"Corvel", 2, 0, 200, 100, 1600, 900, 32767, 32767, {1600, 900, 32767, 32767}},
        {"Corvel before its information", 2, 0, 200, 100, 0, 0, 0, 0, {1200, 600, 4095, 4095}},
        {"no board", 0, 0, 200, 100, 0, 0, 0, 0, {1, 1, 1, 1}},
    };
    for (const Case& c : cases) {
        Controller::BoardGeometry g = Controller::boardGeometry(c.type, c.mode, c.xLeds, c.yLeds, c.w, c.h, c.maxX,
                                                                c.maxY);
        EXPECT_TRUE(g == c.expected) << c.name << ": " << g.widthMm << " " << g.heightMm;
    }
}

TEST_F(ControllerTest, TheQuitPathDeletesTheReaderAndTellsTheOwner)
{
    bool deleted = false;
    QObject::connect(controller.get(), &Controller::onUSBDeviceDeleted, [&] { deleted = true; });
    EXPECT_TRUE(controller->initialize());
    // The call may return before the reader is gone; the signal is what tells the owner.
    controller->waitForUSBDeviceDeleted();
    QElapsedTimer timer;
    timer.start();
    // Events have to be processed here, or a signal delivered through the event loop would never
    // arrive. After 5 seconds the loop gives up and the check below fails instead of hanging.
    while (!deleted && timer.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    EXPECT_TRUE(deleted);
    // Once the reader is deleted the controller cannot be started again, but processGesture() may
    // still be called and finds nothing.
    EXPECT_FALSE(controller->initialize());
    EXPECT_EQ(controller->processGesture().code, 0);
    deleted = false;
    controller->waitForUSBDeviceDeleted();   // no reader: at once
    // Checked without processing events: with no reader left, the signal comes from within the
    // call itself.
    EXPECT_TRUE(deleted);
}

} // namespace
