// The real nuvratouchview on a private X server against the real service with
// two played USB boards: the boards taken and given back, pens and touches
// drawn while the window is active and not taken otherwise, the
// keys against the screen's pixels.
#include "BoardsOnBus.h"
#include "NuvraWrapper.h"

#include <QImage>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <map>

namespace {

std::string le16(int v)
{
    return std::string{char(v & 0xFF), char((v >> 8) & 0xFF)};
}

// Pen 0: tip and in range when down, in range only when up.
std::string penPacket(int x, int y, bool tip)
{
    return std::string{8, '!', 0} + le16(x) + le16(y) + char(tip ? 0x05 : 0x04);
}

// The board's own touch packet: contact 0 at x, y; (0xFFFF, 0xFFFF) lifts it.
std::string boardTouch(int x, int y)
{
    return std::string{7, 'E', 0} + le16(x) + le16(y);
}
std::string boardLift()
{
    return boardTouch(0xFFFF, 0xFFFF);
}

std::string eraserPacket(int id, int x, int y, int size, bool down)
{
    const std::string record = std::string(1, char(id | (down ? 0x80 : 0))) + le16(x) + le16(y) + le16(size) + le16(size);
    return std::string{char(2 + record.size()), 'F'} + record;
}

std::string touchPacket(int id, int x, int y, int size, bool down)
{
    const std::string record = std::string(1, char(id | (down ? 0x80 : 0))) + le16(x) + le16(y) + le16(size);
    return std::string{char(2 + record.size()), 'E'} + record;
}

class TouchviewProgram : public BoardsOnBus {
protected:
    void SetUp() override
    {
        BoardsOnBus::SetUp();
        if (HasFatalFailure())
            return;
        reader.Attach();
        ASSERT_NE(reader.library(), nullptr);
        for (int i = 0; i < reader.GetDeviceCount(); ++i) {
            _NUVRA_DEVICE_INFO info = {};
            info.recordVersion = 9;
            if (reader.EnumDeviceInfo(i, &info) && info.deviceClass == 1)
                boards.push_back(int(info.instance));
        }
        ASSERT_FALSE(boards.empty());
    }
    void TearDown() override
    {
        reader.Detach();
        BoardsOnBus::TearDown();
    }
    bool destinations(int value)
    {
        return waitUntil(8000, [&] {
            for (int b : boards) {
                for (int pen = 1; pen <= 4; ++pen)
                    if (reader.GetPointingDeviceDestination(b, quint8(pen), false) != value)
                        return false;
                if (reader.GetTouchDestination(b) != value)
                    return false;
            }
            return true;
        });
    }
    void startTouchview()
    {
        ASSERT_TRUE(startProgram("nuvratouchview"));
        ASSERT_TRUE(player.waitForWrite(kFirstBoard, ":PL1\r", 10000));
        window = xdotool("search --sync --onlyvisible --class nuvratouchview");
        window = window.substr(0, window.find('\n'));
        ASSERT_FALSE(window.empty());
        xdotool("windowactivate --sync " + window);
        ASSERT_TRUE(destinations(1));
    }
    QImage screen(const std::string& keep = "")
    {
        const std::string file = home() + "/screen.png";
        commandOutput("DISPLAY=" + display.name() + " import -window root " + file + " 2>/dev/null");
        QImage image(QString::fromStdString(file));
        if (!keep.empty())
            image.save(QString::fromStdString(std::string(SCREENSHOT_DIR) + "/" + keep));
        return image.convertToFormat(QImage::Format_RGB32);
    }
    static int count(const QImage& image, const std::function<bool(QRgb)>& test)
    {
        int n = 0;
        for (int y = 0; y < image.height(); y += 2)
            for (int x = 0; x < image.width(); x += 2)
                n += test(image.pixel(x, y)) ? 1 : 0;
        return n;
    }
    static bool red(QRgb p) { return qRed(p) > 200 && qGreen(p) < 60 && qBlue(p) < 60; }
    static bool green(QRgb p) { return qGreen(p) > 200 && qRed(p) < 60 && qBlue(p) < 60; }
    static bool black(QRgb p) { return qGray(p) < 40; }
    bool waitForScreen(const std::function<bool(const QImage&)>& test)
    {
        return waitUntil(8000, [&] { return test(screen()); });
    }
    void key(const std::string& name) { xdotool("key --window " + window + " " + name); }
    void penStroke(int y, bool lift = true)
    {
        for (int x = 0x600; x <= 0xA00; x += 0x80)
            ASSERT_TRUE(play(kFirstBoard, penPacket(x, y, true)));
        if (lift) {
            ASSERT_TRUE(play(kFirstBoard, penPacket(0xA00, y, false)));
        }
    }

