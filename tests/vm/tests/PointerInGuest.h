// The service's system pointer in the guest: the kernel's uinput device the
// service makes, found and read back through its evdev node; a USB pen board
// on a FunctionFS gadget whose calibration is stored where the service looks
// for it, whole-screen or as a grid, for one screen of the desktop.
#pragma once

#include "UsbInGuest.h"

#include <linux/input.h>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

namespace pointerguest {

constexpr const char* kDeviceName = "Halvane board pointer";
constexpr int kVendor = 0x0D48;
constexpr int kAxisMax = 65535;
// The board's coordinates that the calibrations below spread over a screen.
constexpr int kBoardWidth = 12000, kBoardHeight = 8800;

struct Event {
    int type, code, value;
    bool operator==(const Event& o) const { return type == o.type && code == o.code && value == o.value; }
};
using Frame = std::vector<Event>;   // the events of one SYN_REPORT, itself left out

inline void PrintTo(const Event& e, std::ostream* os)
{
    *os << "{" << e.type << "," << e.code << "," << e.value << "}";
}

inline Event absX(int v) { return {EV_ABS, ABS_X, v}; }
inline Event absY(int v) { return {EV_ABS, ABS_Y, v}; }
inline Event left(bool down) { return {EV_KEY, BTN_LEFT, down ? 1 : 0}; }

// The axis value of a desktop pixel: the middle of the pixel's share of the axis.
inline int axisValue(int pixel, int extent)
{
    return int((2LL * pixel + 1) * (kAxisMax + 1) / (2LL * extent));
}

struct Screen {
    int width, height, x, y;
};

// The node of the input device called name of that vendor, or "" while there is none.
inline std::string inputNode(const std::string& name = kDeviceName, int vendor = kVendor)
{
    std::string found;
    DIR* dir = opendir("/dev/input");
    if (!dir)
        return found;
    while (dirent* e = readdir(dir)) {
        if (std::strncmp(e->d_name, "event", 5) != 0)
            continue;
        const std::string path = std::string("/dev/input/") + e->d_name;
        const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            continue;
        char text[256] = {0};
        input_id id{};
        if (ioctl(fd, EVIOCGNAME(sizeof text - 1), text) >= 0 && name == text && ioctl(fd, EVIOCGID, &id) == 0 &&
            id.vendor == vendor)
            found = path;
        ::close(fd);
        if (!found.empty())
            break;
    }
    closedir(dir);
    return found;
}

// Waits until fd is readable or end has come: 1 when it is readable, 0 when
// the wait ended otherwise, -1 once end has passed.
inline int readableBefore(int fd, std::chrono::steady_clock::time_point end)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0)
        return -1;
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, int(left.count())) > 0 ? 1 : 0;
}

// A reader of an evdev node: its events, frame by frame, and the device's end.
class EvdevReader {
public:
    ~EvdevReader()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    bool open(const std::string& path)
    {
        fd_ = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        return fd_ >= 0;
    }
    int fd() const { return fd_; }
    // Whether the device has gone (a read failed with ENODEV).
    bool gone() const { return gone_; }
    // The frames that end within timeoutMs; stops early at the first frame
    // for which done holds, or when the device goes.
    template <class Done>
    std::vector<Frame> framesUntil(Done done, int timeoutMs = kSlow)
    {
        std::vector<Frame> frames;
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            while (!ready_.empty()) {
                frames.push_back(ready_.front());
                ready_.erase(ready_.begin());
                if (done(frames.back()))
                    return frames;
            }
            if (gone_)
                return frames;
            const int readable = readableBefore(fd_, end);
            if (readable < 0)
                return frames;
            if (readable == 0)
                continue;
            input_event records[64];
            const ssize_t n = ::read(fd_, records, sizeof records);
            if (n < 0) {
                gone_ = errno == ENODEV;
                continue;
            }
            for (size_t i = 0; i < size_t(n) / sizeof(input_event); ++i) {
                const input_event& r = records[i];
                if (r.type == EV_SYN && r.code == SYN_REPORT) {
                    ready_.push_back(current_);
                    current_.clear();
                } else {
                    current_.push_back({r.type, r.code, r.value});
                }
            }
        }
    }
    // The frames up to the one equal to last, it included.
    std::vector<Frame> framesUntil(const Frame& last, int timeoutMs = kSlow)
    {
        return framesUntil([&](const Frame& f) { return f == last; }, timeoutMs);
    }
    // Whether the kernel holds the key down on this device.
    bool keyDown(int code) const
    {
        unsigned char bits[KEY_MAX / 8 + 1] = {0};
        if (ioctl(fd_, EVIOCGKEY(sizeof bits), bits) < 0)
            return false;
        return bits[code / 8] & (1 << (code % 8));
    }

