/*
 * Drives an absolute mouse through a uinput descriptor. create() opens the node, describes and
 * makes the device, and hands the descriptor to the object. post() maps a desktop pixel to events,
 * writes them and records pressed buttons in held_, so that releaseAll() and shutdown() can let go
 * of them. The public output calls take the mutex and the private helpers expect it to be held.
 * Once shutdown() has closed the descriptor, post(), scroll() and releaseAll() return kClosed.
 */
#include "linux/UinputPointer.h"

#include "linux/UinputEvents.h"

#include <linux/uinput.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <thread>
#include <unistd.h>

namespace platform {

namespace {

constexpr int kClosed = -1;
constexpr int kWriteFailed = -2;
constexpr int kNoKeys = -3;
constexpr int kNoDesktop = -4;

constexpr const char* kDefaultNode = "/dev/uinput";
// How long the device outlives the release of buttons held at the end.
constexpr std::chrono::milliseconds kReleaseGrace{200};

bool setBit(int fd, unsigned long request, int bit)
{
    return ioctl(fd, request, bit) == 0;
}

bool setUpAxis(int fd, uint16_t code)
{
    uinput_abs_setup abs;
    // Leaves the fuzz, flat and resolution of the axis at 0.
    std::memset(&abs, 0, sizeof abs);
    abs.code = code;
    abs.absinfo.minimum = 0;
    abs.absinfo.maximum = kUinputAxisMax;
    return ioctl(fd, UI_ABS_SETUP, &abs) == 0;
}

// Announces every event the device sends, then makes it; the reason of the
// first failure in *error. Exactly the types, axes and buttons of an absolute
// mouse (EV_MSC included, as on USB tablets), which the kernel's joystick
// driver leaves alone.
bool makeDevice(int fd, std::string* error)
{
    // The first request doubles as a test of the descriptor, which is why its failure has a
    // message of its own.
    if (!setBit(fd, UI_SET_EVBIT, EV_KEY)) {
        *error = std::string("not a uinput device: ") + std::strerror(errno);
        return false;
    }
    // After the first failure the && chains make no further ioctl, so errno still belongs to the
    // one that failed.
    bool ok = true;
    for (uint16_t code : uinputButtonCodes())
        ok = ok && setBit(fd, UI_SET_KEYBIT, code);
    ok = ok && setBit(fd, UI_SET_EVBIT, EV_MSC) && setBit(fd, UI_SET_MSCBIT, MSC_SCAN);
    ok = ok && setBit(fd, UI_SET_EVBIT, EV_REL) && setBit(fd, UI_SET_RELBIT, REL_WHEEL) &&
         setBit(fd, UI_SET_RELBIT, REL_HWHEEL);
    ok = ok && setBit(fd, UI_SET_EVBIT, EV_ABS) && setBit(fd, UI_SET_ABSBIT, ABS_X) &&
         setBit(fd, UI_SET_ABSBIT, ABS_Y) && setUpAxis(fd, ABS_X) && setUpAxis(fd, ABS_Y);
    if (!ok) {
        *error = std::string("cannot describe the device: ") + std::strerror(errno);
        return false;
    }
    uinput_setup setup;
    std::memset(&setup, 0, sizeof setup);
    setup.id.bustype = BUS_VIRTUAL;
    setup.id.vendor = kUinputVendor;
    setup.id.product = 0;
    setup.id.version = 1;
    std::snprintf(setup.name, sizeof setup.name, "%s", kUinputDeviceName);
    // Creation comes last: the kernel fixes the device's abilities and identity at that point.
    if (ioctl(fd, UI_DEV_SETUP, &setup) != 0 || ioctl(fd, UI_DEV_CREATE) != 0) {
        *error = std::string("cannot make the device: ") + std::strerror(errno);
        return false;
    }
    return true;
}

} // namespace

std::string UinputPointer::defaultPath()
{
    const char* path = std::getenv("HALVANE_UINPUT");
    // An empty variable counts as unset.
    return path && *path ? path : kDefaultNode;
}

std::unique_ptr<UinputPointer> UinputPointer::create(const std::string& path, std::string* error,
                                                     DesktopSource desktop)
{
    int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        *error = path + ": " + std::strerror(errno);
        return nullptr;
    }
    std::string reason;
    if (!makeDevice(fd, &reason)) {
        *error = path + ": " + reason;
        ::close(fd);
        return nullptr;
    }
    // The object owns fd from here on, and its destructor closes it.
    auto pointer = std::make_unique<UinputPointer>(fd, true, std::move(desktop));
    char name[64] = {0};
    // One byte less than the buffer is offered, so the name stays zero-terminated. On failure
    // sysName_ stays empty and the device is still used.
    if (ioctl(fd, UI_GET_SYSNAME(sizeof name - 1), name) >= 0)
        pointer->sysName_ = name;
    return pointer;
}

