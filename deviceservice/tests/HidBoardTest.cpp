// HID boards against the real service binary on the simulated bus: matching
// by the HID device list, set-up of each family with its exact feature and
// output reports, report checks, packet translation, private modes and their
// keep-alive. The system-wide list lives on a tmpfs of this test's own mount
// namespace; the user's list under a private HOME.
#include "HidServiceFamilies.h"
#include "SimHarness.h"

#include "Displays.h"
#include "NuvraBoardProtocol.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <deque>
#include <fstream>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace boardclient;
using namespace nuvratest;

namespace {

std::string hidFile(int port)
{
    return boardclient::deviceFile(port, nuvra::kKindHid);
}

// An input report of 64 bytes as the bus carries it.
std::string inputReport(const std::string& payload, int id = 2)
{
    return hex(hidInputReport(payload, id));
}

int u16(const std::string& s, size_t at)
{
    return uint8_t(s[at]) | uint8_t(s[at + 1]) << 8;
}

class HidBoards : public ::testing::Test {
protected:
    void SetUp() override
    {
        systemList = mount("tmpfs", "/etc/xdg", "tmpfs", 0, "mode=0755") == 0;
        if (systemList)
            mkdir("/etc/xdg/Halvane", 0755);
        mkdir((home.path() + "/.config").c_str(), 0755);
        mkdir((home.path() + "/.config/Halvane").c_str(), 0755);
    }
    void TearDown() override
    {
        if (started) {
            service.kill(SIGTERM);
            EXPECT_EQ(service.wait(), 0) << service.errors();
        }
        if (systemList)
            umount("/etc/xdg");
    }
    static void write(const std::string& path, const std::string& content)
    {
        std::ofstream out(path);
        out << content;
    }
    void systemFile(const std::string& content) { write("/etc/xdg/Halvane/thirdpartydevices.ini", content); }
    void userFile(const std::string& content) { write(home.path() + "/.config/Halvane/thirdpartydevices.ini", content); }
    void start(const std::map<std::string, std::string>& extra = {})
    {
        std::map<std::string, std::string> env = {
            {"HVWLOG", "0"}, {"HALVANE_SIM", bus.path()}, {"HOME", home.path()}, {"DISPLAY", ""}};
        for (const auto& e : extra)
            env[e.first] = e.second;
        ASSERT_TRUE(service.start({}, env));
        ASSERT_TRUE(bus.accept());
        ASSERT_TRUE(waitLine("ready"));
        started = true;
    }
    void connect(Client& c, int port = 6800)
    {
        ASSERT_TRUE(c.connect(port));
        ASSERT_TRUE(c.registerAck(5));
        ASSERT_EQ(c.ack(), 5);
    }
    void command(Client& c, const std::string& frame)
    {
        ASSERT_TRUE(c.frame(frame));
        ASSERT_EQ(c.ack(), 5) << frame;
    }
    bool waitLine(const std::string& prefix, std::string* line = nullptr, int timeoutMs = 3000)
    {
        for (auto it = backlog.begin(); it != backlog.end(); ++it) {
            if (it->compare(0, prefix.size(), prefix) == 0) {
                if (line)
                    *line = *it;
                backlog.erase(it);
                return true;
            }
        }
        std::vector<std::string> skipped;
        bool found = bus.waitFor(prefix, line, timeoutMs, &skipped);
        backlog.insert(backlog.end(), skipped.begin(), skipped.end());
        return found;
    }
    // Bytes of the next feature report (or output report) sent to location.
    std::string nextFeature(int location, int timeoutMs = 3000)
    {
        std::string line;
        char head[32];
        std::snprintf(head, sizeof head, "feature %x ", location);
        return waitLine(head, &line, timeoutMs) ? line.substr(line.rfind(' ') + 1) : "";
    }
    std::string nextOutput(int location, int timeoutMs = 3000)
    {
        std::string line;
        char head[32];
        std::snprintf(head, sizeof head, "out %x ", location);
        return waitLine(head, &line, timeoutMs) ? line.substr(line.rfind(' ') + 1) : "";
    }
    std::vector<std::string> reportsWithin(int timeoutMs)
    {
        for (const std::string& l : bus.drain(timeoutMs))
            backlog.push_back(l);
        std::vector<std::string> found;
        for (auto it = backlog.begin(); it != backlog.end();) {
            if (it->rfind("feature ", 0) == 0 || it->rfind("out ", 0) == 0) {
                found.push_back(*it);
                it = backlog.erase(it);
            } else {
                ++it;
            }
        }
        return found;
    }
    bool logged(const std::string& text) { return service.errors().find(text) != std::string::npos; }