private:
    int fd_ = -1;
    bool gone_ = false;
    Frame current_;
    std::vector<Frame> ready_;
};

inline bool writeFile(const std::string& path, const std::string& content)
{
    std::ofstream out(path, std::ios::binary);
    out << content;
    return bool(out.flush());
}

inline std::string bytesOf(const void* data, size_t n)
{
    return std::string(static_cast<const char*>(data), n);
}

// The stored calibration files of a board with this serial number.
inline std::string wholeScreenPath(uint32_t high, uint32_t low)
{
    char path[128];
    std::snprintf(path, sizeof path, nuvra::kCalibrationFormat, high, low);
    return path;
}
inline std::string gridPath(uint32_t high, uint32_t low)
{
    char path[128];
    std::snprintf(path, sizeof path, nuvra::kGridCalibrationFormat, high, low);
    return path;
}

// A whole-screen record (the 168-byte form) of a linear map of the board's
// 0..12000 x 0..8800 onto screen of a desktop of desktopWidth x desktopHeight.
inline std::string wholeScreenCalibration(const Screen& s, int desktopWidth, int desktopHeight)
{
    const int64_t one = int64_t(1) << 29;
    int64_t v[42] = {};
    v[2] = kBoardWidth;
    v[3] = kBoardHeight;
    const int64_t m[16] = {one / (kBoardWidth / 2), 0, 0, -one, 0, one / (kBoardHeight / 2), 0, -one,
                           0, 0, 0, -one, 0, 0, 0, one};
    for (int i = 0; i < 16; ++i)
        v[5 + i] = m[i];
    v[21] = 29;
    v[25] = s.width;
    v[26] = s.height;
    v[27] = 19;
    v[28] = s.x;
    v[29] = s.y;
    v[30] = s.x + s.width;
    v[31] = s.y + s.height;
    v[32] = s.x;
    v[33] = s.y;
    v[34] = s.x + s.width;
    v[35] = s.y + s.height;
    v[38] = desktopWidth;
    v[39] = desktopHeight;
    std::string block;
    for (int64_t value : v) {
        const int32_t low = int32_t(value);
        block.append(reinterpret_cast<const char*>(&low), 4);
    }
    return block;
}

// The pixel of the screen (desktop coordinates) that the whole-screen record
// gives a board point.
inline std::pair<int, int> wholeScreenPixel(const Screen& s, int x, int y)
{
    return {s.x + x * s.width / kBoardWidth, s.y + y * s.height / kBoardHeight};
}