    // Bus lines from index from on that start with prefix.
    int linesStarting(const std::string& prefix, size_t from)
    {
        const std::vector<std::string> lines = player.lines();
        int n = 0;
        for (size_t k = from; k < lines.size(); ++k)
            n += lines[k].compare(0, prefix.size(), prefix) == 0 ? 1 : 0;
        return n;
    }
    std::string lastLineStarting(const std::string& prefix)
    {
        const std::vector<std::string> lines = player.lines();
        for (auto l = lines.rbegin(); l != lines.rend(); ++l)
            if (l->compare(0, prefix.size(), prefix) == 0)
                return *l;
        return {};
    }
    int writesOf(int location, const std::string& bytes)
    {
        int n = 0;
        for (const std::string& w : player.writes(location))
            n += w == bytes ? 1 : 0;
        return n;
    }
    void tap(int x, int y)
    {
        ASSERT_TRUE(play(kFirstBoard, penPacket(x, y, true)));
        ASSERT_TRUE(play(kFirstBoard, penPacket(x, y, false)));
    }
    // Makes another program's window the active one.
    void activateOther(ChildProcess& other)
    {
        ASSERT_TRUE(other.start({"/usr/bin/xmessage", "-geometry", "300x200+0+0", "other"}));
        std::string id = xdotool("search --sync --onlyvisible --class xmessage");
        id = id.substr(0, id.find('\n'));
        ASSERT_FALSE(id.empty());
        xdotool("windowfocus --sync " + id);
        ASSERT_TRUE(waitUntil(5000, [&] { return xdotool("getwindowfocus").find(id) == 0; }));
        usleep(500000);   // Qt deactivates its window a moment after losing the focus
    }