    TempDir home;
    SimHarness bus;
    ServiceProcess service;
    std::deque<std::string> backlog;
    bool systemList = false;
    bool started = false;
};

// ---- One body over every family the service treats apart ------------------------------

class HidFamilies : public HidBoards, public ::testing::WithParamInterface<HidServiceFamily> {};

TEST_P(HidFamilies, SetUpWithItsReportsAndServesPackets)
{
    const HidServiceFamily& f = GetParam();
    if (!systemList)
        GTEST_SKIP() << "no /etc/xdg to mount the system-wide list on";
    systemFile(std::string("# boards\n") + f.line + "\n");
    start();
    ASSERT_TRUE(bus.send(std::string("add hid 31 ") + f.add + " " + f.descriptor));
    ASSERT_TRUE(waitUntil(5000, [] { return exists(hidFile(6800)); })) << service.errors();

    // The block tells clients which HID board this is.
    {
        const boardclient::StateBlock block(hidFile(6800));
        ASSERT_TRUE(block.get());
        unsigned vendor = 0, product = 0, page = 0, usage = 0;
        std::sscanf(f.add, "%x %x %x %x", &vendor, &product, &page, &usage);
        // The board fills its block right after the device file appears.
        EXPECT_TRUE(waitUntil(5000, [&] { return block->hidVendor == vendor; }));
        EXPECT_EQ(block->hidVendor, vendor);
        EXPECT_EQ(block->hidProduct, product);
        EXPECT_EQ(block->hidUsage, usage);
    }

    Client c;
    connect(c);
    command(c, ":Q1\r");
    EXPECT_EQ(nextFeature(0x31), f.query);
    command(c, ":DI\r");
    if (!f.di.empty()) {
        EXPECT_EQ(nextOutput(0x31), f.di);
    }
    command(c, ":BC\r");
    EXPECT_EQ(f.bcIsOutput ? nextOutput(0x31) : nextFeature(0x31), f.bc);
    // Not on the list of board commands, or too short to be one.
    command(c, ":ZZ\r");
    command(c, ":Q");
    EXPECT_TRUE(reportsWithin(300).empty());
    EXPECT_TRUE(logged("HID Feature Report filtered!"));

    // One report may carry several packets; the single screen leaves the point as it is.
    const std::string pen = hidPen(0x1234, 0x2345);
    const std::string message = {5, 0x32, 'O', 'K', '!'};
    ASSERT_TRUE(bus.send("in 31 0 " + inputReport(pen + message)));
    EXPECT_EQ(hex(c.read(pen.size() + message.size(), 3000)), hex(pen + message));

    ASSERT_TRUE(bus.send("remove 31"));
    ASSERT_TRUE(waitUntil(5000, [] { return !exists(hidFile(6800)); }));
}

INSTANTIATE_TEST_SUITE_P(Families, HidFamilies, ::testing::ValuesIn(kHidServiceFamilies),
                         [](const ::testing::TestParamInfo<HidServiceFamily>& info) { return std::string(info.param.name); });

TEST_F(HidBoards, ReportsAreCheckedBeforeTheirPayloadIsUsed)
{
    userFile("d48|0|ff00|1|0|5|0|6|40|2|40\n");
    start();
    ASSERT_TRUE(bus.send("add hid 7 d48 20 ff00 1 " + hidBoardDescriptor("0600ff", "01")));
    ASSERT_TRUE(waitUntil(5000, [] { return exists(hidFile(6800)); })) << service.errors();
    Client c;
    connect(c);

    // A length byte beyond the report, a status payload, and a report of another ID never reach clients.
    std::string overlong(64, '\0');
    overlong[0] = 2;
    overlong[1] = char(200);
    overlong[2] = 8;
    ASSERT_TRUE(bus.send("in 7 0 " + hex(overlong)));
    ASSERT_TRUE(bus.send("in 7 0 " + inputReport({0x32, 1, 2, 3})));
    ASSERT_TRUE(bus.send("in 7 0 " + inputReport(hidPen(1, 1), 3)));
    // A text reply of the board arrives whole, its first byte turned into the report length.
    std::string reply(64, '\0');
    reply.replace(0, 9, std::string("\x02HV_DI OK", 9));
    ASSERT_TRUE(bus.send("in 7 0 " + hex(reply)));
    std::string expected = reply;
    expected[0] = 64;
    EXPECT_EQ(hex(c.read(64, 3000)), hex(expected));
    EXPECT_EQ(c.read(1, 500), "");
    EXPECT_TRUE(logged("does not fit a report of 64 bytes"));

    // A packet cut over two reports is joined.
    const std::string pen = hidPen(0x0100, 0x0200);
    ASSERT_TRUE(bus.send("in 7 0 " + inputReport(pen.substr(0, 3))));
    ASSERT_TRUE(bus.send("in 7 0 " + inputReport(pen.substr(3))));
    EXPECT_EQ(hex(c.read(pen.size(), 3000)), hex(pen));
}

TEST_F(HidBoards, ListFileDecidesWhichDevicesAreBoards)
{
    if (!systemList)
        GTEST_SKIP() << "no /etc/xdg to mount the system-wide list on";
    systemFile("28e1|0|d|4|0|5|0|6|40|2|40\n"
               "not|a|line\n"
               "1234|5|ff00|1\n");
    // The same board again with another feature ID: the first definition wins.
    userFile("28E1|0|D|4|0|9|0|6|40|2|40\n");
    start();
    EXPECT_TRUE(logged("Halvane: Defining HID Device 28e1 0 d 4 5\n"));
    EXPECT_FALSE(logged("Defining HID Device 28e1 0 d 4 9"));
    EXPECT_FALSE(logged("Defining HID Device 1234"));

    // Another vendor with the same collection, and the right vendor without it, are not boards.
    ASSERT_TRUE(bus.send("add hid 1 1111 1 d 4 " + hidBoardDescriptor("050d", "04")));
    ASSERT_TRUE(bus.send("add hid 2 28e1 1 d 5 " + hidBoardDescriptor("050d", "05")));
    // No feature report with the listed ID: no board either.
    ASSERT_TRUE(bus.send("add hid 3 28e1 2 d 4 " + hidBoardDescriptor("050d", "04", 2, 7, 6)));
    // The right one, under a second top-level collection.
    ASSERT_TRUE(bus.send("add hid 4 28e1 3 1 2 05010902a101c0" + hidBoardDescriptor("050d", "04")));
    ASSERT_TRUE(waitUntil(5000, [] { return exists(hidFile(6800)); })) << service.errors();
    usleep(300000);
    EXPECT_FALSE(exists(hidFile(6801)));
    Client c;
    connect(c);
    command(c, ":Q0\r");
    EXPECT_EQ(nextFeature(4), "05043a51300d" + hexZeros(57));
}

// Feature reports of the board's commands as the service sends them.
std::string featureOf(const std::string& command)
{
    std::string r(63, '\0');
    r[0] = 5;
    r[1] = char(command.size());
    r.replace(2, command.size(), command);
    return hex(r);
}

TEST_F(HidBoards, PrivateModesAreKeptAliveAndRestoredAfterAStall)
{
    userFile("d48|0|ff00|1|0|5|0|6|40|2|40\n");
    start();
    ASSERT_TRUE(bus.send("add hid 9 d48 10 ff00 1 " + hidBoardDescriptor("0600ff", "01")));
    ASSERT_TRUE(waitUntil(5000, [] { return exists(hidFile(6800)); })) << service.errors();
    const std::string keepAlive = featureOf(":KA3\r");
    // The next command other than the keep-alive, which runs on its own clock.
    auto nextCommand = [&](int timeoutMs = 3000) {
        std::string f;
        while ((f = nextFeature(9, timeoutMs)) == keepAlive) {
        }
        return f;
    };
    {
        Client c;
        connect(c);
        command(c, "\\PD 2 0 1");
        EXPECT_EQ(nextFeature(9), featureOf(":PM21\r"));
        EXPECT_EQ(nextFeature(9, 5000), keepAlive);

        // The service stops for longer than a period: the pen is forced back first.
        service.kill(SIGSTOP);
        sleep(5);
        service.kill(SIGCONT);
        EXPECT_EQ(nextFeature(9, 5000), featureOf(":PM21\r"));
        EXPECT_EQ(nextFeature(9, 5000), keepAlive);

        command(c, "\\TD[1]");
        EXPECT_EQ(nextCommand(), featureOf(":PF1\r"));
        // A serial number locks the private modes for a few periods: leaving them sends nothing.
        command(c, "\\SN001a00012345");
        command(c, "\\TD[0]");
        for (const std::string& line : reportsWithin(500))
            EXPECT_NE(line.substr(line.rfind(' ') + 1), featureOf(":PF0\r")) << line;
        command(c, "\\TD[1]");
        EXPECT_EQ(nextCommand(), featureOf(":PF1\r"));
    }
    // The last private client has gone: the next packet returns touch and pen to the system.
    ASSERT_TRUE(waitUntil(3000, [&] { return logged("Exiting client instance"); }));
    ASSERT_TRUE(bus.send("in 9 0 " + inputReport(hidPen(5, 5))));
    EXPECT_EQ(nextCommand(), featureOf(":PF0\r"));
    EXPECT_EQ(nextCommand(), featureOf(":PM20\r"));
    EXPECT_TRUE(waitUntil(5000, [&] { return logged("HID Keep Alive stopped"); }));
}

TEST_F(HidBoards, TwoDisplaysSideBySideNormaliseToTheWholeDesktop)
{
    if (!programAvailable("Xvfb") || !programAvailable("xrandr"))
        GTEST_SKIP() << "needs Xvfb and xrandr";
    ChildProcess x;
    ASSERT_TRUE(x.start({"Xvfb", "-displayfd", "3", "-noreset", "-nolisten", "tcp", "-screen", "0", "3840x1080x24"}, 3));
    std::string number;
    ASSERT_TRUE(x.readReport(&number));
    const std::string display = ":" + number;
    // The main display is the right-hand one.
    commandOutput("DISPLAY=" + display + " xrandr --setmonitor left 1920/508x1080/286+0+0 none");
    commandOutput("DISPLAY=" + display + " xrandr --setmonitor '*right' 1920/508x1080/286+1920+0 none");
    ASSERT_NE(commandOutput("DISPLAY=" + display + " xrandr --listmonitors").find("*right"), std::string::npos);

    userFile("d48|f|ff00|1|0|5|0|6|40|2|40\n");
    start({{"DISPLAY", display}});
    ASSERT_TRUE(bus.send("add hid 31 d48 f ff00 1 " + hidBoardDescriptor("0600ff", "01")));
    ASSERT_TRUE(waitUntil(5000, [] { return exists(hidFile(6800)); })) << service.errors();
    Client c;
    connect(c);

    // Touch at the right and left edges of the board's display: the whole desktop is 0..0x7FFF.
    std::string touch = {9, 0x45, char(0x81), char(0xFF), 0x7F, 0x00, 0x40, 0, 0};
    ASSERT_TRUE(bus.send("in 31 0 " + inputReport(touch)));
    std::string got = c.read(9, 3000);
    ASSERT_EQ(got.size(), 9u);
    EXPECT_NEAR(u16(got, 3), 0x7FFF, 2);
    EXPECT_NEAR(u16(got, 5), 0x4000, 2);
    touch[3] = 0;
    touch[4] = 0;
    ASSERT_TRUE(bus.send("in 31 0 " + inputReport(touch)));
    got = c.read(9, 3000);
    ASSERT_EQ(got.size(), 9u);
    EXPECT_NEAR(u16(got, 3), 0x3FFF, 2);

    // A pen report injected by a client goes back to the board in its own units,
    // pulled towards the centre as these boards expect.
    command(c, "\\STS" + hidPen(0x7FFF, 0x4000));
    EXPECT_EQ(nextOutput(0x31), "0621006576ff3f01ff");
}

TEST_F(HidBoards, ScreensFromTheAdministratorsListWithoutAnXDisplay)
{
    if (!systemList)
        GTEST_SKIP() << "no /etc/xdg to write the list of screens in";
    // Stacked, the main screen below: a layout that only the list can tell a service without X.
    write(platform::kDisplayListPath, "# main screen first\n1920x1080+0+1080\n1920x1080+0+0\n");
    userFile("d48|f|ff00|1|0|5|0|6|40|2|40\n");
    start();
    ASSERT_TRUE(bus.send("add hid 31 d48 f ff00 1 " + hidBoardDescriptor("0600ff", "01")));
    ASSERT_TRUE(waitUntil(5000, [] { return exists(hidFile(6800)); })) << service.errors();
    EXPECT_TRUE(logged("desktop 1920 x 2160 from /etc/xdg/Halvane/displays.conf: 1920x1080+0+1080 1920x1080+0+0"))
        << service.errors();
    Client c;
    connect(c);

    auto touchAt = [&](uint16_t x, uint16_t y) {
        const std::string touch = {9, 0x45, char(0x81), char(x & 0xFF), char(x >> 8), char(y & 0xFF), char(y >> 8), 0, 0};
        EXPECT_TRUE(bus.send("in 31 0 " + inputReport(touch)));
        const std::string got = c.read(9, 3000);
        EXPECT_EQ(got.size(), 9u);
        return got.size() == 9 ? std::make_pair(u16(got, 3), u16(got, 5)) : std::make_pair(-1, -1);
    };
    // The board's screen is the lower half of the desktop.
    std::pair<int, int> at = touchAt(0, 0);
    EXPECT_NEAR(at.first, 0, 2);
    EXPECT_NEAR(at.second, 0x3FFF, 2);
    at = touchAt(0x7FFF, 0x7FFF);
    EXPECT_NEAR(at.first, 0x7FFF, 2);
    EXPECT_NEAR(at.second, 0x7FFF, 2);

    // A list the service cannot read is ignored with the reason, and the next "\DR" reads again.
    write(platform::kDisplayListPath, "1920x1080\n");
    command(c, std::string("\\DR\r"));
    EXPECT_TRUE(waitUntil(3000, [&] { return logged("line 1 \"1920x1080\" is not WIDTHxHEIGHT+X+Y; the file is ignored"); }))
        << service.errors();
    at = touchAt(0x7FFF, 0x4000);
    EXPECT_NEAR(at.first, 0x7FFF, 2);
    EXPECT_NEAR(at.second, 0x4000, 2) << "one screen of the simulated machine";
}

// ---- The pen report a client injects ------------------------------------------------------

struct InjectedPen {
    const char* name;
    int featureId, outputId;
    bool asFeature;   // else an output report
};

const InjectedPen kInjectedPens[] = {
    {"OwnOutputReport", 5, 6, false},
    {"SharedWithCommands", 5, 5, true},
    {"OutputIdWithBit7", 5, 0x86, true},
};

void PrintTo(const InjectedPen& k, std::ostream* os)
{
    *os << k.name;
}

class HidInjectedPen : public HidBoards, public ::testing::WithParamInterface<InjectedPen> {};

TEST_P(HidInjectedPen, GoesOutAsNineBytesUnderTheOutputReportId)
{
    const InjectedPen& k = GetParam();
    char line[64];
    std::snprintf(line, sizeof line, "d48|0|ff00|1|0|%x|0|%x|40|2|40\n", k.featureId, k.outputId);
    userFile(line);
    start();
    ASSERT_TRUE(bus.send("add hid 21 d48 20 ff00 1 " +
                         hidBoardDescriptor("0600ff", "01", 2, k.featureId, k.outputId == k.featureId ? 0 : k.outputId)));
    ASSERT_TRUE(waitUntil(5000, [] { return exists(hidFile(6800)); })) << service.errors();
    Client c;
    connect(c);
    command(c, "\\STS" + hidPen(0x1234, 0x2345));
    const std::string report = k.asFeature ? nextFeature(0x21) : nextOutput(0x21);
    ASSERT_EQ(report.size(), 18u) << report;
    char head[8];
    std::snprintf(head, sizeof head, "%02x21", k.outputId);
    EXPECT_EQ(report.substr(0, 4), head);
    EXPECT_EQ(report.substr(16), "ff") << "the byte the client did not send";
    EXPECT_TRUE(reportsWithin(300).empty()) << "one report";
}

INSTANTIATE_TEST_SUITE_P(ReportIds, HidInjectedPen, ::testing::ValuesIn(kInjectedPens),
                         [](const ::testing::TestParamInfo<InjectedPen>& info) { return std::string(info.param.name); });

} // namespace