// A grid of columns x rows cells over the screen, each a linear map of its
// part of the board onto its part of the screen. The cells' board edges are
// spaced evenly and their pixel edges are not (each column and row a
// different size), so the grid puts most points elsewhere than a
// whole-screen map does.
class GridCalibration {
public:
    GridCalibration(const Screen& screen, int desktopWidth, int desktopHeight, int columns = 9, int rows = 9)
        : screen_(screen), columns_(columns), rows_(rows)
    {
        pixelX_ = edges(columns, screen.width);
        pixelY_ = edges(rows, screen.height);
        std::vector<_calibration_quad_region> cells;
        for (int r = 0; r < rows; ++r)
            for (int c = 0; c < columns; ++c) {
                _calibration_quad_region q{};
                const int x0 = boardX(c), x1 = boardX(c + 1), y0 = boardY(r), y1 = boardY(r + 1);
                const int64_t w = x1 - x0, h = y1 - y0;
                q.pixelRect[0] = pixelX_[c];
                q.pixelRect[1] = pixelY_[r];
                q.pixelRect[2] = pixelX_[c + 1] - 1;
                q.pixelRect[3] = pixelY_[r + 1] - 1;
                // The grid's own y runs 12000 - the board's; the cell's origin is its corner there.
                q.origin[0] = x0;
                q.origin[1] = 12000 - y1;
                const int32_t corners[5][2] = {{0, 0}, {int32_t(w), 0}, {int32_t(w), int32_t(h)}, {0, int32_t(h)}, {0, 0}};
                for (int i = 0; i < 5; ++i) {
                    q.corners[i].x = corners[i][0];
                    q.corners[i].y = corners[i][1];
                }
                q.hitRect[0] = x0;
                q.hitRect[1] = 12000 - y1;
                q.hitRect[2] = x1;
                q.hitRect[3] = 12000 - y0;
                q.desktopSize[0] = desktopWidth;
                q.desktopSize[1] = desktopHeight;
                q.screenRect[0] = screen.x;
                q.screenRect[1] = screen.y;
                q.screenRect[2] = screen.x + screen.width - 1;
                q.screenRect[3] = screen.y + screen.height - 1;
                // Unit square: u = dx / w, v = (h - dy) / h, over the denominator w h.
                auto set = [&](int row, int column, int64_t value) { q.inverse[3 * column + row] = value; };
                set(0, 0, h);
                set(1, 1, -w);
                set(1, 2, w * h);
                set(2, 2, w * h);
                cells.push_back(q);
            }
        file_ = "QUADS";
        file_ += char(columns);
        file_ += char(rows);
        file_ += bytesOf(cells.data(), cells.size() * sizeof(_calibration_quad_region));
    }
    const std::string& file() const { return file_; }
    // The middle of cell (column, row) on the board.
    std::pair<int, int> cellMiddle(int column, int row) const
    {
        return {(boardX(column) + boardX(column + 1)) / 2, (boardY(row) + boardY(row + 1)) / 2};
    }
    // The pixel (desktop coordinates) that the grid gives a board point.
    std::pair<double, double> pixel(int x, int y) const
    {
        int c = 0, r = 0;
        while (c + 1 < columns_ && x >= boardX(c + 1))
            ++c;
        while (r + 1 < rows_ && y >= boardY(r + 1))
            ++r;
        const double u = double(x - boardX(c)) / (boardX(c + 1) - boardX(c));
        const double v = double(y - boardY(r)) / (boardY(r + 1) - boardY(r));
        return {screen_.x + pixelX_[c] + u * (pixelX_[c + 1] - pixelX_[c]),
                screen_.y + pixelY_[r] + v * (pixelY_[r + 1] - pixelY_[r])};
    }

private:
    int boardX(int c) const { return c * kBoardWidth / columns_; }
    int boardY(int r) const { return r * kBoardHeight / rows_; }
    // Edges of n parts of extent pixels, the parts growing from about 2/3 to
    // 4/3 of an even share.
    static std::vector<int> edges(int n, int extent)
    {
        std::vector<double> sizes;
        double total = 0;
        for (int i = 0; i < n; ++i) {
            sizes.push_back(2.0 + 2.0 * i / (n - 1));
            total += sizes.back();
        }
        std::vector<int> e = {0};
        double at = 0;
        for (int i = 0; i < n; ++i) {
            at += sizes[i];
            e.push_back(int(std::lround(at * extent / total)));
        }
        return e;
    }

    Screen screen_;
    int columns_, rows_;
    std::vector<int> pixelX_, pixelY_;
    std::string file_;
};

// The frame of a move to the pixel that the whole-screen map gives (x, y)
// on a desktop of that one screen.
inline Frame moveTo(const Screen& s, int x, int y)
{
    const std::pair<int, int> p = wholeScreenPixel(s, x, y);
    return {absX(axisValue(p.first, s.width)), absY(axisValue(p.second, s.height))};
}

// Frames as text, for readable differences.
inline std::vector<std::string> frameTexts(const std::vector<Frame>& frames)
{
    std::vector<std::string> texts;
    for (const Frame& f : frames) {
        std::string t;
        for (const Event& e : f)
            t += std::to_string(e.type) + ":" + std::to_string(e.code) + "=" + std::to_string(e.value) + " ";
        texts.push_back(t);
    }
    return texts;
}

