// Recorded contact streams (tests/streams, made by make_streams.py from finger
// paths) through the report parser, the controller and the classifier, on a
// board opened over the fake hidapi so that its type and geometry are real.
#include "CoreApp.h"
#include "Controller.h"
#include "GestureBoardModel.h"
#include "Streams.h"
#include "UsbObject.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <hidapi/hidapi.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <memory>

namespace {

struct Board {
    unsigned short vendor;
    char modeLetter;
};
const std::map<std::string, Board> kBoards = {
    {"qbt0", {0x28E1, 'M'}},
    {"qbt1", {0x28E1, 'N'}},
    {"corvel", {0x0D48, 'M'}},
};

// Every code the controller gives for a stream, in order.
std::vector<gesture_info> replay(const std::string& gesture, const std::string& geometry)
{
    app();
    TempDir dir;
    HidSimHarness bus(dir.path() + "/hid.socket");
    setenv("HALVANE_HIDSIM", bus.path().c_str(), 1);
    const Board b = kBoards.at(geometry);
    GestureBoardModel board("g", b.vendor, 0xA3, b.modeLetter);
    bus.attach(&board);
    bus.start();
    EXPECT_EQ(hid_init(), 0);
    EXPECT_TRUE(bus.waitConnected());
    Controller controller;
    EXPECT_TRUE(pump([&] { return board.commands().size() >= 3; }));
    const Stream s = readStream(gesture + "." + geometry);
    EXPECT_TRUE(s.found) << gesture << "." << geometry;
    if (!s.information.empty()) {
        EXPECT_TRUE(bus.input("g", s.information));
        EXPECT_TRUE(pump([&] {
            const std::vector<uint8_t> c = board.commands();
            return std::count(c.begin(), c.end(), 0x44) == 2;
        }));
    }
    std::vector<gesture_info> codes;
    for (auto [ms, report] : s.reports) {
        controller.reader()->insertTouches(report.data(), ms);
        while (controller.queue().getSize() > 0) {
            const gesture_info g = controller.processGesture();
            if (g.code)
                codes.push_back(g);
        }
    }
    unsetenv("HALVANE_HIDSIM");
    return codes;
}

std::string describe(const std::vector<gesture_info>& codes)
{
    std::ostringstream out;
    for (size_t i = 0; i < codes.size(); ++i) {
        const gesture_info& g = codes[i];
        size_t n = 1;
        while (i + 1 < codes.size() && codes[i + 1].code == g.code && codes[i + 1].direction == g.direction) {
            ++i;
            ++n;
        }
        out << std::hex << "0x" << g.code << std::dec << "/d" << g.direction << "/a" << g.angle << "/s" << g.scale
            << "/v" << g.speed << " x" << n << " ";
    }
    return out.str();
}

// What a user sees for each gesture, on every board geometry: the codes in
// order (a run of one code counted as one) and what the last one carries.
TEST(RecordedStreams, EachGestureGivesItsCodesOnEveryGeometry)
{
    using namespace gesturecode;
    struct Case {
        const char* gesture;
        std::vector<std::pair<int, int>> runs;   // (code, direction)
        std::function<bool(const gesture_info&)> last;
    } cases[] = {
        {"two-tap", {{TwoTap, 0}}, nullptr},
        {"two-slow-press", {}, nullptr},
        {"two-scroll-down", {{TwoMove, CollectionGes::Down}}, nullptr},
        {"two-flick-up", {{TwoMove, CollectionGes::Up}, {TwoFlick, CollectionGes::Up}},
         [](const gesture_info& g) { return g.speed > 0.2; }},
        {"two-rotate-clockwise", {{TwoRotate, 0}}, [](const gesture_info& g) { return g.angle < -45 && g.angle > -90; }},
        {"two-rotate-anticlockwise", {{TwoRotate, 0}}, [](const gesture_info& g) { return g.angle > 45 && g.angle < 90; }},
        {"two-spread", {{TwoPinch, 0}}, [](const gesture_info& g) { return g.scale > 1.4f; }},
        {"two-pinch", {{TwoPinch, 0}}, [](const gesture_info& g) { return g.scale < 0.9f; }},
        {"three-tap", {{ThreeTap, 0}}, nullptr},
        {"three-swipe-left", {{ThreeSwipe, CollectionGes::Left}}, nullptr},
        {"three-swipe-up", {{ThreeSwipe, CollectionGes::Up}}, nullptr},
        {"four-tap", {{FourTap, 0}}, nullptr},
        {"four-spread", {{FourPinch, 0}}, [](const gesture_info& g) { return g.scale > 1.15f; }},
        {"four-swipe-right", {{FourSwipe, CollectionGes::Right}}, nullptr},
        {"five-tap", {{FiveTap, 0}}, nullptr},
        {"five-gather", {{FivePinch, 0}}, [](const gesture_info& g) { return g.scale < 0.85f; }},
        {"five-resting-hand", {}, nullptr},   // within the four-finger band: no launcher
    };
    for (const Case& k : cases)
        for (const char* geometry : {"qbt0", "qbt1", "corvel"}) {
            const std::vector<gesture_info> codes = replay(k.gesture, geometry);
            std::vector<std::pair<int, int>> runs;
            for (const gesture_info& g : codes)
                if (runs.empty() || runs.back() != std::make_pair(g.code, g.direction))
                    runs.emplace_back(g.code, g.direction);
            EXPECT_EQ(runs, k.runs) << k.gesture << " on " << geometry << ": " << describe(codes);
            if (k.last && !codes.empty()) {
                EXPECT_TRUE(k.last(codes.back())) << k.gesture << " on " << geometry << ": " << describe(codes);
            }
        }
}

// A vertical scroll gives a code for nearly every report once it runs: the
// momentum and wheel steps rest on that.
TEST(RecordedStreams, AScrollCodesMostOfItsReports)
{
    for (const char* geometry : {"qbt0", "qbt1", "corvel"}) {
        const size_t reports = readStream(std::string("two-scroll-down.") + geometry).reports.size();
        EXPECT_GT(replay("two-scroll-down", geometry).size(), reports * 3 / 4) << geometry;
    }
}

} // namespace
