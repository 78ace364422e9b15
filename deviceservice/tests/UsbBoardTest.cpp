// USB boards, hubs and receivers against the real service binary on the
// simulated bus: greetings, read cutting, pen, touch and reply packets,
// product-3 command rules, power and removal. Each test runs in its own mount
// and IPC namespace; the pointer is read back from the bus's "input" lines and,
// where Xvfb is installed, through xdotool.
#include "SimHarness.h"
#include "UsbBoardFamilies.h"

#include "NuvraBoardProtocol.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <deque>
#include <fstream>
#include <poll.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace boardclient;
using namespace nuvratest;

namespace {

int u16(const std::string& s, size_t at)
{
    return uint8_t(s[at]) | uint8_t(s[at + 1]) << 8;
}

// Linear calibration: board x 0..12000 and y 0..8800 over 1920 x 1080.
std::pair<int, int> pixelOf(int x, int y)
{
    return {x * 1920 / 12000, y * 1080 / 8800};
}

int normalisedX(int x) { return x * 0x7FFF / 12000; }
int normalisedY(int y) { return y * 0x7FFF / 8800; }

std::string serialCommand() { return "\\SN001a00012345"; }

bool writeFile(const std::string& path, const std::string& content)
{
    std::ofstream out(path, std::ios::binary);
    out << content;
    return bool(out);
}

// A 1 x 1 quad grid with the same linear map as linearCalibrationBlock().
std::string linearQuadFile()
{
    _calibration_quad_region r{};
    r.pixelRect[2] = 1919;
    r.pixelRect[3] = 1079;
    const int32_t corners[5][2] = {{0, 0}, {12000, 0}, {12000, 12000}, {0, 12000}, {0, 0}};
    for (int i = 0; i < 5; ++i) {
        r.corners[i].x = corners[i][0];
        r.corners[i].y = corners[i][1];
    }
    r.hitRect[2] = 12001;
    r.hitRect[3] = 12001;
    r.desktopSize[0] = 1920;
    r.desktopSize[1] = 1080;
    r.screenRect[2] = 1919;
    r.screenRect[3] = 1079;
    // The grid sees y flipped (12000 - y): row 1 turns it back and scales 8800 to 1.
    auto h = [&](int row, int column, int64_t value) { r.inverse[3 * column + row] = value; };
    h(0, 0, 8800);
    h(1, 1, -12000);
    h(1, 2, int64_t(12000) * 12000);
    h(2, 2, int64_t(12000) * 8800);
    std::string file = "QUADS";
    file += char(1);
    file += char(1);
    file.append(reinterpret_cast<const char*>(&r), sizeof r);
    return file;
}

class UsbBoards : public ::testing::Test {
protected:
    void start(const std::map<std::string, std::string>& extra = {})
    {
        std::map<std::string, std::string> env = {{"HVWLOG", "0"}, {"HALVANE_SIM", bus.path()}};
        env.insert(extra.begin(), extra.end());
        ASSERT_TRUE(service.start({}, env));
        ASSERT_TRUE(bus.accept());
        ASSERT_TRUE(waitLine("ready"));
        started = true;
    }
    void TearDown() override
    {
        if (!started)
            return;
        service.kill(SIGTERM);
        EXPECT_EQ(service.wait(), 0);
    }

    // Adds a board and waits for its device file and for the reader's first 100 ms.
    void addBoard(int location, int product, int port)
    {
        ASSERT_TRUE(bus.send("add usb " + std::to_string(location) + " d48 " + std::to_string(product)));
        ASSERT_TRUE(waitUntil(5000, [&] { return exists(deviceFile(port)); })) << service.errors();
        ASSERT_TRUE(bus.waitForReader(location));
    }
    bool in(int location, const std::string& data)
    {
        return bus.send("in " + std::to_string(location) + " 1 " + hex(data));
    }
    // Connects, registers acknowledgements and installs the linear calibration.
    void connectCalibrated(Client& c, int port, int ackNumber = 9)
    {
        ASSERT_TRUE(c.connect(port));
        ASSERT_TRUE(c.registerAck(ackNumber));
        ASSERT_EQ(c.ack(), ackNumber);
        command(c, std::string("\\CALIB\0", 7) + linearCalibrationBlock(), ackNumber);
    }
    // A connection is served once the server has accepted it.
    void waitForClients(size_t n) { waitForLogLines("Adding 1 client", n); }
    // Waits until the service has logged text n times.
    void waitForLogLines(const std::string& text, size_t n)
    {
        ASSERT_TRUE(waitUntil(5000, [&] {
            const std::string log = service.errors();
            size_t count = 0;
            for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1))
                ++count;
            return count >= n;
        })) << text;
    }
    // A product-3 hub whose greeting has gone out, and a client the server has accepted.
    void startHub(Client& c)
    {
        start();
        addBoard(1, 3, 6800);
        linesWithin("out ", 200);
        ASSERT_TRUE(c.connect(6800));
        waitForClients(1);
    }
    void command(Client& c, const std::string& frame, int ackNumber = 9)
    {
        ASSERT_TRUE(c.frame(frame));
        ASSERT_EQ(c.ack(), ackNumber) << frame;
    }

    // Bus lines are read once; those a wait passes over are kept for later waits.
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
    // Lines with prefix that arrive within timeoutMs, the kept ones included.
    std::vector<std::string> linesWithin(const std::string& prefix, int timeoutMs)
    {
        for (const std::string& l : bus.drain(timeoutMs))
            backlog.push_back(l);
        std::vector<std::string> found;
        for (auto it = backlog.begin(); it != backlog.end();) {
            if (it->compare(0, prefix.size(), prefix) == 0) {
                found.push_back(*it);
                it = backlog.erase(it);
            } else {
                ++it;
            }
        }
        return found;
    }
    // The bytes of the next write to the board, and its time.
    std::string nextWrite(int location, int timeoutMs = 3000, int* ms = nullptr)
    {
        std::string line;
        if (!waitLine("out " + std::to_string(location) + " ", &line, timeoutMs))
            return "";
        if (ms)
            *ms = std::atoi(line.c_str() + line.find(' ', 4) + 1);
        return line.substr(line.rfind(' ') + 1);
    }
    // The next "input" line, in the order the service posted them.
    std::string nextInput(int timeoutMs = 10000)
    {
        std::string line;
        return waitLine("input ", &line, timeoutMs) ? line : "";
    }
    static std::string move(std::pair<int, int> at)
    {
        return "input move " + std::to_string(at.first) + " " + std::to_string(at.second);
    }

    SimHarness bus;
    ServiceProcess service;
    std::deque<std::string> backlog;
    bool started = false;
};

