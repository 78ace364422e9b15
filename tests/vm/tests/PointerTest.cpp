// The service's system pointer on the guest's own kernel, with no DISPLAY for
// the service: a USB pen board on a FunctionFS gadget, its calibration stored
// where the service loads it, and what the service's uinput device gives its
// readers: the evdev node's frames, libinput's view of the device, an X
// desktop's pointer (Xorg on the dummy video driver and the libinput input
// driver), the desktop from a virtual display adapter's DRM outputs, and the
// device's end with a button held.
#include "PointerInGuest.h"

#include <gtest/gtest.h>

#include <cctype>
#include <csignal>
#include <cstdlib>
#include <sstream>
#include <sys/wait.h>
#include <thread>

using namespace nuvratest;
using namespace pointerguest;
using boardclient::exists;

namespace {

// A program whose standard output is read line by line; killed at the end.
class LineProcess {
public:
    ~LineProcess() { stop(); }
    bool start(const std::vector<std::string>& argv)
    {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0)
            return false;
        pid_ = fork();
        if (pid_ == 0) {
            dup2(fds[1], 1);
            dup2(fds[1], 2);
            std::vector<char*> args;
            for (const std::string& a : argv)
                args.push_back(const_cast<char*>(a.c_str()));
            args.push_back(nullptr);
            execvp(args[0], args.data());
            _exit(127);
        }
        ::close(fds[1]);
        fd_ = fds[0];
        return pid_ > 0;
    }
    // Reads lines until one holds text; false after timeoutMs. Every line
    // read so far is in lines().
    bool waitFor(const std::string& text, int timeoutMs = kSlow)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            for (; checked_ < lines_.size(); ++checked_)
                if (lines_[checked_].find(text) != std::string::npos) {
                    ++checked_;
                    return true;
                }
            const int readable = readableBefore(fd_, end);
            if (readable < 0)
                return false;
            if (readable == 0)
                continue;
            char buffer[4096];
            const ssize_t n = ::read(fd_, buffer, sizeof buffer);
            if (n <= 0)
                return false;
            partial_.append(buffer, size_t(n));
            for (size_t at; (at = partial_.find('\n')) != std::string::npos; partial_.erase(0, at + 1))
                lines_.push_back(partial_.substr(0, at));
        }
    }
    const std::vector<std::string>& lines() const { return lines_; }
    std::string text() const
    {
        std::string all;
        for (const std::string& l : lines_)
            all += l + "\n";
        return all;
    }
    void stop()
    {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
        if (fd_ >= 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }

private:
    pid_t pid_ = -1;
    int fd_ = -1;
    std::vector<std::string> lines_;
    size_t checked_ = 0;
    std::string partial_;
};

const Screen kFullHd{1920, 1080, 0, 0};

using PointerDevice = PointerInGuest;

// ---- evdev ----------------------------------------------------------------------------

// A stroke (hover, tip down, two drags, tip up) and a tap elsewhere: each move
// one frame of both absolute axes at the calibrated pixel's axis values, each
// press and release a frame of its own, in the order the pen made them. A
// move to where the pointer already is adds no event: the kernel drops an
// unchanged axis value and the empty frame that is left.
TEST_F(PointerDevice, AStrokeAndATapAreEvdevFramesAtTheCalibratedPixels)
{
    ASSERT_NO_FATAL_FAILURE(startCalibrated(kFullHd));
    EXPECT_NE(service.errors().find("Halvane: desktop 1920 x 1080 from /etc/xdg/Halvane/displays.conf"),
              std::string::npos)
        << service.errors();
    input_id id{};
    ASSERT_EQ(ioctl(reader.fd(), EVIOCGID, &id), 0);
    EXPECT_EQ(id.bustype, BUS_VIRTUAL);
    EXPECT_EQ(id.vendor, kVendor);

    pen(3000, 2200, false);
    pen(3000, 2200, true);
    pen(6000, 4400, true);
    pen(9000, 6600, true);
    pen(9000, 6600, false);
    pen(6000, 2200, false);
    pen(6000, 2200, true);
    pen(6000, 2200, false);
    pen(600, 4400, false);
    const std::vector<Frame> expected = {
        moveTo(kFullHd, 3000, 2200), {left(true)}, moveTo(kFullHd, 6000, 4400), moveTo(kFullHd, 9000, 6600),
        {left(false)},               moveTo(kFullHd, 6000, 2200), {left(true)}, {left(false)},
        moveTo(kFullHd, 600, 4400),
    };
    const std::vector<Frame> got = reader.framesUntil(expected.back());
    EXPECT_EQ(frameTexts(got), frameTexts(expected)) << service.errors();
    EXPECT_FALSE(reader.keyDown(BTN_LEFT));
}

