// Which tty lines the service treats as board ports, and where it locates them.
#include "linux/UdevSerialPorts.h"

#include <gtest/gtest.h>

using namespace platform;

namespace {

// One tty line and the verdict expected for it; bluetooth and location matter only where port is
// true.
struct Case {
    const char* what;
    TtyLine line;
    bool port;
    bool bluetooth;
    uint32_t location;
};

TEST(SerialPortClassification, OnlyUsbAdaptersAndBluetoothLinksAreBoardPorts)
{
    const uint32_t usb = 0x01230000;   // bus 1, hub ports 2 and 3
    // The kind of line decides first: ttyS4 and ttyAMA0 are refused despite a USB location. ttyUSB
    // and ttyACM lines also need a location and a device node. The rfcomm links need no USB
    // location and get one made up from a fixed base plus the line's last number, so rfcomm2 with
    // 2 becomes 0x40D80002.
    const Case cases[] = {
        {"the machine's own UART", {"ttyS0", "/dev/ttyS0", 0, 4, 64}, false, false, 0},
        {"a UART with a USB device above it", {"ttyS4", "/dev/ttyS4", usb, 4, 68}, false, false, 0},
        {"a USB serial adapter", {"ttyUSB0", "/dev/ttyUSB0", usb, 188, 0}, true, false, usb},
        {"ttyUSB without a USB location", {"ttyUSB1", "/dev/ttyUSB1", 0, 188, 1}, false, false, 0},
        {"a USB modem-class adapter", {"ttyACM0", "/dev/ttyACM0", usb, 166, 0}, true, false, usb},
        {"ttyACM without a USB location", {"ttyACM3", "/dev/ttyACM3", 0, 166, 3}, false, false, 0},
        {"a Bluetooth serial link", {"rfcomm0", "/dev/rfcomm0", 0, 216, 0}, true, true, 0x40D80000},
        {"another Bluetooth link", {"rfcomm2", "/dev/rfcomm2", 0, 216, 2}, true, true, 0x40D80002},
        {"a virtual console", {"tty1", "/dev/tty1", 0, 4, 1}, false, false, 0},
        {"the console", {"console", "/dev/console", 0, 5, 1}, false, false, 0},
        {"a board UART below USB", {"ttyAMA0", "/dev/ttyAMA0", usb, 204, 64}, false, false, 0},
        {"a pseudo-terminal", {"pts0", "/dev/pts/0", 0, 136, 0}, false, false, 0},
        {"an adapter without a node", {"ttyUSB2", "", usb, 188, 2}, false, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SerialPortInfo port;
        // A value that no row expects, so an accepted port whose location was left unset is
        // noticed.
        port.location = 0xDEAD;
        ASSERT_EQ(classifyTtyLine(c.line, &port), c.port);
        // For a refused line only the return value counts; the contents of port are not checked.
        if (!c.port)
            continue;
        EXPECT_EQ(port.path, c.line.node);
        EXPECT_EQ(port.bluetooth, c.bluetooth);
        EXPECT_EQ(port.serialProfile, c.bluetooth);
        EXPECT_EQ(port.location, c.location);
    }
}

} // namespace
