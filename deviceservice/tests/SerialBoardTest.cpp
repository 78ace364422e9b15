// Serial and Bluetooth boards against the real service binary: each board is
// played by the test on the master side of a real pseudo-terminal, reached by
// the service through a link that the test can re-point when the board
// "resets" onto a new line.
#include "PtyBoard.h"
#include "SimHarness.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <thread>
#include <unistd.h>

using namespace boardclient;
using nuvratest::PtyBoard;
using nuvratest::serialMessage;
using nuvratest::serialPen;

namespace {

std::string bytes(std::initializer_list<int> list)
{
    std::string s;
    for (int b : list)
        s += char(b);
    return s;
}

std::string serialFile(int port, const char* kind = "serial")
{
    return boardclient::deviceFile(port, kind);
}

class SerialBoards : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::map<std::string, std::string> env = {{"HVWLOG", "0"}, {"HALVANE_SIM", bus.path()}};
        ASSERT_TRUE(service.start({}, env));
        ASSERT_TRUE(bus.accept());
        ASSERT_TRUE(bus.waitFor("ready"));
        started = true;
    }
    void TearDown() override
    {
        if (!started)
            return;
        service.kill(SIGTERM);
        EXPECT_EQ(service.wait(20000), 0) << service.errors();
    }
    std::string link(const std::string& name) { return dir.path() + "/" + name; }
    // The first identification comes from the monitor, 5 s after arrival.
    bool waitForFile(const std::string& path, int timeoutMs = 15000)
    {
        return waitUntil(timeoutMs, [&] { return exists(path); });
    }
    void connect(Client& c, int port, int ackNumber = 7)
    {
        ASSERT_TRUE(c.connect(port));
        ASSERT_TRUE(c.registerAck(ackNumber));
        ASSERT_EQ(c.ack(), ackNumber);
    }
    // Adds the board's port, waits for its identification, connects c and
    // installs the linear calibration.
    void openCalibrated(int location, const std::string& path, Client& c)
    {
        ASSERT_TRUE(bus.send("add serial " + std::to_string(location) + " " + path));
        ASSERT_TRUE(waitForFile(serialFile(6800))) << service.errors();
        connect(c, 6800);
        ASSERT_TRUE(c.frame(std::string("\\CALIB\0", 7) + linearCalibrationBlock()));
        ASSERT_EQ(c.ack(), 7);
    }
    int occurrences(const std::string& text)
    {
        const std::string log = service.errors();
        int n = 0;
        for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1))
            ++n;
        return n;
    }

    TempDir dir;
    SimHarness bus;
    ServiceProcess service;
    bool started = false;
};

TEST_F(SerialBoards, IdentifiedBoardServesBothFramingsWithGarbageBetweenPackets)
{
    PtyBoard board(link("ttyBoard"));
    ASSERT_TRUE(bus.send("add serial 21 " + link("ttyBoard")));
    ASSERT_TRUE(waitForFile(serialFile(6800))) << service.errors();
    EXPECT_NE(service.errors().find("Halvane: identified serial device K2.05"), std::string::npos);
    // The wake-up comes before the version query.
    const std::string greeting = board.received();
    ASSERT_NE(greeting.find(":BP\r"), std::string::npos);
    EXPECT_LT(greeting.find(":BP\r"), greeting.find(":Q1\r"));

    // The same adapter announced again at the same location is refused.
    ASSERT_TRUE(bus.send("add serial 21 " + link("ttyBoard")));
    ASSERT_TRUE(waitUntil(3000, [&] { return occurrences("location id 33 already in list.") == 1; }));

    Client c;
    connect(c, 6800);
    // Text outside packets, a packet, more text, then two packets in one write.
    const std::string packet = bytes({0x87, 0x01, 0x1F, 'A', 'B', 'C', 'D'});
    const std::string other = bytes({0x85, 0x01, 0x1F, 'O', 'K'});
    ASSERT_TRUE(board.send("xyz" + packet + "\x01\x02" + other + packet));
    const std::string expected = serialMessage("xyz") + packet + serialMessage("\x01\x02") + other + packet;
    EXPECT_EQ(hex(c.read(expected.size(), 5000)), hex(expected));

    // Text with no header anywhere waits until the line falls quiet.
    ASSERT_TRUE(board.send("hello"));
    EXPECT_EQ(hex(c.read(8, 5000)), hex(serialMessage("hello")));

    // A client's command reaches the board as it is.
    ASSERT_TRUE(c.frame(":Q0\r"));
    EXPECT_EQ(c.ack(), 7);
    EXPECT_TRUE(waitUntil(3000, [&] { return board.count(":Q0\r") == 1; }));
}