// ---- One body over every product family --------------------------------------------

class UsbFamily : public UsbBoards, public ::testing::WithParamInterface<UsbProduct> {};

TEST_P(UsbFamily, GreetsDecodesAndReplies)
{
    const UsbProduct& f = GetParam();
    start();
    addBoard(1, f.product, 6800);
    for (const std::string& g : f.greeting)
        EXPECT_EQ(nextWrite(1), hex(g));
    EXPECT_EQ(nextWrite(1, 200), "") << "nothing more before a client speaks";
    // The interface's class comes between finding the interface and opening its pipes.
    const std::string log = service.errors();
    const size_t found = log.find("Halvane: Interface found.\n");
    const size_t kind = log.find("Halvane: Interface class 255, subclass 0\n");
    ASSERT_NE(kind, std::string::npos) << log;
    EXPECT_LT(found, kind);
    EXPECT_LT(kind, log.find("Halvane: Interface has 2 endpoints.\n"));

    Client c;
    connectCalibrated(c, 6800);

    // Pen 1 to the system: the pointer moves, clients get nothing.
    ASSERT_TRUE(in(1, usbPen(f.penType, f.penSize, 3000, 2200, 0x04, 1)));
    EXPECT_EQ(nextInput(), move(pixelOf(3000, 2200)));
    // To both: a long 'T' packet reaches clients as an 8-byte '!' with desktop-normalised coordinates.
    command(c, "\\PD 1 0 2");
    ASSERT_TRUE(in(1, usbPen(f.penType, f.penSize, 9000, 6600, 0x04, 2)));
    EXPECT_EQ(nextInput(), move(pixelOf(9000, 6600)));
    const size_t forwarded = f.penType == 0x54 ? 8 : size_t(f.penSize);
    std::string got = c.read(forwarded);
    ASSERT_EQ(got.size(), forwarded);
    EXPECT_EQ(got[0], char(forwarded));
    EXPECT_EQ(got[1], char(0x21));
    EXPECT_NEAR(u16(got, 3), normalisedX(9000), 8);
    EXPECT_NEAR(u16(got, 5), normalisedY(6600), 8);

    // Replies: what the clients get, then a marker that shows nothing else came.
    for (const UsbReply& r : kUsbReplies) {
        SCOPED_TRACE(hex(r.board));
        ASSERT_TRUE(in(1, r.board));
        ASSERT_TRUE(in(1, usbMessage("MARK")));
        const std::string want = r.clients + usbMessage("MARK");
        EXPECT_EQ(hex(c.read(want.size())), hex(want));
    }
}

INSTANTIATE_TEST_SUITE_P(Products, UsbFamily, ::testing::ValuesIn(kUsbProducts),
                         [](const ::testing::TestParamInfo<UsbProduct>& info) { return std::string(info.param.name); });

// ---- Pipes -----------------------------------------------------------------------------

// Pipe layouts of boards, as "add usb" describes them ("" is the bus's own
// interrupt in, bulk out), and the input pipes a reader serves.
struct PipeLayout {
    const char* name;
    const char* pipes;
    std::vector<int> inputs;
};

const PipeLayout kPipeLayouts[] = {
    {"interruptInBulkOut", "", {1}},
    {"bulkInBulkOut", "bulk-in,bulk-out", {1}},
    {"bulkOutBulkIn", "bulk-out,bulk-in", {2}},
    {"interruptInBulkInBulkOut", "interrupt-in,bulk-in,bulk-out", {1, 2}},
    {"bulkInTwoBulkOut", "bulk-in,bulk-out,bulk-out", {1}},
};

void PrintTo(const PipeLayout& l, std::ostream* os)
{
    *os << (*l.pipes ? l.pipes : "interrupt-in,bulk-out");
}

class UsbPipes : public UsbBoards, public ::testing::WithParamInterface<PipeLayout> {};

// Writes go to the bulk output pipes only, whatever else is bulk; every input pipe is read.
TEST_P(UsbPipes, EveryWriteReachesTheBoardAndEveryInputPipeIsRead)
{
    const PipeLayout& layout = GetParam();
    start();
    const std::string pipes = *layout.pipes ? std::string(" ") + layout.pipes : "";
    ASSERT_TRUE(bus.send("add usb 1 d48 1" + pipes));
    EXPECT_EQ(nextWrite(1), hex(":BP\r"));
    ASSERT_TRUE(waitUntil(5000, [&] { return exists(deviceFile(6800)); })) << service.errors();
    for (int pipe : layout.inputs)
        ASSERT_TRUE(bus.waitForReader(1, pipe)) << pipe;

    Client c;
    ASSERT_TRUE(c.connect(6800));
    ASSERT_TRUE(c.registerAck(4));
    ASSERT_EQ(c.ack(), 4);
    for (const char* frame : {":Q1\r", ":Q2\r", ":Q3\r", ":Q4\r", ":Q5\r"}) {
        command(c, frame, 4);
        EXPECT_EQ(nextWrite(1), hex(frame));
    }
    for (int pipe : layout.inputs) {
        ASSERT_TRUE(bus.send("in 1 " + std::to_string(pipe) + " " + hex(usbMessage("PIPE" + std::to_string(pipe)))));
        EXPECT_EQ(c.read(7), usbMessage("PIPE" + std::to_string(pipe)));
    }
    const std::string errors = service.errors();
    EXPECT_EQ(errors.find("Failed to write"), std::string::npos) << errors;
    EXPECT_EQ(errors.find("Error Initalising Pipes"), std::string::npos) << errors;
}

