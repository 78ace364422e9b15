// The libusb backend without boards: it starts and stops cleanly, and a watch
// either fails (no usbfs here) or reports nothing for a product nobody has.
#include "linux/LibusbBus.h"
#include "linux/SystemUsbBus.h"

#include "RunLoop.h"

#include <gtest/gtest.h>

using namespace platform;

TEST(LibusbBus, SystemBusIsLibusb)
{
    std::unique_ptr<UsbBus> bus = makeSystemUsbBus();
    ASSERT_TRUE(bus);
    EXPECT_NE(dynamic_cast<LibusbBus*>(bus.get()), nullptr);
}

TEST(LibusbBus, WatchWithoutBoardsReportsNothing)
{
    for (int round = 0; round < 2; ++round) {   // a second context after the first has gone
        LibusbBus bus;
        int arrivals = 0, removals = 0;
        int id = bus.watch(0x0D48, 0x00FE, [&](std::shared_ptr<UsbDevice>) { ++arrivals; },
                           [&](uint32_t) { ++removals; });
        if (bus.available()) {
            EXPECT_GT(id, 0);
        } else {
            EXPECT_EQ(id, -1) << "a bus without libusb cannot watch";
        }
        for (int i = 0; i < 5; ++i)
            RunLoop::main().runOnce(20);
        EXPECT_EQ(arrivals, 0);
        EXPECT_EQ(removals, 0);
        if (id > 0) {
            bus.unwatch(id);
            bus.unwatch(id);   // twice is harmless
        }
    }
}