TEST_F(SerialBoards, PenForClientsIsRewrittenToDesktopCoordinates)
{
    PtyBoard board(link("ttyPen"));
    Client c;
    openCalibrated(5, link("ttyPen"), c);
    ASSERT_TRUE(c.frame("\\PD 1 0 1"));
    ASSERT_EQ(c.ack(), 7);

    ASSERT_TRUE(board.send(serialPen(6000, 4400, 1)));
    const std::string got = c.read(9, 5000);
    ASSERT_EQ(got.size(), 9u);
    EXPECT_EQ(uint8_t(got[0]), 0x89);
    for (size_t i = 1; i < got.size(); ++i)
        EXPECT_EQ(uint8_t(got[i]) & 0x80, 0) << i;
    const int x = ((uint8_t(got[3]) & 3) << 14) | (uint8_t(got[4]) << 7) | uint8_t(got[5]);
    const int y = ((uint8_t(got[6]) & 3) << 14) | (uint8_t(got[7]) << 7) | uint8_t(got[8]);
    EXPECT_NEAR(x, 0x3FFF, 8);
    EXPECT_NEAR(y, 0x3FFF, 8);
    EXPECT_EQ((uint8_t(got[3]) >> 2) & 3, 1);    // the buttons survive
    EXPECT_EQ((uint8_t(got[6]) >> 3) & 0xF, 1);  // so does the pen number
    // Clients only: the pointer stays where it was.
    for (const std::string& line : bus.drain(300))
        EXPECT_NE(line.rfind("input ", 0), 0u) << line;

    // A tip press with both coordinates at 0x8000 or above asks for calibration.
    ASSERT_TRUE(board.send(serialPen(0x8100, 0x8100, 1)));
    EXPECT_EQ(hex(c.read(8, 5000)), hex(serialMessage("CALIB")));
}

TEST_F(SerialBoards, PenAndSlateNumbersReachTheirOwnDestinations)
{
    PtyBoard board(link("ttyPens"));
    Client c;
    openCalibrated(6, link("ttyPens"), c);
    // Neighbouring bytes hold different destinations (0 system, 1 clients, 2 both, 3 neither).
    for (const char* pd : {"\\PD 2 0 1", "\\PD 3 0 2", "\\PD 4 0 3", "\\PD 1 1 1", "\\PD 2 1 0", "\\PD 3 1 2",
                           "\\PD 4 1 3", "\\PD 5 1 2"}) {
        ASSERT_TRUE(c.frame(pd));
        ASSERT_EQ(c.ack(), 7) << pd;
    }

    struct Case { bool slate; int number; bool pointer, clients; };
    const Case cases[] = {
        {false, 0, true, false},   // pen 0 is pen 1
        {false, 1, true, false},
        {false, 2, false, true},
        {false, 3, true, true},
        {false, 4, false, false},
        {false, 5, true, false},   // four pens: 5 is pen 1 again
        {true, 0, false, true},    // slate pen 0 is slate pen 1
        {true, 1, false, true},
        {true, 2, true, false},
        {true, 3, true, true},
        {true, 4, false, false},
        {true, 5, true, true},
    };
    const std::string mark = serialMessage("MARK");
    uint16_t x = 1000;
    for (const Case& k : cases) {
        SCOPED_TRACE(std::string(k.slate ? "slate pen " : "pen ") + std::to_string(k.number));
        x = uint16_t(x + 500);
        const std::string report = serialPen(x, 2200, 0, k.number, k.slate);
        ASSERT_TRUE(board.send(report + mark));
        const std::string got = c.read((k.clients ? report.size() : 0) + mark.size(), 5000);
        ASSERT_EQ(got.size(), (k.clients ? report.size() : 0) + mark.size()) << hex(got);
        EXPECT_EQ(hex(got.substr(got.size() - mark.size())), hex(mark));
        if (k.clients) {
            EXPECT_EQ(hex(got.substr(0, 3)), hex(report.substr(0, 3)));
        }
        // A pointer move is posted before the marker is handled.
        std::vector<std::string> inputs;
        for (const std::string& line : bus.drain(100))
            if (line.rfind("input ", 0) == 0)
                inputs.push_back(line);
        if (k.pointer) {
            ASSERT_EQ(inputs.size(), 1u);
            const std::string at = "input move " + std::to_string(x * 1920 / 12000) + " ";
            EXPECT_EQ(inputs[0].substr(0, at.size()), at);
        } else {
            EXPECT_TRUE(inputs.empty()) << inputs[0];
        }
    }
}