INSTANTIATE_TEST_SUITE_P(Layouts, UsbPipes, ::testing::ValuesIn(kPipeLayouts),
                         [](const ::testing::TestParamInfo<PipeLayout>& info) { return std::string(info.param.name); });

// ---- Reads -----------------------------------------------------------------------------

TEST_F(UsbBoards, ReadsAreCutIntoPacketsAndEarlyDataIsDropped)
{
    start();
    addBoard(1, 1, 6800);
    Client first;
    ASSERT_TRUE(first.connect(6800));
    ASSERT_TRUE(first.frame("\\DBG[4:127]"));   // the drop is reported at level 4
    ASSERT_TRUE(waitUntil(3000, [&] { return service.errors().find("debug mode : 4") != std::string::npos; }));

    // The "in" right after the arrival completes the new reader's first read at once.
    ASSERT_TRUE(bus.send("add usb 2 d48 1"));
    ASSERT_TRUE(in(2, usbMessage("EARLY")));
    EXPECT_TRUE(waitUntil(5000, [&] {
        return service.errors().find("Halvane: Packet on pipe 1 dropped, too early\n") != std::string::npos;
    })) << service.errors();
    ASSERT_TRUE(waitUntil(5000, [] { return exists(deviceFile(6801)); }));
    Client c;
    ASSERT_TRUE(c.connect(6801));
    waitForClients(2);
    ASSERT_TRUE(bus.waitForReader(2));

    // One 64-byte read with packets of 8, 8 and 48 bytes.
    const std::string a = usbMessage("ABCDEF"), b = usbMessage("GHIJKL"), big = usbMessage(std::string(46, 'z'));
    ASSERT_TRUE(in(2, a + b + big));
    EXPECT_EQ(c.read(64), a + b + big);

    // One 60-byte packet over two reads: nothing until the rest arrives.
    const std::string split = usbMessage(std::string(58, 's'));
    ASSERT_TRUE(in(2, split.substr(0, 40)));
    EXPECT_EQ(c.read(1, 200), "");
    ASSERT_TRUE(in(2, split.substr(40)));
    EXPECT_EQ(c.read(60), split);
    EXPECT_EQ(c.read(1, 200), "") << "EARLY never reached a client";
}

// ---- Pen --------------------------------------------------------------------------------

TEST_F(UsbBoards, PenMovesAndClicksWithCalibrationFiles)
{
    XvfbDisplay x;
    const bool display = x.start();
    if (display)
        start({{"DISPLAY", x.name()}});
    else
        start();
    ASSERT_EQ(mkdir("/etc/halvane/calibration", 0755) == 0 || errno == EEXIST, true);

    struct Case { const char* name; const char* file; std::string content; };
    const Case cases[] = {
        {"whole screen", "/etc/halvane/calibration/calibrate-001a00012345.data", linearCalibrationBlock()},
        {"quad grid", "/etc/halvane/calibration/calibratev2-001a00012345.data", linearQuadFile()},
    };
    int location = 1;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        ASSERT_TRUE(writeFile(k.file, k.content));
        addBoard(location, 1, 6800);
        Client c;
        ASSERT_TRUE(c.connect(6800));
        ASSERT_TRUE(c.registerAck(3));
        ASSERT_EQ(c.ack(), 3);
        command(c, serialCommand(), 3);

        ASSERT_TRUE(in(location, usbPen(0x21, 8, 3000, 2200, 0x04)));
        EXPECT_EQ(nextInput(), move({480, 270}));
        if (display) {
            EXPECT_EQ(x.pointerAt({480, 270}), std::make_pair(480, 270));
        }
        ASSERT_TRUE(in(location, usbPen(0x21, 8, 9000, 6600, 0x05)));
        EXPECT_EQ(nextInput(), move({1440, 810}));
        EXPECT_EQ(nextInput(), "input button 1 down");
        if (display) {
            EXPECT_EQ(x.pointerAt({1440, 810}), std::make_pair(1440, 810));
        }
        ASSERT_TRUE(in(location, usbPen(0x21, 8, 9000, 6600, 0x04)));
        // A release is posted as button up, then the move itself.
        EXPECT_EQ(nextInput(), move({1440, 810}));
        EXPECT_EQ(nextInput(), "input button 1 up");
        EXPECT_EQ(nextInput(), move({1440, 810}));

        ASSERT_TRUE(bus.send("remove " + std::to_string(location)));
        ASSERT_TRUE(waitUntil(5000, [] { return !exists(deviceFile(6800)); }));
        unlink(k.file);
        ++location;
    }
}