UinputPointer::UinputPointer(int fd, bool device, DesktopSource desktop)
    : fd_(fd), device_(device), desktop_(std::move(desktop))
{
}

UinputPointer::~UinputPointer()
{
    // Harmless after an explicit shutdown(): nothing is held and fd_ is already -1.
    shutdown();
}

int UinputPointer::write(const std::vector<EvdevEvent>& events)
{
    if (fd_ < 0)
        return kClosed;
    if (events.empty())
        return 0;
    std::vector<input_event> records(events.size());
    // Clears the time stamps, which are not filled in below.
    std::memset(records.data(), 0, records.size() * sizeof(input_event));
    for (size_t i = 0; i < events.size(); ++i) {
        records[i].type = events[i].type;
        records[i].code = events[i].code;
        records[i].value = events[i].value;
    }
    // The whole batch goes out in one write, so an action's motion and button frames are handed
    // over together.
    const size_t size = records.size() * sizeof(input_event);
    ssize_t n;
    do
        n = ::write(fd_, records.data(), size);
    while (n < 0 && errno == EINTR);
    // A partial write counts as a failure too, and post() then leaves held_ unchanged.
    if (n != ssize_t(size)) {
        std::fprintf(stderr, "Halvane: writing %zu input events failed: %s\n", events.size(),
                     n < 0 ? std::strerror(errno) : "short write");
        return kWriteFailed;
    }
    return 0;
}

void UinputPointer::track(const std::vector<EvdevEvent>& events)
{
    // Called only after a successful write, so held_ follows what the device accepted. A repeated
    // press does not add a second entry.
    for (const EvdevEvent& e : events) {
        if (e.type != EV_KEY)
            continue;
        if (e.value)
            held_.insert(e.code);
        else
            held_.erase(e.code);
    }
}

int UinputPointer::post(PointerEvent event, int x, int y)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (fd_ < 0)
        return kClosed;
    DisplayBounds desktop{0, 0, 0, 0};
    // Asked on each post, so a new layout applies from the next event. The source runs under
    // mutex_, which is not recursive: it must not call back into this object's locking methods.
    if (!desktop_ || !desktop_(&desktop) || desktop.width <= 0 || desktop.height <= 0) {
        // Logged once, then again only after the size has been known in between.
        if (!desktopReported_)
            std::fprintf(stderr, "Halvane: the desktop's size is unknown: the pointer does not move "
                                 "(see /etc/xdg/Halvane/displays.conf)\n");
        desktopReported_ = true;
        return kNoDesktop;
    }
    desktopReported_ = false;
    const std::vector<EvdevEvent> events = uinputPostEvents(event, x, y, desktop);
    int rc = write(events);
    if (rc == 0)
        track(events);
    return rc;
}

int UinputPointer::scroll(int dy, int dx)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Wheel steps hold nothing down, so there is nothing to track.
    return write(uinputScrollEvents(dy, dx));
}

int UinputPointer::key(unsigned int, bool)
{
    return kNoKeys;
}

int UinputPointer::releaseHeld()
{
    if (fd_ < 0)
        return kClosed;
    // With nothing held the list is empty and write() returns 0 without touching the descriptor.
    int rc = write(uinputReleaseEvents(std::vector<uint16_t>(held_.begin(), held_.end())));
    // A device that took no release is broken; the kernel lets go of its buttons when it goes.
    held_.clear();
    return rc;
}

int UinputPointer::releaseAll()
{
    std::lock_guard<std::mutex> lock(mutex_);
    // The work is in releaseHeld() because shutdown() needs it while already holding the mutex.
    return releaseHeld();
}

void UinputPointer::closeDevice()
{
    if (fd_ < 0)
        return;
    // A descriptor that is no uinput device is only closed.
    if (device_ && ioctl(fd_, UI_DEV_DESTROY) != 0)
        std::fprintf(stderr, "Halvane: removing the input device failed: %s\n", std::strerror(errno));
    ::close(fd_);
    fd_ = -1;
}

void UinputPointer::shutdown()
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Noted first, because releaseHeld() empties held_. The wait below keeps the mutex, so a
    // concurrent post() blocks for up to 200 ms and then gets kClosed.
    const bool releasing = !held_.empty();
    const int rc = releaseHeld();
    // An evdev reader loses whatever it has not read yet when the device
    // goes: the desktop is given time to take the release first.
    if (releasing && rc == 0 && device_)
        std::this_thread::sleep_for(kReleaseGrace);
    closeDevice();
}

} // namespace platform
