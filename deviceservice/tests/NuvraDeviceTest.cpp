// The device core in-process: pointer output, the double-click and
// coordinate-order rules, and the road of a pen packet from a USB board on the
// simulated bus through the stored calibration to the system pointer.
#include "SimHarness.h"

#include "Calibration.h"
#include "DataQueue.h"
#include "NuvraDevice.h"
#include "RunLoop.h"
#include "USBProductNotifier.h"
#include "sim/SimBus.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <atomic>
#include <fstream>
#include <memory>
#include <sys/stat.h>
#include <thread>

namespace {

// A board without a transport: packets are fed to the core directly.
class TestBoard : public NuvraDevice {
public:
    TestBoard() : NuvraDevice(0x42), ring_(0x8000) {}
    bool open() override { return true; }
    void close() override {}
    int write(const unsigned char*, unsigned char) override { return 0; }
    using NuvraDevice::write;
    void GetDeviceFileName(char* buffer, int port) override { std::snprintf(buffer, 128, "/tmp/nuvraboard/t%d", port); }
    void ReadLoop(int) override {}
    // Runs only the order check and notes the last byte of each packet it lets through; packet[0]
    // is the length, so packet[packet[0] - 1] is that byte. The list is filled nowhere else, so a
    // packet held back by the check appears in it only when the core passes it in here again.
    void ProcessData(unsigned char* packet, unsigned char, bool& forward) override
    {
        forward = false;
        if (CheckCoordinatePacketOrder(packet))
            processed.push_back(packet[packet[0] - 1]);
    }
    void StartReaderThreads() override {}
    void StopReaderThreads() override {}
    DataQueue* rxqueue() override { return &ring_; }

    // Sets the state a successful load ends in without loading any calibration, so MouseMove posts
    // events for a board that has no file.
    void setCalibrated() { calibrationState_ = 2; }
    // Pretends a click happened agoMs ago by backdating its time, so the tests need not sleep.
    // Clearing lastButtons_ makes the next pressed button count as a new press.
    void setLastClick(uint16_t x, uint16_t y, int64_t agoMs)
    {
        lastClickX_ = x;
        lastClickY_ = y;
        lastClickTime_ = monotonicMs() - agoMs;
        lastButtons_ = 0;
    }