TEST_F(UsbBoards, DoubleClickSnapsToTheFirstPress)
{
    start();
    addBoard(1, 1, 6800);
    Client c;
    connectCalibrated(c, 6800);
    // 12 board units are under 2 pixels; 25 are 4. The click, its release and
    // the second press come in one transfer, well inside the double-click time
    // however late the service reads it.
    ASSERT_TRUE(in(1, usbPen(0x21, 8, 3000, 2200, 0x05) + usbPen(0x21, 8, 3000, 2200, 0x04) +
                          usbPen(0x21, 8, 3012, 2200, 0x05)));
    const std::vector<std::string> want = {move({480, 270}), "input button 1 down",
                                           move({480, 270}), "input button 1 up", move({480, 270}),
                                           move({480, 270}), "input button 1 down"};
    for (const std::string& w : want)
        EXPECT_EQ(nextInput(), w);

    ASSERT_TRUE(in(1, usbPen(0x21, 8, 3025, 2200, 0x04)));
    ASSERT_TRUE(in(1, usbPen(0x21, 8, 3025, 2200, 0x05)));
    const std::vector<std::string> apart = {move({484, 270}), "input button 1 up", move({484, 270}),
                                            move({484, 270}), "input button 1 down"};
    for (const std::string& w : apart)
        EXPECT_EQ(nextInput(), w) << "4 pixels away is a new click";
}

TEST_F(UsbBoards, SlatePensGoToClientsOnly)
{
    start();
    addBoard(1, 1, 6800);
    Client c;
    connectCalibrated(c, 6800);
    command(c, "\\PD 3 1 1");
    ASSERT_TRUE(in(1, usbPen(0x01, 8, 6000, 4400, 0x05, 0, 3)));
    std::string got = c.read(8);
    ASSERT_EQ(got.size(), 8u);
    EXPECT_EQ(got[1], char(0x01));
    EXPECT_EQ(got[2], char(3));
    EXPECT_EQ(u16(got, 3), 16383);
    EXPECT_EQ(u16(got, 5), 16383);
    EXPECT_TRUE(linesWithin("input ", 300).empty());
}

// Where one pen report went: to the pointer, to the clients, both or neither.
enum class Route { System, Clients, Both, Neither };

const char* routeName(Route r)
{
    static const char* names[] = {"system", "clients", "both", "neither"};
    return names[int(r)];
}

TEST_F(UsbBoards, PenAndSlateNumbersReachTheirOwnDestinations)
{
    start();
    addBoard(1, 1, 6800);
    Client c;
    connectCalibrated(c, 6800);
    // Neighbouring bytes hold different destinations; pen 1 keeps the system.
    for (const char* pd : {"\\PD 2 0 1", "\\PD 3 0 2", "\\PD 4 0 3", "\\PD 1 1 1", "\\PD 2 1 0", "\\PD 3 1 2",
                           "\\PD 4 1 3", "\\PD 5 1 2"})
        command(c, pd);

    struct Case { bool slate; int number; Route route; };
    const Case cases[] = {
        {false, 0, Route::System},  // pen 0 is pen 1
        {false, 1, Route::System},
        {false, 2, Route::Clients},
        {false, 3, Route::Both},
        {false, 4, Route::Neither},
        {false, 5, Route::System},  // four pens: 5 is pen 1 again
        {true, 0, Route::Clients},  // slate pen 0 is slate pen 1, not board pen 1
        {true, 1, Route::Clients},
        {true, 2, Route::System},
        {true, 3, Route::Both},
        {true, 4, Route::Neither},
        {true, 5, Route::Both},
    };
    uint16_t x = 1000;
    for (const Case& k : cases) {
        SCOPED_TRACE(std::string(k.slate ? "slate pen " : "pen ") + std::to_string(k.number) + " to " +
                     routeName(k.route));
        x = uint16_t(x + 500);
        const std::string report = k.slate ? usbPen(0x01, 8, x, 2200, 0x04, 0, uint8_t(k.number))
                                           : usbPen(0x21, 8, x, 2200, uint8_t(0x04 | k.number << 3));
        ASSERT_TRUE(in(1, report));
        ASSERT_TRUE(in(1, usbMessage("MARK")));
        const bool toClients = k.route == Route::Clients || k.route == Route::Both;
        const std::string want = (toClients ? report.substr(0, 3) : "") + usbMessage("MARK").substr(0, 3);
        std::string got = c.read(toClients ? 8 + 6 : 6);
        ASSERT_EQ(got.size(), toClients ? 14u : 6u) << hex(got);
        EXPECT_EQ(hex(got.substr(0, 3) + (toClients ? got.substr(8, 3) : "")), hex(want));
        // The pointer moved before the marker was handled.
        const bool toPointer = k.route == Route::System || k.route == Route::Both;
        const std::vector<std::string> inputs = linesWithin("input ", 100);
        if (toPointer) {
            ASSERT_EQ(inputs.size(), 1u);
            // Slate pens map y through the slate's own part of the calibration.
            const std::string at = "input move " + std::to_string(pixelOf(x, 2200).first) + " ";
            EXPECT_EQ(inputs[0].substr(0, at.size()), at);
        } else {
            EXPECT_TRUE(inputs.empty()) << inputs[0];
        }
    }
}