// The screens as /etc/xdg/Halvane/displays.conf lists them.
inline bool writeDisplays(const std::vector<Screen>& screens)
{
    mkdir("/etc/xdg", 0755);
    mkdir("/etc/xdg/Halvane", 0755);
    std::string text;
    for (const Screen& s : screens)
        text += std::to_string(s.width) + "x" + std::to_string(s.height) + "+" + std::to_string(s.x) + "+" +
                std::to_string(s.y) + "\n";
    return writeFile("/etc/xdg/Halvane/displays.conf", text);
}

} // namespace pointerguest

// A USB pen board (product 1) on a gadget beside the real service, started
// with no DISPLAY, which posts its pen through its uinput device: the board
// is given its serial number as the client library gives it, so that the
// service loads the stored calibration.
class PointerInGuest : public UsbBoardsInGuest {
protected:
    void SetUp() override
    {
        UsbBoardsInGuest::SetUp();
        // Debian loads uinput when /dev/uinput is first opened; the rig's init makes no static nodes.
        ASSERT_TRUE(guestplayers::modprobe({"uinput"}));
        ASSERT_TRUE(waitUntil(kSlow, [] { return access("/dev/uinput", W_OK) == 0; }));
        mkdir("/etc/halvane", 0755);
        mkdir("/etc/halvane/calibration", 0755);
        unsetenv("DISPLAY");
    }
    const nuvratest::UsbIdentification& family() const { return nuvratest::usbIdentification("Family3"); }
    const nuvratest::UsbProduct& product() const { return nuvratest::usbProduct(1); }

    // The board plugged, the service started and the pointer's device found.
    void startWithBoard()
    {
        board = plugBoard("pen", product().product, guestplayers::InPipe::Interrupt, model);
        startService();
        ASSERT_TRUE(waitUntil(kSlow, [&] { return logged("system input through the uinput device") > 0; }))
            << service.errors();
        ASSERT_TRUE(waitUntil(kSlow, [&] { return !(node = pointerguest::inputNode()).empty(); }));
        ASSERT_TRUE(waitForDeviceFile(6800)) << service.errors();
        ASSERT_TRUE(readersStarted(1));
    }
    // Tells the service the board's serial number, as the library does once
    // it has identified the board; the service then loads its calibration.
    void giveSerialNumber()
    {
        client = std::make_unique<boardclient::Client>();
        ASSERT_TRUE(client->connect(6800));
        ASSERT_TRUE(client->registerAck(4));
        ASSERT_EQ(client->ack(kSlow), 4);
        char command[32];
        std::snprintf(command, sizeof command, "\\SN%04x%08x", family().serialHigh, family().serialLow);
        ASSERT_TRUE(client->frame(command));
        // Acknowledged once the service has read the file.
        ASSERT_EQ(client->ack(kSlow), 4);
        ASSERT_EQ(logged("Error loading calibration"), 0) << service.errors();
    }
    // The service on a desktop of one screen (the list's), calibrated over it; the reader open.
    void startCalibrated(const pointerguest::Screen& screen)
    {
        using namespace pointerguest;
        ASSERT_TRUE(writeDisplays({screen}));
        ASSERT_TRUE(writeFile(wholeScreenPath(family().serialHigh, family().serialLow),
                              wholeScreenCalibration(screen, screen.width, screen.height)));
        ASSERT_NO_FATAL_FAILURE(startWithBoard());
        ASSERT_TRUE(reader.open(node)) << node;
        ASSERT_NO_FATAL_FAILURE(giveSerialNumber());
    }
    // A pen report at board point (x, y): hovering, or with its tip down.
    void pen(int x, int y, bool tip)
    {
        board->send(nuvratest::usbPen(product().penType, product().penSize, uint16_t(x), uint16_t(y),
                                      tip ? 0x05 : 0x04, uint8_t(sequence++)));
    }

    const nuvratest::UsbBoardModel model{nuvratest::usbIdentification("Family3")};
    std::unique_ptr<guestplayers::FfsBoard> board;
    std::unique_ptr<boardclient::Client> client;
    std::string node;
    pointerguest::EvdevReader reader;
    int sequence = 1;
};