    std::vector<int> processed;   // sequence numbers in processing order

private:
    USBQueue ring_;
};

struct Mapped {
    bool ok;
    unsigned short x, y;
};

// Byte 0 is the packet length, and the coordinates follow at byte 3 with the low byte first.
// (3000, 2200) with flags 4 gives 08 21 00 b8 0b 98 08 04. A sequence number of 0 or more is added
// as a ninth byte and raises the length to 9.
std::vector<unsigned char> penPacket(uint16_t x, uint16_t y, uint8_t flags, int sequence = -1)
{
    std::vector<unsigned char> p = {8, 0x21, 0, uint8_t(x), uint8_t(x >> 8), uint8_t(y), uint8_t(y >> 8), flags};
    if (sequence >= 0) {
        p[0] = 9;
        p.push_back(uint8_t(sequence));
    }
    return p;
}

std::string hex(const std::vector<unsigned char>& bytes)
{
    std::string s;
    char b[3];
    for (unsigned char c : bytes) {
        std::snprintf(b, sizeof b, "%02x", c);
        s += b;
    }
    return s;
}

// The whole-screen record of a plain linear map: board x 0..12000 and y 0..8800
// across a 1920 x 1080 screen at (0, 0). Z stays at -1 and W at 1 (P = 29).
_CALIB_DATA linearCalibration()
{
    _CALIB_DATA d{};
    d.bbox[0] = 0; d.bbox[1] = 0; d.bbox[2] = 12000; d.bbox[3] = 8800;
    const int64_t one = int64_t(1) << 29;
    // Fixed-point rows with 29 fraction bits and the offset in the fourth column. x = 3000 gives
    // 3000 / 6000 - 1 = -0.5, a quarter of the way from -1 to 1 and so pixel 480 of 1920. The
    // integer division drops a fraction, which at x = 12000 amounts to about a hundredth of a
    // pixel.
    int64_t m[16] = {one / 6000, 0, 0, -one,
                     0, one / 4400, 0, -one,
                     0, 0, 0, -one,
                     0, 0, 0, one};
    std::memcpy(d.matrix, m, sizeof m);
    d.matrixradix = 29;
    d.clipepsilon = 0;
    d.viewport[2] = 1920; d.viewport[3] = 1080;
    d.viewportradix = 19;
    d.screenbounds[2] = 1920; d.screenbounds[3] = 1080;
    d.desktopscreenbounds[2] = 1920; d.desktopscreenbounds[3] = 1080;
    d.desktoprect[2] = 1920; d.desktoprect[3] = 1080;
    return d;
}

void writeCalibrationFile(const std::string& name, const void* data, size_t size)
{
    // Creates only the last directory, so /etc/halvane must already exist and be writable for the
    // test. An existing calibration directory is left as it is.
    mkdir("/etc/halvane/calibration", 0755);
    std::ofstream out("/etc/halvane/calibration/" + name, std::ios::binary);
    out.write(static_cast<const char*>(data), std::streamsize(size));
}

// One harness and one bus connection serve all tests of a suite, since starting them for each test
// is not needed. The suite functions are inherited, so they run again for the tests of the derived
// fixture, each time with a new harness.
class DeviceCore : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        bus = new SimHarness;
        // The harness path has to be in the environment before connectFromEnvironment runs, and
        // the harness accepts the connection after that.
        setenv("HALVANE_SIM", bus->path().c_str(), 1);
        ASSERT_TRUE(platform::SimBus::connectFromEnvironment());
        ASSERT_TRUE(bus->accept());
    }
    static void TearDownTestSuite()
    {
        platform::SimBus::disconnect();
        delete bus;
        bus = nullptr;
    }
    // Discards lines still arriving from the previous test, which would otherwise be counted as
    // this test's output.
    void SetUp() override { bus->drain(20); }

    // Input lines that the pointer output reported, until quiet for quietMs.
    std::vector<std::string> inputLines(int quietMs = 200)
    {
        std::vector<std::string> lines;
        // The bus also carries other lines, such as what is written to a board ("out 5 ..."). Only
        // those that begin with "input " are kept, in order of arrival.
        for (const std::string& l : bus->drain(quietMs))
            if (l.rfind("input ", 0) == 0)
                lines.push_back(l);
        return lines;
    }

    static SimHarness* bus;
};
SimHarness* DeviceCore::bus = nullptr;

TEST_F(DeviceCore, UncalibratedBoardNeverMovesThePointer)
{
    TestBoard board;
    board.MouseMove(10, 20, 0);
    EXPECT_TRUE(inputLines().empty());
}

