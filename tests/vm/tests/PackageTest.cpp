// The Debian package in a guest booted with systemd: installed with apt from
// the .debs of the tree as a technician installs it (the guest has no network,
// so its image must hold every dependency), the package's own unit starts the
// service, its udev rules give the boards' nodes to the group halvane and the
// person at the seat, and the service, sandboxed by its unit, makes its uinput
// pointer and serves the boards the guest's kernel enumerates.
#include "BoardLibrary.h"
#include "HidServiceFamilies.h"
#include "NuvraBoardProtocol.h"
#include "TestPeers.h"
#include "UhidBoards.h"
#include "UsbInGuest.h"

#include <gtest/gtest.h>

#include <glob.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

using namespace nuvratest;
using boardclient::Client;
using boardclient::exists;
using boardclient::hex;
using guestplayers::FfsBoard;
using guestplayers::InPipe;

namespace {

constexpr const char* kUnit = "nuvrahardwareservice.service";

// A shell command's standard output and error.
std::string shell(const std::string& command)
{
    return commandOutput(command + " 2>&1");
}

std::string firstLine(const std::string& s)
{
    return s.substr(0, s.find('\n'));
}

// The service's package among the tree's .debs (the desktop programs' and
// the header's packages are named halvane-*).
std::string servicePackage()
{
    glob_t found;
    std::string deb;
    if (glob(NUVRA_PACKAGE_DEBS "/halvane_*.deb", 0, nullptr, &found) == 0 && found.gl_pathc == 1)
        deb = found.gl_pathv[0];
    globfree(&found);
    return deb;
}

// The node of the USB device vendor:product, from sysfs ("" while there is none).
std::string usbNode(const std::string& vendor, const std::string& product)
{
    glob_t found;
    std::string node;
    if (glob("/sys/bus/usb/devices/*/idVendor", 0, nullptr, &found) == 0) {
        for (size_t i = 0; i < found.gl_pathc && node.empty(); ++i) {
            const std::string dir = std::string(found.gl_pathv[i]).substr(0, std::strlen(found.gl_pathv[i]) - 9);
            if (firstLine(readFile(dir + "/idVendor")) != vendor || firstLine(readFile(dir + "/idProduct")) != product)
                continue;
            char path[64];
            std::snprintf(path, sizeof path, "/dev/bus/usb/%03d/%03d", std::atoi(readFile(dir + "/busnum").c_str()),
                          std::atoi(readFile(dir + "/devnum").c_str()));
            node = path;
        }
    }
    globfree(&found);
    return node;
}

// A board's node as the package's udev rules leave it: group halvane, mode
// 0660, and the uaccess tag in udev's database for the person at the seat.
::testing::AssertionResult forTheSeatAndTheGroup(const std::string& node)
{
    shell("udevadm settle --timeout=60");
    struct stat st;
    if (stat(node.c_str(), &st) != 0)
        return ::testing::AssertionFailure() << node << ": " << std::strerror(errno);
    const group* halvane = getgrnam("halvane");
    if (!halvane)
        return ::testing::AssertionFailure() << "no group halvane";
    if (st.st_gid != halvane->gr_gid || (st.st_mode & 07777) != 0660) {
        const group* g = getgrgid(st.st_gid);
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", unsigned(st.st_mode & 07777));
        return ::testing::AssertionFailure() << node << " has group " << (g ? g->gr_name : "?") << " and mode " << mode;
    }
    const std::string info = shell("udevadm info --query=property --name=" + shellQuoted(node));
    std::istringstream lines(info);
    std::string line;
    while (std::getline(lines, line))
        if (line.compare(0, 5, "TAGS=") == 0 && line.find(":uaccess:") != std::string::npos)
            return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "udev has no uaccess tag on " << node << ":\n" << info;
}

class PackageInGuest : public UsbBoardsInGuest {
protected:
    // apt install, as a technician would: the unit is enabled and started by the package.
    void install()
    {
        const std::string deb = servicePackage();
        ASSERT_FALSE(deb.empty()) << "not one halvane_*.deb in " NUVRA_PACKAGE_DEBS;
        const int status = std::system(("DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends " +
                                         shellQuoted(deb) + " > /tmp/apt.log 2>&1").c_str());
        ASSERT_EQ(status, 0) << readFile("/tmp/apt.log");
        ASSERT_EQ(firstLine(shell(std::string("systemctl is-enabled ") + kUnit)), "enabled");
        ASSERT_TRUE(waitUntil(kSlow, [] { return firstLine(shell(std::string("systemctl is-active ") + kUnit)) == "active"; }))
            << shell(std::string("systemctl status --no-pager ") + kUnit);
        // Started from the package's own unit, the installed program.
        EXPECT_EQ(firstLine(shell(std::string("systemctl show -p FragmentPath --value ") + kUnit)),
                  "/lib/systemd/system/nuvrahardwareservice.service");
        const std::string pid = firstLine(shell(std::string("systemctl show -p MainPID --value ") + kUnit));
        char exe[256] = {0};
        EXPECT_GT(readlink(("/proc/" + pid + "/exe").c_str(), exe, sizeof exe - 1), 0);
        EXPECT_STREQ(exe, "/usr/bin/nuvrahardwareservice");
        ASSERT_TRUE(waitUntil(kSlow, [&] { return logged("Looking for devices") > 0; })) << log();
    }
    // The service's log in the journal, where its unit sends it.
    std::string log() const override
    {
        return shell(std::string("journalctl -b -q -o cat --no-pager -u ") + kUnit);
    }
};

// Plugged into the running system: the USB board's node is the group's and
// the seat's, and the service under its unit finds it through udev and libusb,
// greets it, and the installed library identifies it and gets its packets.
// Under the same sandbox the service has made its uinput pointer.
TEST_F(PackageInGuest, TheUnitsServiceServesAUsbBoardAndMakesItsUinputPointer)
{
    ASSERT_NO_FATAL_FAILURE(install());
    EXPECT_TRUE(waitUntil(kSlow, [&] { return logged("system input through the uinput device") > 0; })) << log();
    EXPECT_NE(shell("cat /sys/class/input/input*/name").find("Halvane board pointer"), std::string::npos)
        << "no uinput device of the service";

    const UsbProduct& product = usbProduct(1);
    const UsbIdentification& family = usbIdentification("Family3");
    const UsbBoardModel model(family);
    std::unique_ptr<FfsBoard> board = plugBoard("board", product.product, InPipe::Interrupt, model);
    const std::string node = usbNode("0d48", "0001");
    ASSERT_FALSE(node.empty()) << "no 0d48:0001 in sysfs";
    EXPECT_TRUE(forTheSeatAndTheGroup(node));

    ASSERT_TRUE(waitForDeviceFile(6800)) << log();
    ASSERT_TRUE(board->waitForWrites(product.greeting.size(), kSlow)) << log();
    EXPECT_EQ(board->writes(), product.greeting) << log();
    ASSERT_TRUE(readersStarted(1)) << log();

    BoardLibrary lib("/usr/lib/libnuvraboardex.so");
    ASSERT_TRUE(lib.loaded()) << dlerror();
    // The clients' lock in /tmp/nuvraboard, made by the relay's user, opens
    // for a client of another user (root here) under the system's
    // fs.protected_regular.
    EXPECT_TRUE(waitUntil(kSlow, [] {
        struct stat st;
        const passwd* relay = getpwnam("nuvrarelay");
        return relay && stat("/tmp/nuvraboard/.lock.halvane", &st) == 0 && st.st_uid == relay->pw_uid;
    })) << "the relay made no lock";
    HalvaneSemaphore* lock = lib.bind<decltype(::semaphore_create)>("semaphore_create")(nullptr);
    EXPECT_NE(lock, nullptr) << "protected_regular " << readFile("/proc/sys/fs/protected_regular");
    if (lock)
        lib.bind<decltype(::semaphore_remove)>("semaphore_remove")(lock);
    ASSERT_EQ(lib.nuvraAttach(), 1) << log();
    const BoardSlot& slot = lib.state().slots[0];
    EXPECT_EQ(slot.versionNumber, family.versionNumber);
    EXPECT_EQ(slot.serialHigh, family.serialHigh);
    EXPECT_EQ(slot.serialLow, family.serialLow);
    EXPECT_EQ(slot.penType, family.penType);

    Callback callback;
    lib.nuvraSetCallback(int(slot.instance), Callback::received, &callback);
    std::string expected;
    for (const UsbReply& r : kUsbReplies) {
        board->send(r.board);
        expected += r.clients;
    }
    board->send(usbMessage("END"));
    std::string got;
    for (const std::string& packet : callback.until(usbMessage("END")))
        got += packet;
    EXPECT_EQ(hex(got), hex(expected + usbMessage("END")));
    lib.nuvraDetach();
    EXPECT_EQ(firstLine(shell(std::string("systemctl is-active ") + kUnit)), "active");
}

// A HID board of the suite's vendor, listed for the service: its hidraw node
// is the group's and the seat's, and the service under its unit opens it
// through hidraw and serves its input reports on the board's data socket.
TEST_F(PackageInGuest, TheUnitsServiceServesAHidBoardWhoseNodeIsTheGroups)
{
    const HidServiceFamily* family = nullptr;
    for (const HidServiceFamily& f : kHidServiceFamilies)
        if (std::string(f.name) == "OwnHidBoard")
            family = &f;
    ASSERT_NE(family, nullptr);
    // The site's list of HID boards, there before the service starts.
    UhidBoards::writeDeviceList(std::string("# boards\n") + family->line);
    ASSERT_NO_FATAL_FAILURE(install());

    UhidBoards boards;
    FamilyBoard board("31", family->add, family->descriptor);
    ASSERT_TRUE(boards.start({&board}));
    EXPECT_TRUE(forTheSeatAndTheGroup(boards.bridge.hidrawNode("31")));

    const std::string file = boardclient::deviceFile(6800, nuvra::kKindHid);
    ASSERT_TRUE(waitUntil(kSlow, [&] { return exists(file); })) << log();
    {
        const boardclient::StateBlock block(file);
        ASSERT_TRUE(block.get());
        EXPECT_TRUE(waitUntil(kSlow, [&] { return block->hidVendor == 0x0D48; }));
        EXPECT_EQ(block->hidProduct, 0x000Fu);
    }
    Client c;
    ASSERT_TRUE(c.connect(6800));
    ASSERT_TRUE(c.registerAck(5));
    ASSERT_EQ(c.ack(kSlow), 5);
    const std::string pen = hidPen(0x1234, 0x2345);
    const std::string message = {5, 0x32, 'O', 'K', '!'};
    const std::string report = hidInputReport(pen + message);
    ASSERT_TRUE(boards.harness.input("31", std::vector<uint8_t>(report.begin(), report.end())));
    EXPECT_EQ(hex(c.read(pen.size() + message.size(), kSlow)), hex(pen + message)) << log();
    boards.harness.detach(&board);
    EXPECT_TRUE(waitUntil(kSlow, [&] { return !exists(file); })) << log();
}

} // namespace
