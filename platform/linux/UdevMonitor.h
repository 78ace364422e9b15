// One udev connection for one subsystem: the devices present now, and their
// arrivals and removals delivered on the main run loop. udev stays inside
// this directory.
#pragma once

#include <functional>

struct udev;
struct udev_device;
struct udev_monitor;

namespace platform {

class UdevMonitor {
public:
    explicit UdevMonitor(const char* subsystem);
    ~UdevMonitor();
    UdevMonitor(const UdevMonitor&) = delete;
    UdevMonitor& operator=(const UdevMonitor&) = delete;

    bool available() const { return udev_ != nullptr; }

    // Calls cb with every device of the subsystem present now.
    void enumerate(const std::function<void(udev_device*)>& cb);
    // Delivers every later event with its action ("add", "remove", ...) on the
    // main run loop; a second call replaces the first's callback.
    void start(std::function<void(const char* action, udev_device*)> onEvent);

private:
    void onReadable();

    const char* subsystem_;
    udev* udev_ = nullptr;
    udev_monitor* monitor_ = nullptr;
    int loopWatch_ = -1;
    std::function<void(const char*, udev_device*)> onEvent_;
};

} // namespace platform