    NuvraWrapper reader;
    std::vector<int> boards;
    std::string window;
};

TEST_F(TouchviewProgram, TakesTheBoardsDrawsAndGivesThemBackAtEscape)
{
    ASSERT_NO_FATAL_FAILURE(startTouchview());
    EXPECT_TRUE(player.waitForWrite(kFirstBoard, ":PN02\r"));
    EXPECT_TRUE(player.waitForWrite(kFirstBoard, ":PN32\r"));

    // The help screen at start, full screen.
    EXPECT_TRUE(waitForScreen([](const QImage& s) { return count(s.copy(0, 0, 600, 450), black) > 200; }));
    const QImage help = screen("nuvratouchview-help.png");
    EXPECT_EQ(help.size(), QSize(1920, 1080));
    EXPECT_EQ(count(help.copy(0, 600, 1920, 480), black), 0) << "13 lines at the top only";

    // H: plain white. A pen stroke and a touch held down draw, with tags.
    key("h");
    ASSERT_TRUE(waitForScreen([](const QImage& s) { return count(s, black) == 0; }));
    // The touch's stroke runs above the pen's tag: a tag's box hides what is drawn beneath it.
    ASSERT_NO_FATAL_FAILURE(penStroke(0x800, false));
    ASSERT_TRUE(play(kFirstBoard, touchPacket(1, 0x600, 0xE00, 0, true)));
    ASSERT_TRUE(play(kFirstBoard, touchPacket(1, 0xA00, 0xE00, 0, true)));
    EXPECT_TRUE(waitForScreen([](const QImage& s) { return count(s, red) > 50 && count(s, green) > 50; }));
    const QImage tags = screen("nuvratouchview-tags.png");
    EXPECT_GT(count(tags, black), 100) << "the tags' text and outlines";
    ASSERT_TRUE(play(kFirstBoard, penPacket(0xA00, 0x800, false)));
    ASSERT_TRUE(play(kFirstBoard, touchPacket(1, 0xA00, 0xE00, 0, false)));
    EXPECT_TRUE(waitForScreen([](const QImage& s) { return count(s, red) > 50; })) << "the strokes stay";

    // B: all black under the strokes; Backspace: the strokes go.
    key("b");
    EXPECT_TRUE(waitForScreen([](const QImage& s) { return count(s, black) > 200000 && count(s, red) > 50; }));
    key("BackSpace");
    EXPECT_TRUE(waitForScreen([](const QImage& s) { return count(s, red) == 0 && count(s, green) == 0; }));

    // Escape gives the boards back and ends with status 0.
    key("Escape");
    EXPECT_TRUE(player.waitForWrite(kFirstBoard, ":PL0\r"));
    EXPECT_EQ(program.wait(), 0);
    EXPECT_TRUE(destinations(0));
}

TEST_F(TouchviewProgram, KeysSwitchTheTestScreens)
{
    ASSERT_NO_FATAL_FAILURE(startTouchview());
    struct Case {
        const char* key;
        std::function<bool(const QImage&)> shown;
    } cases[] = {
        {"g", [](const QImage& s) { return black(s.pixel(32, 17)) || qGray(s.pixel(32, 17)) < 200; }},
        {"c", [](const QImage& s) { return s.pixel(5, 5) == qRgb(255, 0, 0) && s.pixel(37, 5) == qRgb(0, 0, 255); }},
        {"s", [](const QImage& s) { return count(s, black) > 500 && qGray(s.pixel(960, 540)) > 200; }},
        {"b", [](const QImage& s) { return s.pixel(960, 540) == qRgb(0, 0, 0); }},
        {"Left", [](const QImage& s) { return s.pixel(5, 500) == qRgb(255, 255, 255) && black(s.pixel(1920 / 17 + 5, 500)); }},
        {"Right", [](const QImage& s) { return s.pixel(500, 5) == qRgb(255, 255, 255) && black(s.pixel(500, 1080 / 17 + 5)); }},
        {"Right", [](const QImage& s) { return count(s, black) == 0; }},   // again: plain white
        {"G", [](const QImage& s) { return qGray(s.pixel(32, 17)) < 200; }},   // upper case too
        {"c", [](const QImage& s) { return s.pixel(5, 5) == qRgb(255, 0, 0); }},   // straight from the grid
        {"d", [](const QImage& s) { return s.pixel(5, 5) == qRgb(255, 0, 0); }},   // does nothing
        {"H", [](const QImage& s) { return count(s.copy(0, 0, 600, 450), black) > 200; }},
    };
    for (const Case& c : cases) {
        key(c.key);
        EXPECT_TRUE(waitForScreen(c.shown)) << c.key;
    }

    // Return leaves full screen and enters it again.
    key("Return");
    EXPECT_TRUE(waitUntil(8000, [&] { return xdotool("getwindowgeometry " + window).find("1920x1080") == std::string::npos; }));
    key("Return");
    EXPECT_TRUE(waitUntil(8000, [&] { return xdotool("getwindowgeometry " + window).find("1920x1080") != std::string::npos; }));
    key("Escape");
    EXPECT_EQ(program.wait(), 0);
}

TEST_F(TouchviewProgram, PenIsNotTakenWhileAnotherWindowIsActive)
{
    ASSERT_NO_FATAL_FAILURE(startTouchview());
    key("h");
    ASSERT_TRUE(waitForScreen([](const QImage& s) { return count(s, black) == 0; }));
    // Another window over it, active.
    ChildProcess other;
    ASSERT_TRUE(other.start({"/usr/bin/xmessage", "-geometry", "300x200+0+0", "other"}));
    std::string id = xdotool("search --sync --onlyvisible --class xmessage");
    id = id.substr(0, id.find('\n'));
    ASSERT_FALSE(id.empty());
    xdotool("windowfocus --sync " + id);
    ASSERT_TRUE(waitUntil(5000, [&] { return xdotool("getwindowfocus").find(id) == 0; }));
    usleep(500000);   // Qt deactivates its window a moment after losing the focus
    ASSERT_NO_FATAL_FAILURE(penStroke(0x800));
    usleep(500000);   // the stroke's packets have been handled
    EXPECT_EQ(count(screen(), red), 0) << "a contact begun off the active dialog draws nothing";
    other.stop();
    key("Escape");
    EXPECT_EQ(program.wait(), 0);
}

} // namespace