// ---- libinput -------------------------------------------------------------------------

// The text of the device's entry in `libinput list-devices`.
std::string listedDevice(const std::string& list)
{
    const size_t at = list.find(std::string("Device:           ") + kDeviceName);
    if (at == std::string::npos)
        return "";
    const size_t end = list.find("\n\n", at);
    return list.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

// The x/y of a POINTER_MOTION_ABSOLUTE line of debug-events, in per cent of the axes.
bool absoluteMotion(const std::string& line, double* x, double* y)
{
    if (line.find("POINTER_MOTION_ABSOLUTE") == std::string::npos)
        return false;
    size_t start = line.rfind('/');
    if (start == std::string::npos)
        return false;
    while (start > 0 && (std::isdigit(static_cast<unsigned char>(line[start - 1])) || line[start - 1] == '.' ||
                         line[start - 1] == '-'))
        --start;
    return std::sscanf(line.c_str() + start, "%lf/%lf", x, y) == 2;
}

// libinput, as every desktop reads it, takes the device for a pointer with
// absolute motion and reports the pen's moves at the calibrated pixels'
// share of the axes, with the left button's press and release.
TEST_F(PointerDevice, LibinputSeesAPointerWithAbsoluteMotionAtTheCalibratedPositions)
{
    ASSERT_NO_FATAL_FAILURE(startCalibrated(kFullHd));
    const std::string list = commandOutput("libinput list-devices 2>&1");
    const std::string entry = listedDevice(list);
    ASSERT_FALSE(entry.empty()) << list;
    EXPECT_NE(entry.find("Kernel:           " + node), std::string::npos) << entry;
    EXPECT_NE(entry.find("Capabilities:     pointer"), std::string::npos) << entry;
    EXPECT_EQ(entry.find("keyboard"), std::string::npos) << entry;

    LineProcess events;
    ASSERT_TRUE(events.start({"stdbuf", "-oL", "libinput", "debug-events", "--device", node}));
    ASSERT_TRUE(events.waitFor("DEVICE_ADDED")) << events.text();
    // Each tap taken before the next: libinput drops a release that a press
    // follows within its debouncing time, as a bouncing switch's.
    const std::pair<int, int> points[] = {{3000, 2200}, {9000, 6600}};
    for (const auto& [x, y] : points) {
        pen(x, y, false);
        pen(x, y, true);
        pen(x, y, false);
        ASSERT_TRUE(events.waitFor("BTN_LEFT (272) pressed")) << events.text();
        ASSERT_TRUE(events.waitFor("BTN_LEFT (272) released")) << events.text();
    }

    std::vector<std::pair<double, double>> motions;
    for (const std::string& line : events.lines()) {
        double x, y;
        if (absoluteMotion(line, &x, &y))
            motions.push_back({x, y});
    }
    ASSERT_EQ(motions.size(), 2u) << events.text();
    for (size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        const std::pair<int, int> p = wholeScreenPixel(kFullHd, points[i].first, points[i].second);
        EXPECT_NEAR(motions[i].first, axisValue(p.first, 1920) * 100.0 / (kAxisMax + 1), 0.006) << events.text();
        EXPECT_NEAR(motions[i].second, axisValue(p.second, 1080) * 100.0 / (kAxisMax + 1), 0.006) << events.text();
    }
}

// ---- Leaving --------------------------------------------------------------------------

// The service stopped while the pen's tip is down: the reader gets the
// button's release, and then the device is gone.
TEST_F(PointerDevice, StoppedWithTheTipDownTheButtonGoesUpBeforeTheDeviceGoes)
{
    ASSERT_NO_FATAL_FAILURE(startCalibrated(kFullHd));
    pen(3000, 2200, true);
    const std::vector<Frame> pressed = reader.framesUntil(Frame{left(true)});
    ASSERT_EQ(frameTexts(pressed), frameTexts({moveTo(kFullHd, 3000, 2200), Frame{left(true)}})) << service.errors();
    EXPECT_TRUE(reader.keyDown(BTN_LEFT));

    // Read as a desktop reads, all along: evdev hands a reader nothing more
    // once the device has gone, not even what it had queued.
    std::vector<Frame> last;
    std::thread watch([&] { last = reader.framesUntil([](const Frame&) { return false; }, 2 * kSlow); });
    service.kill(SIGTERM);
    EXPECT_EQ(service.wait(kSlow), 0) << service.errors();
    watch.join();
    EXPECT_TRUE(reader.gone());
    EXPECT_EQ(frameTexts(last), frameTexts({Frame{left(false)}}));
    EXPECT_TRUE(inputNode().empty());
}

// ---- DRM screens ----------------------------------------------------------------------

// The connected connector of the guest's display adapter, or "".
std::string connectedOutput()
{
    DIR* dir = opendir("/sys/class/drm");
    if (!dir)
        return "";
    std::string found;
    while (dirent* e = readdir(dir)) {
        const std::string name = e->d_name;
        if (name.compare(0, 4, "card") != 0 || name.find('-') == std::string::npos)
            continue;
        if (guestplayers::readAttribute("/sys/class/drm/" + name + "/status").compare(0, 9, "connected") == 0)
            found = name;
    }
    closedir(dir);
    return found;
}

// With no X and no list of screens, the guest's virtual display adapter
// (1600 x 900) gives the service its desktop, and the pointer's axes span it.
TEST_F(PointerDevice, TheDisplayAdaptersOutputGivesTheDesktopWithoutX)
{
    ASSERT_TRUE(guestplayers::modprobe({"virtio_gpu"}));
    std::string output;
    ASSERT_TRUE(waitUntil(kSlow, [&] { return !(output = connectedOutput()).empty(); }));
    unlink("/etc/xdg/Halvane/displays.conf");
    const Screen screen{1600, 900, 0, 0};
    ASSERT_TRUE(writeFile(wholeScreenPath(family().serialHigh, family().serialLow),
                          wholeScreenCalibration(screen, screen.width, screen.height)));
    ASSERT_NO_FATAL_FAILURE(startWithBoard());
    EXPECT_NE(service.errors().find("Halvane: desktop 1600 x 900 from the kernel: 1600x900+0+0"), std::string::npos)
        << output << " modes " << guestplayers::readAttribute("/sys/class/drm/" + output + "/modes") << "\n"
        << service.errors();
    ASSERT_TRUE(reader.open(node));
    ASSERT_NO_FATAL_FAILURE(giveSerialNumber());
    pen(3000, 2200, false);
    pen(9000, 6600, false);
    const std::vector<Frame> expected = {moveTo(screen, 3000, 2200), moveTo(screen, 9000, 6600)};
    EXPECT_EQ(frameTexts(reader.framesUntil(expected.back())), frameTexts(expected)) << service.errors();
}

// ---- An X desktop ---------------------------------------------------------------------

struct Layout {
    const char* name;
    std::vector<Screen> screens;   // the last one is calibrated
};

const Layout kLayouts[] = {
    {"OneScreen", {{1920, 1080, 0, 0}}},
    {"TwoSideBySide", {{1920, 1080, 0, 0}, {1920, 1080, 1920, 0}}},
};

void PrintTo(const Layout& l, std::ostream* os)
{
    *os << l.name;
}

// Xorg on the dummy video driver, one X screen as wide as the screens side by
// side, its input from udev through the libinput driver.
std::string xorgConfig(int width, int height)
{
    const std::string mode = std::to_string(width) + "x" + std::to_string(height);
    const int htotal = width + 280, vtotal = height + 45;
    char modeline[256];
    // 30 frames a second keep the pixel clock within the driver's bound.
    std::snprintf(modeline, sizeof modeline, "Modeline \"%s\" %.2f %d %d %d %d %d %d %d %d +hsync +vsync",
                  mode.c_str(), htotal * double(vtotal) * 30 / 1e6, width, width + 88, width + 132, htotal, height,
                  height + 4, height + 9, vtotal);
    return "Section \"ServerFlags\"\n"
           "  Option \"AutoAddGPU\" \"false\"\n"
           "  Option \"DontVTSwitch\" \"true\"\n"
           "EndSection\n"
           "Section \"Device\"\n  Identifier \"dummy\"\n  Driver \"dummy\"\n  VideoRam 65536\nEndSection\n"
           "Section \"Monitor\"\n  Identifier \"monitor\"\n  HorizSync 5.0-1000.0\n  VertRefresh 5.0-200.0\n  " +
           std::string(modeline) +
           "\nEndSection\n"
           "Section \"Screen\"\n  Identifier \"screen\"\n  Device \"dummy\"\n  Monitor \"monitor\"\n"
           "  DefaultDepth 24\n  SubSection \"Display\"\n    Depth 24\n    Modes \"" +
           mode + "\"\n    Virtual " + std::to_string(width) + " " + std::to_string(height) +
           "\n  EndSubSection\nEndSection\n"
           "Section \"ServerLayout\"\n  Identifier \"layout\"\n  Screen \"screen\"\nEndSection\n";
}

std::string x(const std::string& command)
{
    return commandOutput("DISPLAY=:0 " + command + " 2>&1");
}

// Where xdotool finds the X pointer; (-1, -1) when it cannot tell.
std::pair<int, int> xPointer()
{
    int px = -1, py = -1;
    std::sscanf(x("xdotool getmouselocation").c_str(), "x:%d y:%d", &px, &py);
    return {px, py};
}

bool xButtonDown()
{
    return x(std::string("xinput query-state '") + kDeviceName + "'").find("button[1]=down") != std::string::npos;
}

class PointerOnXDesktop : public PointerDevice, public ::testing::WithParamInterface<Layout> {};

// The service, started with no DISPLAY, moves the X server's pointer to the
// calibrated pixel of the last screen and presses and releases its left
// button with the pen's tip, through a whole-screen calibration and through a
// 9 x 9 grid whose cells are of unequal sizes.
TEST_P(PointerOnXDesktop, APenTouchPutsTheXPointerOnTheCalibratedPixel)
{
    const std::vector<Screen>& screens = GetParam().screens;
    const Screen& screen = screens.back();
    int width = 0;
    for (const Screen& s : screens)
        width = std::max(width, s.x + s.width);
    const int height = 1080;
    ASSERT_TRUE(writeDisplays(screens));
    ASSERT_TRUE(writeFile("/tmp/xorg.conf", xorgConfig(width, height)));
    LineProcess xorg;
    ASSERT_TRUE(xorg.start({"/usr/lib/xorg/Xorg", ":0", "-config", "/tmp/xorg.conf", "-noreset", "-nolisten", "tcp",
                            "-logfile", "/tmp/xorg.log", "-novtswitch"}));
    ASSERT_TRUE(waitUntil(3 * kSlow, [] { return xPointer().first >= 0; }))
        << xorg.text() << readFile("/tmp/xorg.log");
    const std::string size = x("xdotool getdisplaygeometry");
    ASSERT_EQ(size, std::to_string(width) + " " + std::to_string(height) + "\n");

    struct Kind {
        const char* name;
        bool grid;
    };
    const GridCalibration grid(screen, width, height);
    for (const Kind kind : {Kind{"whole screen", false}, Kind{"9 x 9 grid", true}}) {
        SCOPED_TRACE(kind.name);
        const std::string whole = wholeScreenPath(family().serialHigh, family().serialLow);
        const std::string cells = gridPath(family().serialHigh, family().serialLow);
        unlink(whole.c_str());
        unlink(cells.c_str());
        ASSERT_TRUE(kind.grid ? writeFile(cells, grid.file())
                              : writeFile(whole, wholeScreenCalibration(screen, width, height)));
        if (!board) {
            ASSERT_NO_FATAL_FAILURE(startWithBoard());
        } else {
            startService();
            ASSERT_TRUE(waitUntil(kSlow, [&] { return !inputNode().empty(); })) << service.errors();
            ASSERT_TRUE(waitForDeviceFile(6800)) << service.errors();
            ASSERT_TRUE(readersStarted(1));
        }
        EXPECT_EQ(logged("system input through the uinput device"), 1) << service.errors();
        ASSERT_TRUE(waitUntil(kSlow, [] { return x("xinput list --name-only").find(kDeviceName) != std::string::npos; }))
            << x("xinput list") << readFile("/tmp/xorg.log");
        ASSERT_NO_FATAL_FAILURE(giveSerialNumber());

        std::vector<std::pair<int, int>> points;
        if (kind.grid)
            points = {grid.cellMiddle(0, 0), grid.cellMiddle(4, 4), grid.cellMiddle(8, 8), grid.cellMiddle(2, 6)};
        else
            points = {{3000, 2200}, {9000, 6600}};
        double farthestFromWhole = 0;
        for (const auto& [bx, by] : points) {
            SCOPED_TRACE(std::to_string(bx) + "," + std::to_string(by));
            double ex, ey;
            if (kind.grid) {
                std::tie(ex, ey) = grid.pixel(bx, by);
                const std::pair<int, int> w = wholeScreenPixel(screen, bx, by);
                farthestFromWhole = std::max({farthestFromWhole, std::abs(ex - w.first), std::abs(ey - w.second)});
            } else {
                std::tie(ex, ey) = wholeScreenPixel(screen, bx, by);
            }
            // The grid's cells compute in 1/4096 steps of a cell; the record is exact at these points.
            const double tolerance = kind.grid ? 2 : 0;
            pen(bx, by, false);
            pen(bx, by, true);
            EXPECT_TRUE(waitUntil(kSlow, xButtonDown)) << x(std::string("xinput query-state '") + kDeviceName + "'");
            pen(bx, by, false);
            EXPECT_TRUE(waitUntil(kSlow, [] { return !xButtonDown(); }));
            const std::pair<int, int> at = xPointer();
            EXPECT_NEAR(at.first, ex, tolerance) << size << service.errors();
            EXPECT_NEAR(at.second, ey, tolerance) << size;
        }
        if (kind.grid) {
            EXPECT_GT(farthestFromWhole, 20) << "the grid's cells put some point elsewhere than the whole-screen map";
        }
        service.kill(SIGTERM);
        EXPECT_EQ(service.wait(kSlow), 0) << service.errors();
        ASSERT_TRUE(waitUntil(kSlow, [] { return inputNode().empty(); }));
    }
}

INSTANTIATE_TEST_SUITE_P(Layouts, PointerOnXDesktop, ::testing::ValuesIn(kLayouts),
                         [](const ::testing::TestParamInfo<Layout>& info) { return std::string(info.param.name); });

} // namespace