TEST_F(UsbBoards, CalibrationModeSteps)
{
    start();
    addBoard(1, 1, 6800);
    Client c;
    connectCalibrated(c, 6800);
    // What clients get for each pen report; the marker shows nothing else came.
    auto step = [&](const std::string& report, const std::string& clients) {
        ASSERT_TRUE(in(1, report));
        ASSERT_TRUE(in(1, usbMessage("MARK")));
        const std::string want = clients + usbMessage("MARK");
        EXPECT_EQ(hex(c.read(want.size())), hex(want)) << hex(report);
    };

    step(usbPen(0x21, 8, 0x8000, 0x8000, 0x05), usbMessage("CALIB"));   // the corner gesture

    command(c, "\\CALIBMODE1");
    step(usbPen(0x21, 8, 1234, 2345, 0x04), "");
    step(usbPen(0x21, 8, 1234, 2345, 0x05), usbMessage("NEXT"));
    EXPECT_EQ(hex(StateBlock(deviceFile(6800)).bytes(64, 4)), "d2042909") << "the raw click point";
    step(usbPen(0x21, 8, 1234, 2345, 0x04), "");
    step(usbPen(0x21, 8, 1234, 2345, 0x06), usbMessage("QUIT"));

    command(c, "\\CALIBMODE5");
    step(usbPen(0x21, 8, 100, 200, 0x04), bytes({8, 0x99, 0, 100, 0, 200, 0, 4}));

    // Mode 3: a click selects the screen; a press held over 2 s asks to select again.
    command(c, "\\CALIBMODE3");
    step(usbPen(0x21, 8, 500, 600, 0x05), "");
    step(usbPen(0x21, 8, 500, 600, 0x04), usbMessage("NEXT"));
    step(usbPen(0x21, 8, 500, 600, 0x05), "");
    usleep(2100000);
    step(usbPen(0x21, 8, 510, 600, 0x05), usbMessage("SELS"));
    step(usbPen(0x21, 8, 510, 600, 0x04), "");   // the held press was forgotten: no NEXT

    EXPECT_TRUE(linesWithin("input ", 200).empty()) << "calibration never moves the pointer";
}

// A calibration program that dies leaves the board in calibration mode unless
// the mode ends with the connection that set it; no other connection ends it.
TEST_F(UsbBoards, CalibrationModeEndsWithTheConnectionThatSetIt)
{
    start();
    addBoard(1, 1, 6800);
    Client watcher;
    connectCalibrated(watcher, 6800);
    // Whether a hovering pen moves the pointer; the marker shows it has been handled.
    uint16_t x = 3000;
    auto penMoves = [&] {
        x += 120;   // a new point each time: the same one again is no move
        EXPECT_TRUE(in(1, usbPen(0x21, 8, x, 2200, 0x04)));
        EXPECT_TRUE(in(1, usbMessage("MARK")));
        EXPECT_EQ(watcher.read(6), usbMessage("MARK"));
        return !linesWithin("input move", 100).empty();
    };
    size_t ended = 0;
    auto hangUp = [&](Client& c) {
        c.close();
        waitForLogLines("Exiting client instance", ++ended);
    };
    ASSERT_TRUE(penMoves());

    Client a, b;
    ASSERT_TRUE(a.connect(6800));
    ASSERT_TRUE(a.registerAck(5));
    ASSERT_EQ(a.ack(), 5);
    command(a, "\\CALIBMODE1", 5);
    EXPECT_FALSE(penMoves());
    ASSERT_TRUE(b.connect(6800));
    hangUp(b);
    EXPECT_FALSE(penMoves()) << "another connection's end leaves the mode";

    Client later;
    ASSERT_TRUE(later.connect(6800));
    ASSERT_TRUE(later.registerAck(6));
    ASSERT_EQ(later.ack(), 6);
    command(later, "\\CALIBMODE0", 6);
    EXPECT_TRUE(penMoves()) << "any connection may end the mode";

    // The connection that set the mode last owns it.
    command(a, "\\CALIBMODE3", 5);
    command(later, "\\CALIBMODE1", 6);
    hangUp(a);
    EXPECT_FALSE(penMoves()) << "the mode is no longer the first connection's";
    hangUp(later);
    EXPECT_TRUE(penMoves()) << "the mode ended with the connection that set it";
    EXPECT_NE(service.errors().find("Calibration mode 1 ended with client"), std::string::npos) << service.errors();
}

// ---- Touch ------------------------------------------------------------------------------

TEST_F(UsbBoards, TouchToClientsIsBuiltApartFromTheBoardsContacts)
{
    start();
    addBoard(1, 1, 6800);
    Client c;
    connectCalibrated(c, 6800);
    command(c, "\\TD[1]");

    // Seven-byte records would overwrite four-byte contacts still to be read.
    const UsbContact contacts[] = {{0, 1200, 880}, {1, 3600, 2640}, {2, 6000, 4400}, {5, 10800, 7920}};
    ASSERT_TRUE(in(1, usbTouch({contacts[0], contacts[1], contacts[2], contacts[3]})));
    std::string got = c.read(2 + 7 * 4);
    ASSERT_EQ(got.size(), 30u);
    EXPECT_EQ(got[0], char(30));
    EXPECT_EQ(got[1], char(0x45));
    for (size_t k = 0; k < 4; ++k) {
        SCOPED_TRACE(k);
        const size_t at = 2 + 7 * k;
        EXPECT_EQ(uint8_t(got[at]), 0x80 | contacts[k].id);
        EXPECT_NEAR(u16(got, at + 1), normalisedX(contacts[k].x), 8);
        EXPECT_NEAR(u16(got, at + 3), normalisedY(contacts[k].y), 8);
        EXPECT_EQ(u16(got, at + 5), 0);
    }

    // All lifted: one record each, without bit 7 and with the last position.
    ASSERT_TRUE(in(1, usbTouch({})));
    std::string up = c.read(30);
    ASSERT_EQ(up.size(), 30u);
    for (size_t k = 0; k < 4; ++k) {
        const size_t at = 2 + 7 * k;
        EXPECT_EQ(uint8_t(up[at]), contacts[k].id);
        EXPECT_EQ(up.substr(at + 1, 4), got.substr(at + 1, 4));
    }
    EXPECT_TRUE(linesWithin("input ", 300).empty()) << "touch to clients never moves the pointer";

    // A single touch is [9, 0x45, 0x80, x, y, 0].
    ASSERT_TRUE(in(1, usbTouch({{0, 6000, 4400}})));
    std::string one = c.read(9);
    ASSERT_EQ(one.size(), 9u);
    EXPECT_EQ(hex(one.substr(0, 3)), "094580");
    EXPECT_EQ(u16(one, 7), 0);
}