TEST_F(SerialBoards, LostLineRemovesTheBoardUntilItAnswersAgain)
{
    PtyBoard board(link("ttyReset"));
    ASSERT_TRUE(bus.send("add serial 9 " + link("ttyReset")));
    ASSERT_TRUE(waitForFile(serialFile(6800))) << service.errors();
    Client c;
    connect(c, 6800);

    board.unplug();
    ASSERT_TRUE(waitUntil(5000, [&] { return !exists(serialFile(6800)); })) << service.errors();
    EXPECT_EQ(c.read(1, 2000), "");   // the old client was let go

    // The board comes back on a new line behind the same name and is identified again.
    board.plug();
    ASSERT_TRUE(waitForFile(serialFile(6800), 20000)) << service.errors();
    EXPECT_EQ(occurrences("identified serial device"), 2);
    Client again;
    connect(again, 6800, 8);
    ASSERT_TRUE(board.send(bytes({0x85, 0x01, 0x1F, 'O', 'K'})));
    EXPECT_EQ(hex(again.read(5, 5000)), hex(bytes({0x85, 0x01, 0x1F, 'O', 'K'})));

    // Removing the port closes the board for good.
    ASSERT_TRUE(bus.send("remove 9"));
    ASSERT_TRUE(waitUntil(5000, [&] { return !exists(serialFile(6800)); }));
    EXPECT_NE(service.errors().find("Closing device."), std::string::npos);
}

TEST_F(SerialBoards, SleepClosesTheLineAndWakeIdentifiesTheBoardAgain)
{
    PtyBoard board(link("ttySleep"));
    ASSERT_TRUE(bus.send("add serial 11 " + link("ttySleep")));
    ASSERT_TRUE(waitForFile(serialFile(6800))) << service.errors();
    ASSERT_EQ(board.count(":BP\r"), 1);

    // The board is told to sleep before its line is closed.
    ASSERT_TRUE(bus.send("power sleep"));
    ASSERT_TRUE(waitUntil(3000, [&] { return board.count(":BP\r") == 2; }));
    ASSERT_TRUE(waitUntil(3000, [&] { return occurrences("joined reader thread") == 1; })) << service.errors();
    const int queries = board.count(":Q1\r");

    ASSERT_TRUE(bus.send("power wake"));
    ASSERT_TRUE(waitUntil(10000, [&] { return occurrences("identified serial device") == 2; })) << service.errors();
    EXPECT_GT(board.count(":Q1\r"), queries);
    ASSERT_TRUE(waitForFile(serialFile(6800), 3000));
    Client c;
    connect(c, 6800);
    ASSERT_TRUE(board.send(bytes({0x85, 0x01, 0x1F, 'O', 'K'})));
    EXPECT_EQ(hex(c.read(5, 5000)), hex(bytes({0x85, 0x01, 0x1F, 'O', 'K'})));
}

// The board sends general messages every 2 ms while its line is open.
class Streamer {
public:
    explicit Streamer(PtyBoard& board) : thread_([this, &board] {
        while (!stop_) {
            board.stream(serialMessage("DATA"));
            usleep(2000);
        }
    }) {}
    ~Streamer()
    {
        stop_ = true;
        thread_.join();
    }

private:
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

TEST_F(SerialBoards, SleepWakeAndRemovalWhileStreamingCloseTheLineOnlyAfterItsReader)
{
    PtyBoard board(link("ttyStream"));
    ASSERT_TRUE(bus.send("add serial 14 " + link("ttyStream")));
    ASSERT_TRUE(waitForFile(serialFile(6800))) << service.errors();
    Streamer streamer(board);
    const std::string data = serialMessage("DATA");
    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE(round);
        Client c;
        connect(c, 6800);
        EXPECT_EQ(hex(c.read(data.size() * 3, 5000)), hex(data + data + data));

        ASSERT_TRUE(bus.send("power sleep"));
        ASSERT_TRUE(waitUntil(5000, [&] { return !board.lineOpen(); })) << service.errors();
        EXPECT_EQ(occurrences("joined reader thread"), round);
        // Asleep, the line stays closed.
        EXPECT_FALSE(waitUntil(500, [&] { return board.lineOpen(); }));

        ASSERT_TRUE(bus.send("power wake"));
        ASSERT_TRUE(waitUntil(15000, [&] { return occurrences("identified serial device") == round + 1; }))
            << service.errors();
        ASSERT_TRUE(waitForFile(serialFile(6800), 5000));
    }
    Client c;
    connect(c, 6800);
    EXPECT_EQ(hex(c.read(data.size() * 3, 5000)), hex(data + data + data));