namespace {

// What the dialog does not take goes back to the system pointer through the
// service; what it takes does not. (The service drives the pointer with the
// first touch contact, and not while a pen is in range.)
TEST_F(TouchviewProgram, ContactsNotTakenComeBackAsSystemInput)
{
    ASSERT_NO_FATAL_FAILURE(startTouchview());
    key("h");
    ASSERT_TRUE(waitForScreen([](const QImage& s) { return count(s, black) == 0; }));
    {
        ChildProcess other;
        ASSERT_NO_FATAL_FAILURE(activateOther(other));
        const size_t from = player.lines().size();
        ASSERT_TRUE(play(kFirstBoard, boardTouch(0x600, 0xC00)));
        ASSERT_TRUE(play(kFirstBoard, boardTouch(0x900, 0xC00)));
        EXPECT_TRUE(waitUntil(5000, [&] { return linesStarting("input move", from) > 0; }));
        ASSERT_TRUE(play(kFirstBoard, boardLift()));
        usleep(300000);
        EXPECT_EQ(count(screen(), green), 0) << "nothing drawn";
        other.stop();
    }
    // The dialog active again: the same contacts draw and post nothing.
    xdotool("windowfocus --sync " + window);
    ASSERT_TRUE(waitUntil(5000, [&] { return xdotool("getwindowfocus").find(window) == 0; }));
    usleep(500000);
    const size_t from = player.lines().size();
    ASSERT_TRUE(play(kFirstBoard, boardTouch(0x600, 0xC00)));
    ASSERT_TRUE(play(kFirstBoard, boardTouch(0x900, 0xC00)));
    ASSERT_TRUE(play(kFirstBoard, boardLift()));
    ASSERT_NO_FATAL_FAILURE(penStroke(0x800));
    EXPECT_TRUE(waitForScreen([](const QImage& s) { return count(s, red) > 20 && count(s, green) > 20; }))
        << "red " << count(screen("nuvratouchview-refocused.png"), red) << " green " << count(screen(), green)
        << " focus " << xdotool("getwindowfocus") << " window " << window;
    EXPECT_EQ(linesStarting("input ", from), 0) << lastLineStarting("input ");
    key("Escape");
    EXPECT_EQ(program.wait(), 0);
}

// Tags follow their contacts and go when they lift; Space stops new tags only.
TEST_F(TouchviewProgram, TagsGoOnLiftAndSpaceStopsNewOnes)
{
    ASSERT_NO_FATAL_FAILURE(startTouchview());
    key("h");
    ASSERT_TRUE(waitForScreen([](const QImage& s) { return count(s, black) == 0; }));
    auto tagShown = [](const QImage& s) { return count(s, black) > 30; };
    auto noTag = [](const QImage& s) { return count(s, black) == 0; };

    ASSERT_NO_FATAL_FAILURE(penStroke(0x800, false));
    ASSERT_TRUE(waitForScreen(tagShown)) << "black " << count(screen("nuvratouchview-pen-tag.png"), black);
    key("space");
    ASSERT_TRUE(play(kFirstBoard, penPacket(0xB00, 0x800, true)));
    usleep(500000);
    EXPECT_TRUE(tagShown(screen())) << "a tag that exists stays until its contact lifts";
    ASSERT_TRUE(play(kFirstBoard, penPacket(0xB00, 0x800, false)));
    EXPECT_TRUE(waitForScreen(noTag)) << "the tag goes with the lift";

    // Tags off: a new pen and a new touch get none, their strokes are drawn.
    ASSERT_NO_FATAL_FAILURE(penStroke(0x1800, false));
    ASSERT_TRUE(play(kFirstBoard, boardTouch(0x600, 0xA00)));
    ASSERT_TRUE(play(kFirstBoard, boardTouch(0xA00, 0xA00)));
    EXPECT_TRUE(waitForScreen([](const QImage& s) { return count(s, green) > 20; }));
    EXPECT_TRUE(noTag(screen()));
    ASSERT_TRUE(play(kFirstBoard, penPacket(0xA00, 0x1800, false)));
    ASSERT_TRUE(play(kFirstBoard, boardLift()));

    // Tags on again.
    key("space");
    ASSERT_TRUE(play(kFirstBoard, boardTouch(0x600, 0xE00)));
    ASSERT_TRUE(play(kFirstBoard, boardTouch(0xA00, 0xE00)));
    EXPECT_TRUE(waitForScreen(tagShown));
    screen("nuvratouchview-touch-tag.png");
    ASSERT_TRUE(play(kFirstBoard, boardLift()));
    EXPECT_TRUE(waitForScreen(noTag));
    key("Escape");
    EXPECT_EQ(program.wait(), 0);
}

// An eraser wipes the strokes down to the test screen, not to white.
TEST_F(TouchviewProgram, AnEraserStrokeClearsDownToTheTestScreen)
{
    ASSERT_NO_FATAL_FAILURE(startTouchview());
    key("b");
    ASSERT_TRUE(waitForScreen([](const QImage& s) { return s.pixel(960, 540) == qRgb(0, 0, 0); }));
    ASSERT_NO_FATAL_FAILURE(penStroke(0x800));
    ASSERT_TRUE(waitForScreen([](const QImage& s) { return count(s, red) > 50; }));
    // One wide eraser stroke sweeping the board in rows.
    for (int y = 0, row = 0; y <= 0xFFFF; y += 0x800, ++row)
        for (int k = 0; k <= 0x10; ++k)
            ASSERT_TRUE(play(kFirstBoard, eraserPacket(1, row % 2 ? 0xFFFF - k * 0xFFF : k * 0xFFF, y, 0x1000, true)));
    ASSERT_TRUE(play(kFirstBoard, eraserPacket(1, 0, 0xFFFF, 0x1000, false)));
    auto white = [](QRgb p) { return qGray(p) > 200; };
    EXPECT_TRUE(waitForScreen([&](const QImage& s) { return count(s, red) == 0 && count(s, white) == 0; }))
        << "red " << count(screen(), red) << ", white " << count(screen(), white);
    key("Escape");
    EXPECT_EQ(program.wait(), 0);
}

// Digit keys set the half width of pen strokes: 0 draws one-pixel lines, so
// a tap leaves nothing to see.
TEST_F(TouchviewProgram, DigitKeysSetTheStrokeWidth)
{
    ASSERT_NO_FATAL_FAILURE(startTouchview());
    key("h");
    ASSERT_TRUE(waitForScreen([](const QImage& s) { return count(s, black) == 0; }));
    std::map<std::string, int> dots;
    for (const char* digit : {"2", "9", "0", "5"}) {
        key("BackSpace");
        key(digit);
        ASSERT_TRUE(waitForScreen([](const QImage& s) { return count(s, red) == 0; }));
        ASSERT_NO_FATAL_FAILURE(tap(0x800, 0x800));
        usleep(700000);
        dots[digit] = count(screen(), red);
    }
    EXPECT_EQ(dots["0"], 0);
    EXPECT_GT(dots["5"], dots["2"]);
    EXPECT_GT(dots["9"], 2 * dots["5"]) << "the area grows with the square of the width";
    key("Escape");
    EXPECT_EQ(program.wait(), 0);
}

// A plug-and-play burst: the boards are configured again once, 2 s after its last change.
TEST_F(TouchviewProgram, ABurstOfBoardChangesIsConfiguredOnceAfterTwoSeconds)
{
    ASSERT_NO_FATAL_FAILURE(startTouchview());
    const std::string reply = "2Q1V2.10";
    player.script(3, {{":Q1\r", {std::string(1, char(reply.size() + 1)) + reply}}});
    ASSERT_TRUE(player.send("add usb 3 d48 2"));
    ASSERT_TRUE(player.send("remove 3"));
    ASSERT_TRUE(player.send("add usb 3 d48 2"));
    ASSERT_TRUE(waitUntil(5000, [] { return boardclient::exists(boardclient::deviceFile(6802)); }));
    // The program waits for the burst to settle: nothing in the first second.
    usleep(1000000);
    EXPECT_EQ(writesOf(3, ":PL1\r"), 0) << "configured before the 2 s had passed";
    ASSERT_TRUE(waitUntil(10000, [&] { return writesOf(3, ":PL1\r") > 0; })) << "the new board is taken";
    usleep(3000000);
    EXPECT_EQ(writesOf(3, ":PL1\r"), 1) << "one configuration for the burst";
    key("Escape");
    EXPECT_EQ(program.wait(), 0);
    EXPECT_TRUE(player.waitForWrite(3, ":PL0\r")) << "given back with the others";
}

} // namespace