TEST_F(UsbBoards, TapClicksAndTwoFingersScroll)
{
    start();
    addBoard(1, 1, 6800);
    Client c;
    connectCalibrated(c, 6800);

    // A tap: press and release at the touch point.
    ASSERT_TRUE(in(1, usbTouch({{0, 3000, 2200}})));
    ASSERT_TRUE(in(1, usbTouch({})));
    for (const std::string& w : {move({480, 270}), std::string("input button 1 down"), move({480, 270}),
                                 std::string("input button 1 up"), move({480, 270})})
        EXPECT_EQ(nextInput(), w);

    // Two fingers 60 pixels apart, moving down together: scrolling, no clicks.
    command(c, "\\2FS1");
    const int gap = 60 * 12000 / 1920;
    ASSERT_TRUE(in(1, usbTouch({{0, 3000, 2200}, {1, uint16_t(3000 + gap), 2200}})));
    for (int step = 1; step <= 3; ++step) {
        const uint16_t y = uint16_t(2200 + step * 30 * 8800 / 1080);
        ASSERT_TRUE(in(1, usbTouch({{0, 3000, y}, {1, uint16_t(3000 + gap), y}})));
    }
    ASSERT_TRUE(in(1, usbTouch({})));
    const std::vector<std::string> inputs = linesWithin("input ", 500);
    ASSERT_FALSE(inputs.empty());
    for (const std::string& l : inputs)
        EXPECT_EQ(l, "input scroll 1 0");
}

TEST_F(UsbBoards, PenInRangeLiftsAnInjectedTouch)
{
    start();
    addBoard(1, 1, 6800);
    Client c;
    connectCalibrated(c, 6800);
    // "\STS" with one record down at the desktop's middle.
    const std::string record = bytes({0x80, 0xFF, 0x3F, 0xFF, 0x3F, 0, 0});
    command(c, std::string("\\STS") + char(9) + char(0x45) + record);
    EXPECT_EQ(nextInput(), move({960, 540}));
    EXPECT_EQ(nextInput(), "input button 1 down");

    ASSERT_TRUE(in(1, usbPen(0x21, 8, 3000, 2200, 0x04)));
    EXPECT_EQ(nextInput(), move({480, 270}));
    EXPECT_EQ(nextInput(), "input button 1 up");
}

TEST_F(UsbBoards, PenPacketSentBackDrivesThePointer)
{
    start();
    addBoard(1, 1, 6800);
    Client c;
    connectCalibrated(c, 6800);
    command(c, "\\PD 1 0 1");   // the pen goes to the client alone
    // The client hands each pen packet it does not take back, as the touch
    // test program does for a pen outside its window.
    auto handBack = [&](uint16_t x, uint16_t y, uint8_t flags) {
        ASSERT_TRUE(in(1, usbPen(0x21, 8, x, y, flags)));
        const std::string got = c.read(8);
        ASSERT_EQ(got.size(), 8u);
        const uint8_t tip = (flags & 1) ? 0x80 : 0;
        command(c, std::string("\\STS") + bytes({9, 0x21, tip, got[3] & 0xFF, got[4] & 0xFF, got[5] & 0xFF,
                                                  got[6] & 0xFF, 0, 0}));
    };

    handBack(3000, 2200, 0x04);   // hovering moves the pointer
    EXPECT_EQ(nextInput(), move({480, 270})) << "the board's own packet posts nothing";
    handBack(9000, 6600, 0x05);   // the tip presses though the board's packet was pressed first
    EXPECT_EQ(nextInput(), move({1440, 810}));
    EXPECT_EQ(nextInput(), "input button 1 down");
    handBack(9000, 6600, 0x04);
    for (const std::string& w : {move({1440, 810}), std::string("input button 1 up"), move({1440, 810})})
        EXPECT_EQ(nextInput(), w);
}

TEST_F(UsbBoards, ShortAndMalformedPacketsAreReadWithinTheirBytes)
{
    start();
    addBoard(1, 1, 6800);
    Client c;
    connectCalibrated(c, 6800);
    command(c, "\\TD[1]");

    // An 11-byte touch packet holds contacts 0 and 1 only.
    std::string shortTouch = usbTouch({{0, 1200, 880}, {1, 3600, 2640}}).substr(0, 11);
    shortTouch[0] = 11;
    ASSERT_TRUE(in(1, shortTouch));
    std::string got = c.read(16);
    ASSERT_EQ(got.size(), 16u);
    EXPECT_EQ(hex(got.substr(0, 3)), "104580");
    EXPECT_EQ(uint8_t(got[9]), 0x81);

    // A 58-byte packet with a radius on contact 1 lifts it; contact 0 is unchanged and skipped.
    std::string withRadius = usbTouch({{0, 1200, 880}, {1, 3600, 2640}}) + std::string(7, '\0');
    withRadius[0] = 58;
    withRadius[51] = char(0x30);
    ASSERT_TRUE(in(1, withRadius));
    got = c.read(9);
    ASSERT_EQ(got.size(), 9u);
    EXPECT_EQ(hex(got.substr(0, 3)), "094501") << "contact 1 went up";

    // Too short to decode: pen packets are dropped, replies go on as they are.
    const std::string drops[] = {bytes({5, 0x21, 0, 1, 2}), bytes({7, 0x54, 0, 1, 2, 3, 4})};
    for (const std::string& d : drops)
        ASSERT_TRUE(in(1, d));
    const std::string passes[] = {bytes({4, 0x51, 1, 2}), bytes({2, 0x56}), bytes({3, 0x32, 'O'})};
    std::string want;
    for (const std::string& p : passes) {
        ASSERT_TRUE(in(1, p));
        want += p;
    }
    ASSERT_TRUE(in(1, usbMessage("MARK")));
    want += usbMessage("MARK");
    EXPECT_EQ(hex(c.read(want.size())), hex(want));

    // "\STS" whose packet claims more bytes than the command carries.
    command(c, std::string("\\STS") + char(200) + char(0x45) + bytes({0x80, 0xFF, 0x3F, 0xFF, 0x3F, 0, 0}));
    EXPECT_EQ(nextInput(), move({960, 540}));
    EXPECT_TRUE(service.running());
}