    ASSERT_TRUE(bus.send("remove 14"));
    ASSERT_TRUE(waitUntil(5000, [&] { return !exists(serialFile(6800)) && !board.lineOpen(); }));
    EXPECT_EQ(occurrences("joined reader thread"), 3);
    EXPECT_TRUE(service.running());
}

TEST_F(SerialBoards, SleepStopsAnIdentificationUnderWayAndWakeHandsTheLineToTheReader)
{
    PtyBoard board(link("ttyLate"));
    board.setReply(0);   // not answering yet
    ASSERT_TRUE(bus.send("add serial 15 " + link("ttyLate")));
    ASSERT_TRUE(waitUntil(10000, [&] { return board.count(":Q1\r") == 1; }));

    // The monitor is inside its first attempt: it ends, and the line closes and stays closed.
    ASSERT_TRUE(bus.send("power sleep"));
    EXPECT_TRUE(waitUntil(2000, [&] { return occurrences("Exit from monitor thread") == 1; })) << service.errors();
    ASSERT_TRUE(waitUntil(2000, [&] { return !board.lineOpen(); }));
    board.setReply('K');
    EXPECT_FALSE(waitUntil(1000, [&] { return board.lineOpen(); })) << "nothing opens the line while asleep";
    EXPECT_EQ(board.count(":Q1\r"), 1);

    // One thread identifies the board after the wake.
    ASSERT_TRUE(bus.send("power wake"));
    ASSERT_TRUE(waitForFile(serialFile(6800), 15000)) << service.errors();
    usleep(300000);
    EXPECT_EQ(occurrences("identified serial device"), 1);
    Client c;
    connect(c, 6800);
    ASSERT_TRUE(board.send(bytes({0x85, 0x01, 0x1F, 'O', 'K'})));
    EXPECT_EQ(hex(c.read(5, 5000)), hex(bytes({0x85, 0x01, 0x1F, 'O', 'K'})));
    EXPECT_FALSE(exists(serialFile(6801)));
}

TEST_F(SerialBoards, OnlyVersionRepliesOfKnownFamiliesIdentify)
{
    PtyBoard board(link("ttyX"));
    board.setReply('X');
    ASSERT_TRUE(bus.send("add serial 3 " + link("ttyX")));
    // Both rounds of the first attempt are answered with a reply of no family.
    ASSERT_TRUE(waitUntil(20000, [&] { return board.count(":Q1\r") >= 2; }));
    usleep(200000);
    EXPECT_FALSE(exists(serialFile(6800)));
    EXPECT_EQ(occurrences("identified serial device"), 0);

    // The monitor keeps trying; the board now answers as a 'T' board.
    board.setReply('T');
    ASSERT_TRUE(waitForFile(serialFile(6800), 25000)) << service.errors();
    EXPECT_NE(service.errors().find("identified serial device T2.05"), std::string::npos);
}

TEST_F(SerialBoards, PortRemovedDuringIdentificationIsClosedWithoutWaitingItOut)
{
    PtyBoard board(link("ttySilent"));
    board.setReply(0);   // never answers
    ASSERT_TRUE(bus.send("add serial 12 " + link("ttySilent")));
    ASSERT_TRUE(waitUntil(10000, [&] { return board.count(":Q1\r") == 1; }));
    ASSERT_TRUE(bus.send("remove 12"));
    // An attempt takes about 8 s when it runs to its end.
    EXPECT_TRUE(waitUntil(3000, [&] { return occurrences("Exit from monitor thread") == 1; })) << service.errors();
    EXPECT_EQ(occurrences("identified serial device"), 0);
}

TEST_F(SerialBoards, BluetoothPortsNeedTheSerialServiceName)
{
    PtyBoard named(link("Board-COM"));
    PtyBoard other(link("Board-Audio"));
    ASSERT_TRUE(bus.send("add bluetooth 44 " + link("Board-Audio")));
    ASSERT_TRUE(bus.send("add bluetooth 45 " + link("Board-COM")));
    ASSERT_TRUE(waitForFile(serialFile(6800, "bluetooth"))) << service.errors();
    // Both ports arrived together: the other would have been opened by now.
    usleep(300000);
    EXPECT_EQ(other.received(), "");
    EXPECT_FALSE(exists(serialFile(6800, "serial")));

    // A Bluetooth link that drops is re-identified like a serial line.
    named.unplug();
    ASSERT_TRUE(waitUntil(5000, [&] { return !exists(serialFile(6800, "bluetooth")); }));
    named.plug();
    ASSERT_TRUE(waitForFile(serialFile(6800, "bluetooth"), 20000)) << service.errors();
}

} // namespace
