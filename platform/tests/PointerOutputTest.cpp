/*
 * Posts pointer, scroll and key events through the pointer outputs and checks what arrives at the
 * far end. In the simulated half a SimPointer writes to a SimBus and the test reads the resulting
 * text lines back from the LinePeer that serves the socket. The composite test adds an output that
 * cannot work and shows that one working output is enough for success. The Xvfb half posts to a
 * real X server and compares the pointer position and the recorded button and key events; it is
 * skipped where the programs are not installed.
 */
#include "CompositePointerOutput.h"
#include "linux/XTestPointer.h"
#include "sim/SimBus.h"
#include "sim/SimPointer.h"

#include "TestPeers.h"
#include "XRootRecorder.h"

#include <gtest/gtest.h>

#include <unistd.h>

using namespace platform;

namespace {

// Stops at the first failed read, so a missing line gives a short vector and a failed comparison
// that shows what did arrive.
std::vector<std::string> readLines(LinePeer& peer, size_t count)
{
    std::vector<std::string> lines;
    std::string line;
    while (lines.size() < count && peer.readLine(&line))
        lines.push_back(line);
    return lines;
}

} // namespace

class SimPointerOutput : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The peer has to listen before the bus connects, and it accepts only afterwards, because
        // both ends run on this one thread.
        peer = std::make_unique<LinePeer>(dir.path() + "/bus");
        bus = SimBus::connect(peer->path());
        ASSERT_TRUE(bus);
        ASSERT_TRUE(peer->accept());
    }

    TempDir dir;
    std::unique_ptr<LinePeer> peer;
    // Declared last so that it is destroyed first, before the peer and the directory holding the
    // socket.
    std::unique_ptr<SimBus> bus;
};

TEST_F(SimPointerOutput, ReportsEveryEventOnTheBus)
{
    struct Case {
        PointerEvent event;
        int x, y;
        std::vector<std::string> lines;
    };
    // A button event first moves the pointer and then presses or releases, so it yields two lines;
    // a drag is only a move, since the button is already down. The right button is number 3, and
    // coordinates go out unchanged, even a negative one.
    const Case cases[] = {
        {PointerEvent::Move, 10, 20, {"input move 10 20"}},
        {PointerEvent::LeftDown, 11, 21, {"input move 11 21", "input button 1 down"}},
        {PointerEvent::LeftDrag, 12, 22, {"input move 12 22"}},
        {PointerEvent::LeftUp, 13, 23, {"input move 13 23", "input button 1 up"}},
        {PointerEvent::RightDown, 1919, 1079, {"input move 1919 1079", "input button 3 down"}},
        {PointerEvent::RightDrag, 0, 0, {"input move 0 0"}},
        {PointerEvent::RightUp, -5, 7, {"input move -5 7", "input button 3 up"}},
    };
    SimPointer pointer(bus.get());
    for (const Case& c : cases) {
        EXPECT_EQ(pointer.post(c.event, c.x, c.y), 0);
        EXPECT_EQ(readLines(*peer, c.lines.size()), c.lines);
    }
    EXPECT_EQ(pointer.scroll(1, 0), 0);
    EXPECT_EQ(pointer.scroll(-1, 1), 0);
    EXPECT_EQ(pointer.key(38, true), 0);
    EXPECT_EQ(pointer.key(38, false), 0);
    EXPECT_EQ(readLines(*peer, 4), (std::vector<std::string>{"input scroll 1 0", "input scroll -1 1",
                                                             "input key 38 down", "input key 38 up"}));
}

TEST_F(SimPointerOutput, CompositeSucceedsWhenAnyOutputTakesTheEvent)
{
    std::vector<std::unique_ptr<PointerOutput>> outputs;
    // The output without a display comes first, so a composite that gave up at the first failure
    // would never reach the bus.
    outputs.push_back(std::make_unique<XTestPointer>(unusedXDisplay()));
    outputs.push_back(std::make_unique<SimPointer>(bus.get()));
    testing::internal::CaptureStderr();
    CompositePointerOutput output(std::move(outputs));
    EXPECT_EQ(output.post(PointerEvent::LeftDown, 5, 6), 0);
    EXPECT_EQ(output.scroll(0, -1), 0);
    EXPECT_EQ(output.key(50, true), 0);
    EXPECT_EQ(readLines(*peer, 4), (std::vector<std::string>{"input move 5 6", "input button 1 down",
                                                             "input scroll 0 -1", "input key 50 down"}));

    // Neither a display nor a bus: every call fails.
    peer->hangUp();
    // The bus learns of the hang-up only while the loop runs, so the calls below wait until it
    // reports itself disconnected.
    ASSERT_TRUE(pumpUntil([&] { return !bus->connected(); }));
    EXPECT_NE(output.post(PointerEvent::Move, 5, 6), 0);
    EXPECT_NE(output.scroll(1, 0), 0);
    EXPECT_NE(output.key(50, false), 0);
    std::string errors = testing::internal::GetCapturedStderr();
    EXPECT_NE(errors.find("Halvane: cannot post input to X display"), std::string::npos) << errors;
}

