// The uinput pointer without /dev/uinput: the events each posted action
// becomes, where the desktop's consumers put the pointer for each axis value,
// and the pointer's own writes, read back through a pipe.
#include "linux/UinputEvents.h"
#include "linux/UinputPointer.h"

#include "TestPeers.h"

#include <gtest/gtest.h>

#include <linux/input.h>

#include <cmath>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

using namespace platform;

namespace platform {

std::ostream& operator<<(std::ostream& out, const EvdevEvent& e)
{
    return out << "{" << e.type << ", " << e.code << ", " << e.value << "}";
}

} // namespace platform

namespace {

const EvdevEvent kSync{EV_SYN, SYN_REPORT, 0};

// Where the X server puts the pointer for an axis value: its libinput driver
// scales the axis onto 0..0xFFFF, the server that onto the desktop's width.
int xServerPixel(int value, int width)
{
    const double range = kUinputAxisMax + 1.0;
    const double driver = value * 65535.0 / range;
    return int(std::floor(driver * width / 65536.0));
}

// Where a Wayland compositor puts it: libinput scales the axis onto its desktop.
int compositorPixel(int value, int width)
{
    return int(std::floor(value * double(width) / (kUinputAxisMax + 1.0)));
}

} // namespace

TEST(UinputEvents, EachPostedActionBecomesItsFrames)
{
    // 1024 x 512 pixels: 64 axis steps a column, 128 a row; a pixel's middle is half of that on.
    const DisplayBounds desktop{0, 0, 1024, 512};
    struct Case {
        const char* name;
        std::vector<EvdevEvent> got;
        std::vector<EvdevEvent> want;
    };
    const Case cases[] = {
        {"move", uinputPostEvents(PointerEvent::Move, 10, 20, desktop),
         {{EV_ABS, ABS_X, 672}, {EV_ABS, ABS_Y, 2624}, kSync}},
        {"left down", uinputPostEvents(PointerEvent::LeftDown, 0, 0, desktop),
         {{EV_ABS, ABS_X, 32}, {EV_ABS, ABS_Y, 64}, kSync, {EV_KEY, BTN_LEFT, 1}, kSync}},
        {"left drag", uinputPostEvents(PointerEvent::LeftDrag, 1023, 511, desktop),
         {{EV_ABS, ABS_X, 65504}, {EV_ABS, ABS_Y, 65472}, kSync}},
        {"left up", uinputPostEvents(PointerEvent::LeftUp, 1, 1, desktop),
         {{EV_ABS, ABS_X, 96}, {EV_ABS, ABS_Y, 192}, kSync, {EV_KEY, BTN_LEFT, 0}, kSync}},
        {"right down", uinputPostEvents(PointerEvent::RightDown, 512, 256, desktop),
         {{EV_ABS, ABS_X, 32800}, {EV_ABS, ABS_Y, 32832}, kSync, {EV_KEY, BTN_RIGHT, 1}, kSync}},
        {"right drag", uinputPostEvents(PointerEvent::RightDrag, 512, 257, desktop),
         {{EV_ABS, ABS_X, 32800}, {EV_ABS, ABS_Y, 32960}, kSync}},
        {"right up", uinputPostEvents(PointerEvent::RightUp, 512, 257, desktop),
         {{EV_ABS, ABS_X, 32800}, {EV_ABS, ABS_Y, 32960}, kSync, {EV_KEY, BTN_RIGHT, 0}, kSync}},
        {"off the desktop: its edges", uinputPostEvents(PointerEvent::Move, -40, 900, desktop),
         {{EV_ABS, ABS_X, 32}, {EV_ABS, ABS_Y, 65472}, kSync}},
        {"scroll up", uinputScrollEvents(1, 0), {{EV_REL, REL_WHEEL, 1}, kSync}},
        {"scroll down and left", uinputScrollEvents(-1, -1), {{EV_REL, REL_WHEEL, -1}, {EV_REL, REL_HWHEEL, -1}, kSync}},
        {"scroll right, one step whatever the amount", uinputScrollEvents(0, 3), {{EV_REL, REL_HWHEEL, 1}, kSync}},
        {"no scroll", uinputScrollEvents(0, 0), {}},
        {"releases", uinputReleaseEvents({BTN_LEFT, BTN_MIDDLE}), {{EV_KEY, BTN_LEFT, 0}, {EV_KEY, BTN_MIDDLE, 0}, kSync}},
        {"nothing held", uinputReleaseEvents({}), {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.got, c.want) << c.name;
}

TEST(UinputEvents, ThePointerLandsOnThePixelPostedAtTheEdgesAndAcrossScreens)
{
    // Single screens, and screens side by side whose bounding box is the desktop.
    const DisplayBounds desktops[] = {
        {0, 0, 1024, 768},
        {0, 0, 1920, 1080},
        {0, 0, 3840, 1080},   // two 1920 x 1080 screens
        {0, 0, 4480, 1440},   // 2560 x 1440 beside 1920 x 1080
        {0, 0, 7680, 2160},   // two 4K screens
        {-1920, 0, 3840, 1080},   // a left-hand screen at negative x
    };
    for (const DisplayBounds& d : desktops) {
        SCOPED_TRACE(std::to_string(d.width) + "x" + std::to_string(d.height) + " at " + std::to_string(d.x));
        std::vector<int> columns = {0, 1, d.width / 2 - 1, d.width / 2, d.width - 2, d.width - 1};
        for (int step = 7; step < d.width; step += 97)
            columns.push_back(step);
        for (int column : columns) {
            const int value = uinputAxisValue(d.x + column, d.x, d.width);
            ASSERT_GE(value, 0);
            ASSERT_LE(value, kUinputAxisMax);
            EXPECT_EQ(xServerPixel(value, d.width), column) << "X, column " << column;
            EXPECT_EQ(compositorPixel(value, d.width), column) << "Wayland, column " << column;
        }
        // Pixels off the desktop stop at its edges, as X stops an XTest motion.
        EXPECT_EQ(compositorPixel(uinputAxisValue(d.x - 100, d.x, d.width), d.width), 0);
        EXPECT_EQ(compositorPixel(uinputAxisValue(d.x + d.width + 100, d.x, d.width), d.width), d.width - 1);
    }

    // On two screens side by side the first column of the right-hand screen is not the last of the left.
    const DisplayBounds two{0, 0, 3840, 1080};
    const std::vector<EvdevEvent> right = uinputPostEvents(PointerEvent::Move, 1920, 1079, two);
    const std::vector<EvdevEvent> left = uinputPostEvents(PointerEvent::Move, 1919, 0, two);
    EXPECT_EQ(xServerPixel(right[0].value, 3840), 1920);
    EXPECT_EQ(xServerPixel(right[1].value, 1080), 1079);
    EXPECT_EQ(xServerPixel(left[0].value, 3840), 1919);
    EXPECT_EQ(xServerPixel(left[1].value, 1080), 0);
    EXPECT_EQ(uinputAxisValue(5, 0, 0), 0) << "an empty desktop";
}

// The pointer's writes, on a pipe in place of the uinput node.
class UinputOnPipe : public ::testing::Test {
protected:
    void SetUp() override
    {
        int fds[2];
        ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
        reader = fds[0];
        pointer = std::make_unique<UinputPointer>(fds[1], false, [this](DisplayBounds* d) {
            *d = desktop;
            return known;
        });
    }
    void TearDown() override
    {
        pointer.reset();
        close(reader);
    }

    // The events written so far; stops at the end of the pipe.
    std::vector<EvdevEvent> written()
    {
        std::vector<EvdevEvent> events;
        pollfd p{reader, POLLIN, 0};
        while (poll(&p, 1, 0) == 1 && (p.revents & POLLIN)) {
            input_event e;
            if (read(reader, &e, sizeof e) != ssize_t(sizeof e))
                break;
            events.push_back(EvdevEvent{e.type, e.code, e.value});
        }
        return events;
    }
    bool ended()
    {
        pollfd p{reader, POLLIN, 0};
        char byte;
        return poll(&p, 1, 0) == 1 && read(reader, &byte, 1) == 0;
    }

    int reader = -1;
    DisplayBounds desktop{0, 0, 1024, 512};
    bool known = true;
    std::unique_ptr<UinputPointer> pointer;
};

TEST_F(UinputOnPipe, WritesEachActionInOrderAndLetsGoOfWhatItHolds)
{
    ASSERT_EQ(pointer->post(PointerEvent::LeftDown, 10, 20), 0);
    EXPECT_NE(pointer->key(38, true), 0) << "the device has no keys";
    ASSERT_EQ(pointer->scroll(1, 0), 0);
    ASSERT_EQ(pointer->post(PointerEvent::RightDown, 11, 20), 0);
    ASSERT_EQ(pointer->post(PointerEvent::RightUp, 11, 20), 0);
    ASSERT_EQ(pointer->post(PointerEvent::RightDown, 11, 20), 0);
    EXPECT_EQ(written(), (std::vector<EvdevEvent>{
                             {EV_ABS, ABS_X, 672}, {EV_ABS, ABS_Y, 2624}, kSync, {EV_KEY, BTN_LEFT, 1}, kSync,
                             {EV_REL, REL_WHEEL, 1}, kSync,
                             {EV_ABS, ABS_X, 736}, {EV_ABS, ABS_Y, 2624}, kSync, {EV_KEY, BTN_RIGHT, 1}, kSync,
                             {EV_ABS, ABS_X, 736}, {EV_ABS, ABS_Y, 2624}, kSync, {EV_KEY, BTN_RIGHT, 0}, kSync,
                             {EV_ABS, ABS_X, 736}, {EV_ABS, ABS_Y, 2624}, kSync, {EV_KEY, BTN_RIGHT, 1}, kSync,
                         }));

    // Sleep: what is still held goes up, once.
    ASSERT_EQ(pointer->releaseAll(), 0);
    EXPECT_EQ(written(), (std::vector<EvdevEvent>{{EV_KEY, BTN_LEFT, 0}, {EV_KEY, BTN_RIGHT, 0}, kSync}));
    ASSERT_EQ(pointer->releaseAll(), 0);
    EXPECT_EQ(written(), std::vector<EvdevEvent>{});

    // Stop: a button held is let go before the device goes.
    ASSERT_EQ(pointer->post(PointerEvent::LeftDown, 0, 0), 0);
    pointer->shutdown();
    EXPECT_EQ(written(), (std::vector<EvdevEvent>{{EV_ABS, ABS_X, 32}, {EV_ABS, ABS_Y, 64}, kSync,
                                                  {EV_KEY, BTN_LEFT, 1}, kSync, {EV_KEY, BTN_LEFT, 0}, kSync}));
    EXPECT_TRUE(ended());
    EXPECT_NE(pointer->post(PointerEvent::Move, 1, 1), 0);
    EXPECT_NE(pointer->scroll(1, 0), 0);
    EXPECT_NE(pointer->releaseAll(), 0);
}

TEST_F(UinputOnPipe, FollowsTheDesktopAndRefusesToGuessAnUnknownOne)
{
    ASSERT_EQ(pointer->post(PointerEvent::Move, 1023, 0), 0);
    desktop = DisplayBounds{0, 0, 2048, 512};   // a second screen plugged on the right
    ASSERT_EQ(pointer->post(PointerEvent::Move, 1023, 0), 0);
    EXPECT_EQ(written(), (std::vector<EvdevEvent>{{EV_ABS, ABS_X, 65504}, {EV_ABS, ABS_Y, 64}, kSync,
                                                  {EV_ABS, ABS_X, 32752}, {EV_ABS, ABS_Y, 64}, kSync}));

    known = false;
    testing::internal::CaptureStderr();
    EXPECT_NE(pointer->post(PointerEvent::LeftDown, 5, 5), 0);
    EXPECT_NE(pointer->post(PointerEvent::LeftDown, 5, 5), 0);
    const std::string errors = testing::internal::GetCapturedStderr();
    EXPECT_EQ(written(), std::vector<EvdevEvent>{}) << "nothing at a guessed place";
    EXPECT_NE(errors.find("the desktop's size is unknown"), std::string::npos) << errors;
    EXPECT_EQ(errors.find("unknown"), errors.rfind("unknown")) << "said once: " << errors;
    // Nothing was pressed, so nothing is released.
    ASSERT_EQ(pointer->releaseAll(), 0);
    EXPECT_EQ(written(), std::vector<EvdevEvent>{});
}

TEST(UinputDevice, NodesThatAreNoUinputAreRefusedWithTheReason)
{
    TempDir dir;
    const std::string plain = dir.path() + "/plain file";
    close(open(plain.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600));
    struct Case {
        std::string path;
        std::string reason;
    };
    const Case cases[] = {
        {dir.path() + "/missing", "No such file or directory"},
        {dir.path(), "Is a directory"},
        {plain, "not a uinput device"},
        {"/dev/null", "not a uinput device"},
    };
    for (const Case& c : cases) {
        std::string error;
        EXPECT_EQ(UinputPointer::create(c.path, &error), nullptr) << c.path;
        EXPECT_EQ(error.compare(0, c.path.size() + 2, c.path + ": "), 0) << error;
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    }
}