// ---- Product 3 ---------------------------------------------------------------------------

TEST_F(UsbBoards, WirelessPenStateIsWrittenOnce500msAfterTheChanges)
{
    start();
    addBoard(1, 3, 6800);
    for (size_t i = 0; i < usbProduct(3).greeting.size(); ++i)
        nextWrite(1);
    Client c;
    ASSERT_TRUE(c.connect(6800));
    ASSERT_TRUE(c.frame(":PN21\r"));
    int sent = 0, stateAt = 0;
    EXPECT_EQ(nextWrite(1, 3000, &sent), hex(":PN21\r"));
    ASSERT_TRUE(c.frame(":PN11\r"));   // within the 500 ms: the same write
    EXPECT_EQ(nextWrite(1), hex(":PN11\r"));
    EXPECT_EQ(nextWrite(1, 3000, &stateAt), hex(":WB002\r") + "0405404000");
    EXPECT_GE(stateAt - sent, 500);
    EXPECT_EQ(nextWrite(1, 800), "") << "one write for both changes";

    ASSERT_TRUE(c.frame(":PN30\r"));
    ASSERT_TRUE(c.frame(":PN20\r"));
    nextWrite(1);
    nextWrite(1);
    EXPECT_EQ(nextWrite(1), hex(":WB002\r") + "0401404000") << "pen 3 is not in the state byte";
}

TEST_F(UsbBoards, PenStateWriteKeepsTheGapBetweenAClientsWrites)
{
    Client c;
    startHub(c);
    // The pen state falls due while the client's commands still go out back to back.
    const int commands = 400;
    std::string frames = std::string(1, char(6)) + ":PN21\r";
    for (int i = 0; i < commands; ++i)
        frames += std::string(1, char(4)) + ":Q0\r";
    ASSERT_TRUE(c.raw(frames.data(), frames.size()));

    std::vector<std::pair<int, std::string>> writes;
    int ms = 0;
    for (std::string bytes; writes.size() < size_t(commands + 2) && !(bytes = nextWrite(1, 5000, &ms)).empty();)
        writes.emplace_back(ms, bytes);
    ASSERT_EQ(writes.size(), size_t(commands + 2));
    int states = 0;
    for (size_t i = 0; i < writes.size(); ++i) {
        if (writes[i].second == hex(":WB002\r") + "0404404000") {
            ++states;
            EXPECT_GT(i, 1u) << "the state went out before the client's first commands";
            EXPECT_LT(i, writes.size() - 1) << "the client's commands were done before the state fell due";
        }
        if (i > 0) {
            EXPECT_GE(writes[i].first - writes[i - 1].first, 3) << "write " << i << ": " << writes[i].second;
        }
    }
    EXPECT_EQ(states, 1);
}

TEST_F(UsbBoards, Product3RepliesAndCommands)
{
    start();
    addBoard(1, 3, 6800);
    for (size_t i = 0; i < usbProduct(3).greeting.size(); ++i)
        nextWrite(1);
    Client c;
    ASSERT_TRUE(c.connect(6800));
    ASSERT_TRUE(c.registerAck(4));
    ASSERT_EQ(c.ack(), 4);

    // ":VE" is handled once the board's OK has arrived.
    ASSERT_TRUE(c.frame(":VE\r"));
    EXPECT_EQ(nextWrite(1), hex(":VE\r"));
    EXPECT_EQ(c.ack(300), -1) << "still waiting for the OK";
    ASSERT_TRUE(in(1, usbMessage("OK")));
    EXPECT_EQ(c.ack(), 4);
    EXPECT_EQ(c.read(4), usbMessage("OK"));

    // ":CS" and ":UR" tell the clients to enumerate again.
    for (const char* command : {":CS\r", ":UR1\r"}) {
        ASSERT_TRUE(c.frame(command));
        EXPECT_EQ(c.ack(), 4);
        EXPECT_EQ(nextWrite(1), hex(command));
        EXPECT_EQ(hex(c.read(3)), "03a001") << command;
    }

    // After a 'Q' reply with a status byte, ":VE" waits 2 s first, and the board refuses sleep.
    ASSERT_TRUE(in(1, bytes({11, 0x51, 0, 0, 0, 0, 0, 0, 0, 0, 0x22})));
    EXPECT_EQ(c.read(11).size(), 11u);
    ASSERT_TRUE(c.frame(":Q1\r"));
    ASSERT_TRUE(c.frame(":VE\r"));
    int before = 0, after = 0;
    EXPECT_EQ(nextWrite(1, 3000, &before), hex(":Q1\r"));
    EXPECT_EQ(nextWrite(1, 5000, &after), hex(":VE\r"));
    EXPECT_GE(after - before, 2000);
    ASSERT_TRUE(in(1, usbMessage("OK")));
    EXPECT_EQ(c.ack(), 4);
    EXPECT_EQ(c.ack(), 4);
    ASSERT_TRUE(bus.send("power sleep"));
    EXPECT_TRUE(waitUntil(3000, [&] {
        return service.errors().find("Power notification CANCELLED") != std::string::npos;
    })) << service.errors();
}

// ---- Power and lifetime -------------------------------------------------------------------

