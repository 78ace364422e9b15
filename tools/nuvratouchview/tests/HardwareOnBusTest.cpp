// The device layer on the real libnuvraboardex against the real service, with
// two USB boards played on the simulated bus.
#include "BoardsOnBus.h"
#include "NuvraHardware.h"
#include "NuvraWrapper.h"

#include <QGuiApplication>

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

namespace {

class HardwareOnBus : public BoardsOnBus {};

TEST_F(HardwareOnBus, BoardsAreConfiguredAndTheirPensReported)
{
    int argc = 1;
    char name[] = "nuvratouchview_tests";
    char* argv[] = {name, nullptr};
    QGuiApplication app(argc, argv);

    NuvraHardware hardware;
    std::mutex lock;
    QList<NuvraHardware::PenEvent> pens;
    // Without a context object the lambda runs on the library's thread.
    QObject::connect(&hardware, &NuvraHardware::penEvent, [&](NuvraHardware::PenEvent e) {
        std::lock_guard<std::mutex> l(lock);
        pens << e;
    });
    std::atomic<int> count{-1};
    QObject::connect(&hardware, &NuvraHardware::deviceEnumCount, [&](int n) { count = n; });
    ASSERT_TRUE(hardware.init());
    EXPECT_EQ(count, 2) << "every device is counted";

    // Only the devices of the board class are taken, as a second binding reads them.
    NuvraWrapper reader;
    reader.Attach();
    ASSERT_NE(reader.library(), nullptr);
    QList<int> boards;
    for (int i = 0; i < reader.GetDeviceCount(); ++i) {
        _NUVRA_DEVICE_INFO info = {};
        info.recordVersion = 9;
        if (reader.EnumDeviceInfo(i, &info) && info.deviceClass == 1)
            boards << int(info.instance);
    }
    ASSERT_FALSE(boards.isEmpty());
    EXPECT_EQ(hardware.boards(), boards);

    // The first board (V2.10) is one: it gets the commands.
    hardware.setPenHardwareMode(0, NuvraHardware::PenHardwareDefault);
    hardware.setEraseReportMode(NuvraHardware::EraseOn);
    EXPECT_TRUE(player.waitForWrite(kFirstBoard, ":PN02\r"));
    EXPECT_TRUE(player.waitForWrite(kFirstBoard, ":PL1\r"));

    // The destinations, read back through the library.
    hardware.setPenReportMode(1, NuvraHardware::PenToClients);
    hardware.setTouchReportMode(NuvraHardware::TouchToClients);
    for (int instance : hardware.boards()) {
        EXPECT_EQ(reader.GetPointingDeviceDestination(instance, 1, false), 1);
        EXPECT_EQ(reader.GetTouchDestination(instance), 1);
    }

    // A pen of the board reaches the program, not the pointer.
    ASSERT_TRUE(play(kFirstBoard, std::string("\x08\x21\x00\x00\x10\x00\x10\x0d", 8)));
    ASSERT_TRUE(waitUntil(5000, [&] {
        std::lock_guard<std::mutex> l(lock);
        return !pens.isEmpty();
    }));
    {
        std::lock_guard<std::mutex> l(lock);
        EXPECT_EQ(pens[0].pen, 1);
        EXPECT_TRUE(pens[0].tip);
        EXPECT_TRUE(pens[0].proximity);
    }

    hardware.setPenReportMode(1, NuvraHardware::PenToSystem);
    hardware.setTouchReportMode(NuvraHardware::TouchToSystem);
    hardware.uninit();
}

} // namespace