namespace {

// The centre of the red pixels, or (-1, -1) without any.
QPointF redCentre(const QImage& s)
{
    double sx = 0, sy = 0;
    int n = 0;
    for (int y = 0; y < s.height(); ++y)
        for (int x = 0; x < s.width(); ++x)
            if (qRed(s.pixel(x, y)) > 200 && qGreen(s.pixel(x, y)) < 60 && qBlue(s.pixel(x, y)) < 60) {
                sx += x;
                sy += y;
                ++n;
            }
    return n ? QPointF(sx / n, sy / n) : QPointF(-1, -1);
}

// Where the pen's raw points land on the screen: two taps on the full-screen
// dialog give the map of each axis.
struct PenMap {
    int raw0 = 0;
    QPointF at0;
    double ax = 0, ay = 0;
    int rawX(double px) const { return int(raw0 + (px - at0.x()) / ax); }
    int rawY(double py) const { return int(raw0 + (py - at0.y()) / ay); }
};

class TouchviewWindowed : public TouchviewProgram {
protected:
    void mapPen()
    {
        key("h");
        key("9");
        ASSERT_TRUE(waitForScreen([](const QImage& s) { return count(s, black) == 0; }));
        QPointF at[2];
        const int raw[2] = {0x800, 0x1800};
        for (int i = 0; i < 2; ++i) {
            key("BackSpace");
            ASSERT_TRUE(waitForScreen([](const QImage& s) { return count(s, red) == 0; }));
            ASSERT_NO_FATAL_FAILURE(tap(raw[i], raw[i]));
            ASSERT_TRUE(waitForScreen([](const QImage& s) { return count(s, red) > 20; }));
            at[i] = redCentre(screen());
        }
        map.raw0 = raw[0];
        map.at0 = at[0];
        map.ax = (at[1].x() - at[0].x()) / (raw[1] - raw[0]);
        map.ay = (at[1].y() - at[0].y()) / (raw[1] - raw[0]);
        ASSERT_GT(std::abs(map.ax), 0.01);   // either way round
        ASSERT_GT(std::abs(map.ay), 0.01);
        key("BackSpace");
        key("3");
    }
    // Leaves full screen: the dialog becomes a window of its own size.
    void leaveFullScreen()
    {
        key("Return");
        ASSERT_TRUE(waitUntil(8000, [&] { return xdotool("getwindowgeometry " + window).find("1920x1080") == std::string::npos; }));
        usleep(500000);
        const std::string geometry = xdotool("getwindowgeometry " + window);
        int wx = 0, wy = 0, ww = 0, wh = 0;
        const size_t pos = geometry.find("Position: "), size = geometry.find("Geometry: ");
        ASSERT_TRUE(pos != std::string::npos && size != std::string::npos) << geometry;
        ASSERT_EQ(std::sscanf(geometry.c_str() + pos, "Position: %d,%d", &wx, &wy), 2) << geometry;
        ASSERT_EQ(std::sscanf(geometry.c_str() + size, "Geometry: %dx%d", &ww, &wh), 2) << geometry;
        ASSERT_LT(wx + ww + 200, 1900) << "no room right of the window: " << geometry;
        frame = QRect(wx, wy, ww, wh);
    }
    // The pen at a screen pixel.
    void penAt(int x, int y, bool tip)
    {
        ASSERT_TRUE(play(kFirstBoard, penPacket(map.rawX(x), map.rawY(y), tip)));
    }

