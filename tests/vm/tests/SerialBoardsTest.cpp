// A serial board behind a USB serial adapter of vendor 0x0D48 at the guest
// kernel's own USB: the acm gadget function, which the kernel's cdc_acm makes
// a ttyACM line below that USB device. The real service, started as the
// system starts it, probes that line through udev and termios and serves the
// board; the guest's own serial ports, its console among them, are never
// opened.
#include "AcmBoard.h"
#include "ServiceInGuest.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <sys/inotify.h>
#include <unistd.h>

using namespace nuvratest;
using boardclient::Client;
using boardclient::exists;
using boardclient::hex;
using guestplayers::AcmBoard;
using guestplayers::UsbGadget;

namespace {

std::string serialFile(int port)
{
    return boardclient::deviceFile(port, nuvra::kKindSerial);
}

// Every open of the guest's own serial ports (/dev/ttyS*) from now on.
class SerialPortWatch {
public:
    SerialPortWatch() : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
    {
        if (DIR* d = opendir("/dev")) {
            while (dirent* e = readdir(d))
                if (std::strncmp(e->d_name, "ttyS", 4) == 0 &&
                    inotify_add_watch(fd_, (std::string("/dev/") + e->d_name).c_str(), IN_OPEN | IN_MODIFY) >= 0)
                    ports_.push_back(e->d_name);
            closedir(d);
        }
    }
    ~SerialPortWatch() { close(fd_); }
    const std::vector<std::string>& ports() const { return ports_; }
    // Events seen so far, one a port touched.
    int events()
    {
        char buffer[4096];
        ssize_t n;
        while ((n = read(fd_, buffer, sizeof buffer)) > 0)
            for (char* p = buffer; p < buffer + n; p += sizeof(inotify_event) + reinterpret_cast<inotify_event*>(p)->len)
                ++events_;
        return events_;
    }

private:
    int fd_;
    std::vector<std::string> ports_;
    int events_ = 0;
};

// The USB location of the device a tty line sits below: the bus in the top
// byte, then a nibble per port from the root down.
uint32_t usbLocation(const std::string& line)
{
    char real[4096];
    const std::string device = "/sys/class/tty/" + line.substr(line.rfind('/') + 1) + "/device/..";
    if (!realpath(device.c_str(), real))
        return 0;
    const std::string usb = real;
    uint32_t location = uint32_t(std::atoi(guestplayers::readAttribute(usb + "/busnum").c_str())) << 24;
    const std::string path = guestplayers::readAttribute(usb + "/devpath");
    int shift = 20;
    for (size_t at = 0; at < path.size() && shift >= 0; shift -= 4) {
        location |= uint32_t(std::atoi(path.c_str() + at) & 0x0F) << shift;
        at = path.find('.', at);
        if (at == std::string::npos)
            break;
        ++at;
    }
    return location;
}

class SerialBoardInGuest : public ServiceInGuest {
protected:
    void SetUp() override { ASSERT_TRUE(UsbGadget::loadControllers()) << "no dummy_hcd in this kernel"; }
};

TEST_F(SerialBoardInGuest, TheAdaptersLineIsProbedAndServedAndTheConsoleIsLeftAlone)
{
    SerialPortWatch watch;
    ASSERT_FALSE(watch.ports().empty()) << "the guest has serial ports of its own";
    AcmBoard board("serial");
    ASSERT_TRUE(board.create()) << board.error();
    ASSERT_TRUE(board.plug()) << board.error();
    ASSERT_TRUE(waitUntil(kSlow, [&] { return !board.hostLine().empty(); })) << "no ttyACM line";
    const std::string line = board.hostLine();

    startService();
    // The monitor identifies the board 5 s after the line arrives.
    ASSERT_TRUE(waitUntil(3 * kSlow, [] { return exists(serialFile(6800)); })) << service.errors();
    EXPECT_EQ(logged("Halvane: identified serial device K2.05"), 1) << service.errors();
    const std::string greeting = board.model().received();
    ASSERT_NE(greeting.find(":BP\r"), std::string::npos);
    EXPECT_LT(greeting.find(":BP\r"), greeting.find(":Q1\r"));
    EXPECT_NE(service.errors().find("Added serial device with usb location id " + std::to_string(int(usbLocation(line)))),
              std::string::npos)
        << service.errors();

    Client c;
    ASSERT_TRUE(c.connect(6800));
    ASSERT_TRUE(c.registerAck(7));
    ASSERT_EQ(c.ack(kSlow), 7);
    ASSERT_TRUE(board.line().send(serialMessage("OK")));
    EXPECT_EQ(hex(c.read(5, kSlow)), hex(serialMessage("OK")));
    ASSERT_TRUE(c.frame(":Q0\r"));
    EXPECT_EQ(c.ack(kSlow), 7);
    EXPECT_TRUE(waitUntil(kSlow, [&] { return board.model().count(":Q0\r") == 1; }));

    // Unplugged, the board goes; plugged again, it is identified anew.
    ASSERT_TRUE(board.unplug());
    EXPECT_TRUE(waitUntil(kSlow, [] { return !exists(serialFile(6800)); })) << service.errors();
    const int queries = board.model().count(":Q1\r");
    ASSERT_TRUE(board.plug());
    EXPECT_TRUE(waitUntil(3 * kSlow, [] { return exists(serialFile(6800)); }))
        << service.errors() << "\nversion queries since the plug: " << board.model().count(":Q1\r") - queries;
    EXPECT_EQ(logged("Halvane: identified serial device"), 2);

    EXPECT_EQ(watch.events(), 0) << "a serial port of the guest's own was opened";
    EXPECT_EQ(service.errors().find("/dev/ttyS"), std::string::npos) << service.errors();
}

} // namespace