TEST_F(DeviceCore, ButtonEdgesBecomeTheRightEvents)
{
    struct Case {
        const char* name;
        std::vector<std::pair<std::pair<short, short>, uint8_t>> reports;
        std::vector<std::string> expected;
    };
    // Flag bit 1 is the left button, bit 2 the right and bit 4 the pen in range. A press posts a
    // move and then the button. A release posts a move, the button and another move, even where
    // the position is unchanged, which is why "input move 12 10" appears three times: once for the
    // drag and twice around the release.
    const Case cases[] = {
        {"identical reports post once", {{{100, 200}, 0}, {{100, 200}, 0}}, {"input move 100 200"}},
        {"in-range bit is no button", {{{100, 200}, 4}, {{100, 200}, 4}}, {"input move 100 200"}},
        {"left press, drag, release",
         {{{10, 10}, 1}, {{12, 10}, 1}, {{12, 10}, 0}},
         {"input move 10 10", "input button 1 down", "input move 12 10", "input move 12 10", "input button 1 up",
          "input move 12 10"}},
        {"both buttons at once are the right button",
         {{{50, 60}, 3}, {{50, 60}, 0}},
         {"input move 50 60", "input button 3 down", "input move 50 60", "input button 3 up", "input move 50 60"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new board for each case, because the last position and buttons decide what the next
        // report posts.
        TestBoard board;
        board.setCalibrated();
        for (const auto& r : c.reports)
            board.MouseMove(r.first.first, r.first.second, r.second);
        EXPECT_EQ(inputLines(), c.expected);
    }
}

TEST_F(DeviceCore, DoubleClickSnapsOnlyCloseAndSoon)
{
    struct Case { int dx; int64_t agoMs; bool snaps; };
    // The cases bracket both limits: 2 units away still snaps and 3 does not, 400 ms still counts
    // and 600 ms does not. Snapping means that x and y, passed by reference, are set back to the
    // earlier click at (500, 300).
    const Case cases[] = {{2, 400, true}, {0, 100, true}, {3, 400, false}, {2, 600, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "dx " << c.dx << " after " << c.agoMs << " ms");
        TestBoard board;
        board.setLastClick(500, 300, c.agoMs);
        unsigned short x = static_cast<unsigned short>(500 + c.dx), y = 300;
        board.CheckDoubleClickDistance(x, y, 1);
        EXPECT_EQ(x == 500 && y == 300, c.snaps);
    }
    TestBoard board;
    board.setLastClick(500, 300, 100);
    unsigned short x = 501, y = 300;
    board.CheckDoubleClickDistance(x, y, 0);   // not a press: untouched
    EXPECT_EQ(x, 501);
}

TEST_F(DeviceCore, CoordinatePacketsAreReordered)
{
    auto feed = [](TestBoard& board, std::initializer_list<int> sequence) {
        for (int s : sequence) {
            auto p = penPacket(1, 1, 0, s);
            bool forward = false;
            board.ProcessData(p.data(), p[0], forward);
        }
    };
    {
        TestBoard board;
        // 12 arrives while 11 is missing, so it is held back and comes out after 11.
        feed(board, {10, 12, 11, 13});
        EXPECT_EQ(board.processed, (std::vector<int>{10, 11, 12, 13}));
    }
    {
        TestBoard board;
        feed(board, {255, 1, 0, 2});   // wraps at 256
        EXPECT_EQ(board.processed, (std::vector<int>{255, 0, 1, 2}));
    }
    {
        // Five held back, the sixth out of order resets the order to itself.
        TestBoard board;
        // After 1 the order waits for 2, which never comes. 10 to 14 are held, then 20 drops them
        // and becomes the new starting point, so 21 follows directly and the five held packets are
        // not processed at all.
        feed(board, {1, 10, 11, 12, 13, 14, 20, 21});
        EXPECT_EQ(board.processed, (std::vector<int>{1, 20, 21}));
    }
    {
        TestBoard board;   // packets without a sequence number pass at once
        auto p = penPacket(1, 1, 0);
        bool forward = false;
        board.ProcessData(p.data(), p[0], forward);
        // Only the number of entries is checked, since the last byte of an eight-byte packet is
        // its flags and not a sequence number.
        EXPECT_EQ(board.processed.size(), 1u);
    }
}

// A USB board on the simulated bus, driven through the real notifier and
// reader threads, its calibration loaded from its file.
class UsbPenRoad : public DeviceCore {
protected:
    void SetUp() override
    {
        DeviceCore::SetUp();
        notifier = std::make_unique<USBProductNotifier>(kNuvraVendor, 1);
        notifier->initialise();
        // Location 5, vendor 0xd48, product 1. The location is the number by which the fixture
        // finds the board and addresses its bus traffic.
        ASSERT_TRUE(bus->send("add usb 5 d48 1"));
        // The main run loop is turned inside the wait so that the notifier can handle the arrival
        // on this thread. A plain sleep would leave it without a turn.
        ASSERT_TRUE(waitUntil(5000, [&] {
            platform::RunLoop::main().runOnce(10);
            return notifier->findDeviceLocation(5) != nullptr;
        }));
        board = notifier->findDeviceLocation(5);
        std::string greeting;
        ASSERT_TRUE(bus->waitFor("out 5 ", &greeting));
        EXPECT_EQ(greeting.substr(greeting.rfind(' ') + 1), "3a42500d") << ":BP\\r greets product 1";
        // The reader drops whatever arrives in its first 100 ms.
        ASSERT_TRUE(bus->waitForReader(5));
    }
    // The notifier goes first, then one turn of the run loop handles what its end left pending.
    // Both calibration files are removed so that the next test does not load them; removing one
    // that was not written does no harm.
    void TearDown() override
    {
        notifier.reset();
        platform::RunLoop::main().runOnce(10);
        std::remove("/etc/halvane/calibration/calibrate-001a00012345.data");
        std::remove("/etc/halvane/calibration/calibratev2-001a00012345.data");
    }
    // The assertion ends only this helper, not the calling test. If the packet can't be sent, the
    // test goes on and fails on the input lines it expects.
    void pen(uint16_t x, uint16_t y, uint8_t flags)
    {
        ASSERT_TRUE(bus->send("in 5 1 " + hex(penPacket(x, y, flags))));
        platform::RunLoop::main().runOnce(10);
    }
    // Setting the serial number makes the board load the calibration file that bears this number,
    // so a test has to write its files before calling this. The length 12 leaves out the
    // terminating zero.
    void identify()
    {
        const char* serial = "001a00012345";
        board->SetSerialNumber(reinterpret_cast<const unsigned char*>(serial), 12);
    }

    std::unique_ptr<USBProductNotifier> notifier;
    NuvraDevice* board = nullptr;
};

TEST_F(UsbPenRoad, PenMovesPointerThroughStoredCalibration)
{
    _CALIB_DATA calibration = linearCalibration();
    writeCalibrationFile("calibrate-001a00012345.data", &calibration, sizeof calibration);
    identify();
    ASSERT_EQ(board->calibrationState(), 2);

    pen(3000, 2200, 0x04);   // a quarter across, a quarter down
    auto lines = inputLines();
    ASSERT_EQ(lines.size(), 1u);
    int x = 0, y = 0;
    ASSERT_EQ(std::sscanf(lines[0].c_str(), "input move %d %d", &x, &y), 2) << lines[0];
    // 3000 of 12000 across 1920 pixels is 480, and 2200 of 8800 down 1080 is 270. One pixel of
    // tolerance allows for fixed-point rounding.
    EXPECT_NEAR(x, 480, 1);
    EXPECT_NEAR(y, 270, 1);

    pen(9000, 6600, 0x05);   // tip down three quarters across
    lines = inputLines();
    // Flags 0x05 are in range plus left button. The press posts its move before the button, so the
    // click lands at the new position, 1440 by 810.
    ASSERT_EQ(lines.size(), 2u);
    ASSERT_EQ(std::sscanf(lines[0].c_str(), "input move %d %d", &x, &y), 2) << lines[0];
    EXPECT_NEAR(x, 1440, 1);
    EXPECT_NEAR(y, 810, 1);
    EXPECT_EQ(lines[1], "input button 1 down");
}

TEST_F(UsbPenRoad, CorruptWholeScreenFileIsAFailedLoad)
{
    std::vector<unsigned char> corrupt(200, 0x11);
    writeCalibrationFile("calibrate-001a00012345.data", corrupt.data(), corrupt.size());
    identify();
    // State 1 stands for a load that was tried and failed, state 2 for one that succeeded.
    EXPECT_EQ(board->calibrationState(), 1);
    pen(3000, 2200, 0x04);   // a failed load still lets the pen move the pointer
    EXPECT_TRUE(bus->waitFor("input "));
}

TEST_F(UsbPenRoad, CorruptGridFileIsTheOnlyOneTried)
{
    _CALIB_DATA calibration = linearCalibration();
    writeCalibrationFile("calibrate-001a00012345.data", &calibration, sizeof calibration);
    std::vector<unsigned char> grid = {'Q', 'U', 'A', 'D', 'S', 3, 3};
    // The header is five letters and two dimensions, 7 bytes, followed by 3 x 3 regions of 184
    // bytes: 7 + 1656 = 1663. The file has 1664 bytes and is refused for its size. The valid
    // whole-screen file beside it is not used as a fallback, so the state ends at 1.
    grid.resize(7 + 9 * 184 + 1);   // one byte too many
    writeCalibrationFile("calibratev2-001a00012345.data", grid.data(), grid.size());
    identify();
    EXPECT_EQ(board->calibrationState(), 1);
    EXPECT_EQ(board->quadColumns(), 0);
}

TEST_F(UsbPenRoad, SecondIdentificationDoesNotReload)
{
    _CALIB_DATA calibration = linearCalibration();
    writeCalibrationFile("calibrate-001a00012345.data", &calibration, sizeof calibration);
    identify();
    ASSERT_EQ(board->calibrationState(), 2);
    // With the file gone a second load could not succeed, so state 2 after the next call can only
    // be left from the first.
    std::remove("/etc/halvane/calibration/calibrate-001a00012345.data");
    identify();
    EXPECT_EQ(board->calibrationState(), 2);
}

TEST_F(UsbPenRoad, RefusedCalibrationBlockKeepsTheGrid)
{
    std::vector<unsigned char> region(184, 0);
    board->SetCalibrationDataEx(2, 2, 0, region.data());
    // Index 255 carries no region; it marks the end of the grid and puts it in use. Until then
    // quadColumns() does not report the new grid.
    board->SetCalibrationDataEx(2, 2, 255, nullptr);
    ASSERT_EQ(board->quadColumns(), 2);
    std::vector<unsigned char> wrong(100, 0);
    // A block of 100 bytes is refused before anything is replaced, so the grid that was in use
    // stays with both its dimensions.
    board->SetCalibrationData(wrong.data(), unsigned(wrong.size()));
    EXPECT_EQ(board->quadColumns(), 2);
    EXPECT_EQ(board->quadRows(), 2);
    _CALIB_DATA good = linearCalibration();
    board->SetCalibrationData(reinterpret_cast<unsigned char*>(&good), sizeof good);
    EXPECT_EQ(board->quadColumns(), 0) << "an accepted block switches back to the whole screen";
}

// A one-region grid over the whole board onto a width x height screen.
_calibration_quad_region wholeBoardQuad(int width, int height)
{
    _calibration_quad_region r{};
    const _calibration_point square[5] = {{0, 0}, {12000, 0}, {12000, 12000}, {0, 12000}, {0, 0}};
    std::memcpy(r.corners, square, sizeof square);
    // The pixel and screen rectangles hold their last pixel, hence width - 1, while desktopSize
    // holds the full size. The hit rectangle ends at 12001 so that coordinate 12000 still falls
    // inside it.
    r.pixelRect[2] = width - 1;
    r.pixelRect[3] = height - 1;
    r.hitRect[2] = 12001;
    r.hitRect[3] = 12001;
    r.desktopSize[0] = width;
    r.desktopSize[1] = height;
    r.screenRect[2] = width - 1;
    r.screenRect[3] = height - 1;
    // (x, y, 1) becomes (x, y, 12000), and dividing by the third value gives x / 12000 and y /
    // 12000. Board x 3000 thus lies at 0.25 of the width. The region is square, so y is divided by
    // 12000 as well, not by 8800.
    r.inverse[0] = 1;         // H = diag(1, 1, 12000): the board's unit square
    r.inverse[4] = 1;
    r.inverse[8] = 12000;
    return r;
}

TEST(CalibrationSwap, PointsMapWithOneWholeRecordOrTheOther)
{
    // Three calibrations that differ in both transform and screen: any mix of
    // two maps a point to a fourth place.
    const _CALIB_DATA first = linearCalibration();
    _CALIB_DATA second = linearCalibration();
    // Scales only the x row, offset included, so the map shrinks towards the middle of the screen.
    // For board x 3500 the first record gives about 560 and the second 440, while the first matrix
    // on the second screen would give about 373 and the second matrix on the first screen 660.
    for (int i = 0; i < 4; ++i)
        second.matrix[i] = second.matrix[i] * 3 / 4;
    second.viewport[2] = 1280, second.viewport[3] = 720;
    second.screenbounds[2] = 1280, second.screenbounds[3] = 720;
    const _calibration_quad_region quad = wholeBoardQuad(800, 600);

    struct Expected {
        unsigned short x, y;
        Mapped results[3];
    };
    std::vector<Expected> points;
    // Five values of x (1000 to 11000) and five of y (700 to 8700) make 25 points. Their reference
    // results are worked out here, before the swapping thread starts.
    for (unsigned short x = 1000; x < 12000; x += 2500) {
        for (unsigned short y = 700; y < 8800; y += 2000) {
            Expected e{x, y, {}};
            for (Mapped& m : e.results)
                m = {false, 0, 0};
            e.results[0].ok = Calibrate(x, y, &e.results[0].x, &e.results[0].y, &first, false);
            e.results[1].ok = Calibrate(x, y, &e.results[1].x, &e.results[1].y, &second, false);
            e.results[2].ok = CalibrateEx(x, y, &e.results[2].x, &e.results[2].y, 1, 1, &quad, false);
            ASSERT_TRUE(e.results[0].ok && e.results[1].ok && e.results[2].ok) << x << "," << y;
            points.push_back(e);
        }
    }

    TestBoard board;
    // Loaded before the thread starts, so that the first CalibratePoint already has a record to
    // use.
    board.SetCalibrationData(reinterpret_cast<const unsigned char*>(&first), sizeof first);
    std::atomic<bool> done{false};
    // Cycles through the two whole-screen records and the grid. The grid takes over at index 255,
    // and the next whole-screen block switches back from it.
    std::thread swapper([&] {
        while (!done) {
            board.SetCalibrationData(reinterpret_cast<const unsigned char*>(&first), sizeof first);
            board.SetCalibrationData(reinterpret_cast<const unsigned char*>(&second), sizeof second);
            board.SetCalibrationDataEx(1, 1, 0, reinterpret_cast<const unsigned char*>(&quad));
            board.SetCalibrationDataEx(1, 1, 255, nullptr);
        }
    });
    int seen[3] = {0, 0, 0}, mixed = 0;
    const int64_t deadline = monotonicMs() + 10000;
    // Runs until each record has been met 20000 times, so that many swaps fall between and during
    // the calls. It stops early at the first mixed result, and after ten seconds on a slow
    // machine, where the counts below then fail.
    while (monotonicMs() < deadline && (seen[0] < 20000 || seen[1] < 20000 || seen[2] < 20000) && mixed == 0) {
        for (const Expected& e : points) {
            Mapped m{false, 0, 0};
            m.ok = board.CalibratePoint(e.x, e.y, &m.x, &m.y, 0);
            // Stays -1 if the point matches none of the three reference results or if the mapping
            // failed; both count as mixed.
            int which = -1;
            for (int k = 0; k < 3; ++k)
                if (m.ok && m.x == e.results[k].x && m.y == e.results[k].y)
                    which = k;
            if (which < 0) {
                ++mixed;
                ADD_FAILURE() << e.x << "," << e.y << " mapped to " << m.x << "," << m.y << " (ok " << m.ok << ")";
                break;
            }
            ++seen[which];
        }
    }
    // Must be set before the join, or the thread would loop on and the join would not return. The
    // checks above don't leave the function, so the thread is joined in the failing case too.
    done = true;
    swapper.join();
    EXPECT_EQ(mixed, 0);
    EXPECT_GE(seen[0], 20000);
    EXPECT_GE(seen[1], 20000);
    EXPECT_GE(seen[2], 20000);
}

TEST(CalibrationSwap, GridIsUsedOnlyOnceItsLastRegionArrived)
{
    TestBoard board;
    const _CALIB_DATA whole = linearCalibration();
    board.SetCalibrationData(reinterpret_cast<const unsigned char*>(&whole), sizeof whole);
    Mapped before{false, 0, 0}, during{false, 0, 0}, after{false, 0, 0};
    before.ok = board.CalibratePoint(3000, 2200, &before.x, &before.y, 0);
    const _calibration_quad_region quad = wholeBoardQuad(800, 600);
    board.SetCalibrationDataEx(1, 1, 0, reinterpret_cast<const unsigned char*>(&quad));
    // The region has been handed over but not its end mark, so this must still give the same point
    // as the whole-screen record did before.
    during.ok = board.CalibratePoint(3000, 2200, &during.x, &during.y, 0);
    EXPECT_EQ(board.quadColumns(), 0) << "regions wait for the end of the grid";
    board.SetCalibrationDataEx(1, 1, 255, nullptr);
    after.ok = board.CalibratePoint(3000, 2200, &after.x, &after.y, 0);
    EXPECT_EQ(board.quadColumns(), 1);
    ASSERT_TRUE(before.ok && during.ok && after.ok);
    EXPECT_EQ(during.x, before.x);
    EXPECT_EQ(during.y, before.y);
    Mapped grid{false, 0, 0};
    // The same point mapped directly with the region serves as the reference, so the test doesn't
    // depend on how the grid rounds.
    grid.ok = CalibrateEx(3000, 2200, &grid.x, &grid.y, 1, 1, &quad, false);
    EXPECT_EQ(after.x, grid.x);
    EXPECT_EQ(after.y, grid.y);
}

} // namespace