TEST_F(UsbBoards, SleepStopsAndWakeRestartsTheBoard)
{
    Client client;
    startHub(client);
    const std::vector<std::string> wake = {":PW1\r", ":Q1\r", ":PW1\r", ":Q1\r"};

    ASSERT_TRUE(bus.send("power wake"));   // a wake without a sleep
    for (const std::string& w : wake)
        EXPECT_EQ(nextWrite(1), hex(w));
    usleep(400000);
    ASSERT_TRUE(in(1, usbMessage("WOKEN")));
    EXPECT_EQ(client.read(7), usbMessage("WOKEN")) << "the readers survive a lone wake";

    ASSERT_TRUE(bus.send("power sleep"));
    EXPECT_EQ(nextWrite(1), hex(":PW0\r"));
    ASSERT_TRUE(bus.send("power wake"));
    for (const std::string& w : wake)
        EXPECT_EQ(nextWrite(1), hex(w));
    usleep(400000);   // the last reader starts after the final greeting's 100 ms
    ASSERT_TRUE(in(1, usbMessage("AWAKE")));
    EXPECT_EQ(client.read(7), usbMessage("AWAKE")) << "the readers run again";
}

// Products other than 3 to 5 re-enumerate on wake: the board leaves and
// arrives again, and is opened and greeted afresh.
TEST_F(UsbBoards, WakeReenumeratesOtherProducts)
{
    start();
    addBoard(2, 1, 6800);
    linesWithin("out ", 200);
    Client old;
    ASSERT_TRUE(old.connect(6800));
    waitForClients(1);

    ASSERT_TRUE(bus.send("power sleep"));
    EXPECT_EQ(nextWrite(2), hex(":BP\r"));
    ASSERT_TRUE(bus.send("power wake"));
    EXPECT_EQ(nextWrite(2), hex(":BP\r")) << "greeted again after arriving again";
    EXPECT_EQ(old.read(1, 3000), "") << "the clients of the board that left are disconnected";

    ASSERT_TRUE(waitUntil(5000, [] { return exists(deviceFile(6800)); }));
    ASSERT_TRUE(bus.waitForReader(2));
    Client fresh;
    ASSERT_TRUE(fresh.connect(6800));
    waitForClients(2);   // the old client's line and the new one's
    ASSERT_TRUE(in(2, usbMessage("AWAKE")));
    EXPECT_EQ(fresh.read(7), usbMessage("AWAKE"));
}

TEST_F(UsbBoards, RemovedBoardTakesItsFilesAndClients)
{
    start();
    addBoard(7, 1, 6800);
    Client a, b;
    ASSERT_TRUE(a.connect(6800));
    ASSERT_TRUE(b.connect(6800));
    const key_t key = ftok(deviceFile(6800).c_str(), 0);
    ASSERT_NE(shmget(key, 0, 0), -1);

    ASSERT_TRUE(bus.send("remove 7"));
    ASSERT_TRUE(waitUntil(5000, [] { return !exists(deviceFile(6800)) && !exists(dataSocket(6800)); }));
    // The block goes right after the files.
    EXPECT_TRUE(waitUntil(5000, [&] { return shmget(key, 0, 0) == -1; }));
    for (Client* c : {&a, &b}) {
        pollfd p{c->fd(), POLLIN, 0};
        ASSERT_EQ(poll(&p, 1, 3000), 1);
        char byte;
        // A connection the server had not accepted yet is reset rather than closed.
        ssize_t n = recv(c->fd(), &byte, 1, 0);
        EXPECT_TRUE(n == 0 || (n < 0 && errno == ECONNRESET)) << "the client sees its socket close: " << n;
    }
    EXPECT_TRUE(service.running());
}

TEST_F(UsbBoards, ClosingAHubPowersItDown)
{
    start();
    addBoard(1, 3, 6800);
    linesWithin("out ", 200);
    service.kill(SIGTERM);
    EXPECT_EQ(nextWrite(1), hex(":PW0\r"));
    EXPECT_EQ(service.wait(), 0);
    started = false;
}

TEST_F(UsbBoards, ThirtyTwoBoardsAtOnce)
{
    start();
    for (int i = 0; i < 32; ++i)
        ASSERT_TRUE(bus.send("add usb " + std::to_string(100 + i) + " d48 " + std::to_string(1 + i % 6)));
    ASSERT_TRUE(waitUntil(20000, [] { return exists(deviceFile(6831)); })) << service.errors();
    for (int i = 0; i < 32; ++i)
        ASSERT_TRUE(bus.waitForReader(100 + i)) << i;
    Client clients[32];
    for (int i = 0; i < 32; ++i)
        ASSERT_TRUE(clients[i].connect(6800 + i)) << i;
    waitForClients(32);
    // Boards are opened in order of arrival, so board 100 + i has port 6800 + i.
    for (int i = 0; i < 32; ++i)
        ASSERT_TRUE(in(100 + i, usbMessage("B" + std::to_string(i + 10))));
    for (int i = 0; i < 32; ++i)
        EXPECT_EQ(clients[i].read(5), usbMessage("B" + std::to_string(i + 10))) << i;
}

// ---- The system's USB ---------------------------------------------------------------------

TEST(UsbSystemBus, ServiceRunsOnLibusbWithoutTheSimulatedBus)
{
    ServiceProcess service;
    ASSERT_TRUE(service.start({}, {{"HVWLOG", "0"}}));
    for (int product = 1; product <= 6; ++product) {
        const std::string line = "Halvane: Looking for devices matching vendor ID=0xd48 and product ID=0x" +
                                 std::to_string(product) + "\n";
        EXPECT_TRUE(waitUntil(5000, [&] { return service.errors().find(line) != std::string::npos; }))
            << service.errors();
    }
    usleep(200000);
    EXPECT_TRUE(service.running());
    service.kill(SIGTERM);
    EXPECT_EQ(service.wait(), 0);
}

} // namespace
