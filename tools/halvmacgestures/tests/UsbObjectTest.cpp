// The board link on the fake hidapi, a gesture-board model at the far end.
#include "CoreApp.h"
#include "EventQueue.h"
#include "GestureBoardModel.h"
#include "GestureGroup.h"
#include "UsbObject.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSemaphore>
#include <QThread>

#include <hidapi/hidapi.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

namespace {

// Runs a UsbObject against board models on a simulated HID bus and checks both directions of the
// link: the command bytes the models received, and the contact groups, sizes and light counts that
// come out of their reports. Models are attached before connect() starts the bus, and the
// UsbObject is built last so that it finds them. Replies arrive while events are processed, so the
// tests pump until a condition holds before they check results.
size_t count(const std::vector<uint8_t>& v, uint8_t c)
{
    return size_t(std::count(v.begin(), v.end(), c));
}

struct Groups : EventQueueObserver {
    int notified = 0;
    void notify(EventQueue&) override { ++notified; }
};

class UsbObjectOnFake : public ::testing::Test {
protected:
    void SetUp() override
    {
        app();
        bus = std::make_unique<HidSimHarness>(dir.path() + "/hid.socket");
        setenv("HALVANE_HIDSIM", bus->path().c_str(), 1);
        queue.attach(groups);
    }
    void connect()
    {
        bus->start();
        ASSERT_EQ(hid_init(), 0);
        ASSERT_TRUE(bus->waitConnected());
    }
    void TearDown() override
    {
        // popFront() returns null once the queue is empty, which ends the loop; whoever pops a
        // group owns it, so those a test left behind are freed here.
        while (GestureGroup* g = queue.popFront())
            delete g;
    }

    TempDir dir;
    std::unique_ptr<HidSimHarness> bus;
    EventQueue queue;
    QSemaphore semaphore;
    Groups groups;
};

TEST_F(UsbObjectOnFake, OpensTheFirstListedBoardOfUsageA3AndQueuesItsContacts)
{
    // The first has the listed vendor but usage 0x01, the second an unlisted vendor. Both are
    // attached ahead of the right one, so simply opening the first device found would fail the
    // test.
    GestureBoardModel wrongUsage("a", 0x28E1, 0x01), unlisted("b", 0x1234), board("c", 0x28E1, 0xA3, 'N');
    for (auto* m : {&wrongUsage, &unlisted, &board})
        bus->attach(m);
    connect();
    UsbObject usb(&queue, &semaphore, nullptr);
    ASSERT_TRUE(pump([&] { return board.commands().size() >= 3; }));
    EXPECT_EQ(board.commands(), (std::vector<uint8_t>{0xC1, 0xF2, 0x33}));
    EXPECT_EQ(usb.boardType(), gestureboard::QbtBoard);
    EXPECT_TRUE(wrongUsage.commands().empty());
    EXPECT_TRUE(unlisted.commands().empty());

    // Information: the LED counts, answered with 0x44 twice.
    ASSERT_TRUE(bus->input("c", GestureBoardModel::qbtInformation(5, 2, {10, 20, 30, 40, 50})));
    ASSERT_TRUE(pump([&] { return count(board.commands(), 0x44) == 2; }));
    EXPECT_EQ(usb.y_light_num, 30);
    EXPECT_EQ(usb.x_light_num, 120);

    // Two contacts, then one that lifts.
    ASSERT_TRUE(bus->input("c", GestureBoardModel::contactReport({{7, 1, 0x100, 0x200}, {7, 2, 0x300, 0x400}})));
    ASSERT_TRUE(bus->input("c", GestureBoardModel::contactReport({{0, 1, 0x110, 0x210}})));
    ASSERT_TRUE(pump([&] { return queue.getSize() == 2; }));
    EXPECT_EQ(groups.notified, 2);
    std::unique_ptr<GestureGroup> first(queue.popFront()), second(queue.popFront());
    ASSERT_EQ(first->numberOfTouchPoints(), 2);
    EXPECT_EQ(first->getPoint(2).front()->x, 0x300);
    EXPECT_EQ(first->getPoint(2).front()->status, TouchPoint::Touching);
    EXPECT_EQ(second->getPoint(1).front()->status, TouchPoint::Lifted);
    EXPECT_GE(second->getTimeOfGesture(), first->getTimeOfGesture());

    // A report of eleven contacts is no contact report.
    auto oversized = GestureBoardModel::contactReport({{7, 1, 1, 1}});
    // Byte 61 holds the contact count; the rest of the report stays valid, so only the count can
    // get it refused.
    oversized[61] = 11;
    ASSERT_TRUE(bus->input("c", oversized));
    ASSERT_TRUE(bus->sync());
    // Nothing signals a dropped report, so these rounds give a wrongly accepted group the chance
    // to reach the queue, which the two pops left empty.
    for (int i = 0; i < 20; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    EXPECT_EQ(queue.getSize(), 0);

    // Unplugged: forgotten, then found again once it is back.
    bus->detach(&board);
    ASSERT_TRUE(pump([&] { return usb.boardType() == gestureboard::NoBoard; }));
    EXPECT_EQ(count(board.commands(), 0xF0), 0u);   // the release reports went nowhere
    bus->attach(&board);
    // The model keeps its command log while unplugged, so 0xC1 goes from one to two when the board
    // is opened again.
    ASSERT_TRUE(pump([&] { return count(board.commands(), 0xC1) == 2; }));
    EXPECT_EQ(usb.boardType(), gestureboard::QbtBoard);

    bool stopped = false;
    QObject::connect(&usb, &UsbObject::onUSBDeviceStopped, [&] { stopped = true; });
    usb.closeDev();
    ASSERT_TRUE(pump([&] { return count(board.commands(), 0xF0) == 2; }));
    usb.waitForUSBDeviceStopped();
    ASSERT_TRUE(pump([&] { return stopped; }));
}

TEST_F(UsbObjectOnFake, ACorvelBoardTakesOnlyAGeometryWithoutZeros)
{
    GestureBoardModel board("c", 0x0D48);
    bus->attach(&board);
    connect();
    UsbObject usb(&queue, &semaphore, nullptr);
    ASSERT_TRUE(pump([&] { return board.commands().size() >= 3; }));
    EXPECT_EQ(usb.boardType(), gestureboard::CorvelBoard);
    ASSERT_TRUE(bus->input("c", GestureBoardModel::corvelInformation(1600, 0, 4095, 4095)));
    // The 0x44 pair comes even for a refused report, so waiting for it shows that the report was
    // handled before the width is checked. The height of 0 keeps the 1600 out as well.
    ASSERT_TRUE(pump([&] { return count(board.commands(), 0x44) == 2; }));
    EXPECT_EQ(usb.width_mm, 0);
    ASSERT_TRUE(bus->input("c", GestureBoardModel::corvelInformation(1600, 900, 4095, 2047)));
    ASSERT_TRUE(pump([&] { return count(board.commands(), 0x44) == 4; }));
    EXPECT_EQ(usb.width_mm, 1600);
    EXPECT_EQ(usb.height_mm, 900);
    EXPECT_EQ(usb.maxYcord, 2047);
    usb.closeDev();
}

} // namespace