// XTest against a real X server, read back with xdotool and a root-window listener.
class XTestOnXvfb : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!programAvailable("Xvfb") || !programAvailable("xdotool"))
            GTEST_SKIP() << "Xvfb and xdotool are needed";
        ASSERT_TRUE(xvfb.start());
        display = xvfb.name();
    }

    // Where xdotool finds the pointer once it is at expected (it asks over a connection of its own).
    std::pair<int, int> pointerAt(std::pair<int, int> expected) { return xvfb.pointerAt(expected); }

    XvfbDisplay xvfb;
    std::string display;
};

TEST_F(XTestOnXvfb, MovesClicksScrollsAndTypes)
{
    XTestPointer pointer(display);
    XRootRecorder recorder(display);
    ASSERT_TRUE(recorder.ok());

    ASSERT_EQ(pointer.post(PointerEvent::Move, 123, 456), 0);
    EXPECT_EQ(pointerAt({123, 456}), std::make_pair(123, 456));

    ASSERT_EQ(pointer.post(PointerEvent::LeftDown, 200, 300), 0);
    ASSERT_EQ(pointer.post(PointerEvent::LeftDrag, 210, 310), 0);
    ASSERT_EQ(pointer.post(PointerEvent::LeftUp, 220, 320), 0);
    EXPECT_EQ(pointerAt({220, 320}), std::make_pair(220, 320));
    ASSERT_EQ(pointer.post(PointerEvent::RightDown, 5, 5), 0);
    ASSERT_EQ(pointer.post(PointerEvent::RightUp, 5, 5), 0);
    // Only buttons are expected here: the moves and the drag in between add no entries.
    EXPECT_EQ(recorder.take(4), (std::vector<std::string>{"button 1 down", "button 1 up", "button 3 down",
                                                          "button 3 up"}));

    ASSERT_EQ(pointer.scroll(1, 0), 0);
    ASSERT_EQ(pointer.scroll(-1, 0), 0);
    ASSERT_EQ(pointer.scroll(0, 1), 0);
    ASSERT_EQ(pointer.scroll(0, -1), 0);
    // X has no scroll event, so each step is a click of a button: scroll(1, 0) gives 4, scroll(-1,
    // 0) gives 5, scroll(0, 1) gives 7 and scroll(0, -1) gives 6.
    EXPECT_EQ(recorder.take(8), (std::vector<std::string>{"button 4 down", "button 4 up", "button 5 down",
                                                          "button 5 up", "button 7 down", "button 7 up",
                                                          "button 6 down", "button 6 up"}));

    ASSERT_EQ(pointer.key(38, true), 0);
    ASSERT_EQ(pointer.key(38, false), 0);
    // X key codes lie between 8 and 255, so 3 and 300 must be refused by the call itself.
    EXPECT_NE(pointer.key(3, true), 0) << "below the server's key codes";
    EXPECT_NE(pointer.key(300, true), 0) << "above the server's key codes";
    EXPECT_EQ(recorder.take(2), (std::vector<std::string>{"key 38 down", "key 38 up"}));
    EXPECT_EQ(pointerAt({5, 5}), std::make_pair(5, 5));
}

TEST_F(XTestOnXvfb, LosingTheServerFailsTheCallsButNotTheProcess)
{
    XTestPointer pointer(display);
    ASSERT_EQ(pointer.post(PointerEvent::Move, 1, 2), 0);
    xvfb.stop();
    testing::internal::CaptureStderr();
    int rc = 0;
    for (int i = 0; i < 3 && rc == 0; ++i)   // the first write after the loss may still be buffered
        rc = pointer.post(PointerEvent::Move, 3, 4);
    EXPECT_NE(rc, 0);
    // Once lost, the connection stays lost: a later post fails as well.
    EXPECT_NE(pointer.post(PointerEvent::Move, 5, 6), 0);
    testing::internal::GetCapturedStderr();
}