    PenMap map;
    QRect frame;
};

// A pen contact begun on the dialog goes on drawing after it leaves the
// dialog, and draws again where it comes back, until it lifts.
TEST_F(TouchviewWindowed, AContactLeavingTheDialogDrawsOnUntilItLifts)
{
    ASSERT_NO_FATAL_FAILURE(startTouchview());
    ASSERT_NO_FATAL_FAILURE(mapPen());
    ASSERT_NO_FATAL_FAILURE(leaveFullScreen());
    const int wx = frame.x(), wy = frame.y(), ww = frame.width(), wh = frame.height();
    // In at the window's upper left quarter, out past its right edge, back in lower down, lift.
    const int y1 = wy + wh / 4, y2 = wy + 3 * wh / 4;
    std::vector<std::pair<int, int>> path;
    for (int k = 0; k <= 10; ++k)
        path.push_back({wx + ww / 4 + k * (ww * 3 / 4 + 200) / 10, y1});
    for (int k = 1; k <= 10; ++k)
        path.push_back({wx + ww + 200, y1 + k * (y2 - y1) / 10});
    for (int k = 1; k <= 10; ++k)
        path.push_back({wx + ww + 200 - k * (ww * 3 / 4 + 200) / 10, y2});
    for (const auto& p : path)
        ASSERT_NO_FATAL_FAILURE(penAt(p.first, p.second, true));
    ASSERT_NO_FATAL_FAILURE(penAt(path.back().first, path.back().second, false));
    const QRect back(wx + ww / 4, y2 - 10, ww / 2, 20);
    EXPECT_TRUE(waitForScreen([&](const QImage& s) { return count(s.copy(back), red) > 10; }))
        << "the way back into the dialog is drawn; window " << xdotool("getwindowgeometry " + window);
    screen("nuvratouchview-left-and-back.png");
    key("Escape");
    EXPECT_EQ(program.wait(), 0);
}

// A pen outside the window is the desktop's pointer: it moves it while it
// hovers and presses where its tip goes down, on the pixels where the board's
// own pen puts the pointer, and draws nothing.
TEST_F(TouchviewWindowed, APenOutsideTheWindowDrivesThePointer)
{
    ASSERT_NO_FATAL_FAILURE(startTouchview());
    ASSERT_NO_FATAL_FAILURE(mapPen());
    ASSERT_NO_FATAL_FAILURE(leaveFullScreen());
    const int x = frame.right() + 150, y = frame.center().y();
    auto moveAfter = [&](size_t from) {
        const std::vector<std::string> lines = player.lines();
        for (size_t k = lines.size(); k > from; --k)
            if (lines[k - 1].rfind("input move", 0) == 0)
                return lines[k - 1];
        return std::string();
    };
    size_t from = player.lines().size();
    ASSERT_NO_FATAL_FAILURE(penAt(x, y, false));
    EXPECT_TRUE(waitUntil(5000, [&] { return !moveAfter(from).empty(); })) << "hovering moves the pointer";
    const std::string hovered = moveAfter(from);
    from = player.lines().size();
    ASSERT_NO_FATAL_FAILURE(penAt(x, y + 40, true));
    EXPECT_TRUE(waitUntil(5000, [&] { return linesStarting("input button 1 down", from) == 1; }));
    const std::string pressed = moveAfter(from);
    EXPECT_NE(pressed, hovered) << "the pointer went with the pen";
    ASSERT_NO_FATAL_FAILURE(penAt(x, y + 40, false));
    EXPECT_TRUE(waitUntil(5000, [&] { return linesStarting("input button 1 up", from) == 1; }));
    EXPECT_EQ(count(screen("nuvratouchview-pen-outside.png"), red), 0) << "nothing drawn";

    // Back on the window the pen draws there and posts nothing.
    from = player.lines().size();
    for (int k = 0; k <= 8; ++k)
        ASSERT_NO_FATAL_FAILURE(penAt(frame.x() + frame.width() / 4 + k * 20, frame.center().y(), true));
    ASSERT_NO_FATAL_FAILURE(penAt(frame.x() + frame.width() / 4 + 160, frame.center().y(), false));
    EXPECT_TRUE(waitForScreen([](const QImage& s) { return count(s, red) > 10; }));
    EXPECT_EQ(linesStarting("input button", from), 0) << lastLineStarting("input ");
    key("Escape");
    EXPECT_EQ(program.wait(), 0);

    // Without the program the board's own pen lands on the same pixels.
    struct Point {
        int y;
        bool tip;
        std::string seen;
    } points[] = {{y, false, hovered}, {y + 40, true, pressed}};
    for (const Point& p : points) {
        from = player.lines().size();
        ASSERT_NO_FATAL_FAILURE(penAt(x, p.y, p.tip));
        EXPECT_TRUE(waitUntil(5000, [&] { return !moveAfter(from).empty(); }));
        EXPECT_EQ(moveAfter(from), p.seen);
    }
}

} // namespace
