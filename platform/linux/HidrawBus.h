// The system's HID devices: hidraw nodes found through udev, opened and
// driven through hidapi, report descriptors from sysfs. hidapi and udev stay
// inside this directory.
#pragma once

#include "Watchers.h"

#include "HidBus.h"
#include "linux/UdevMonitor.h"

#include <map>
#include <memory>
#include <string>

struct udev;
struct udev_monitor;
struct udev_device;

namespace platform {

class HidrawDevice;

class HidrawBus : public HidBus {
public:
    HidrawBus();
    ~HidrawBus() override;

    int watch(Arrival arrived, Removal removed) override;
    void unwatch(int id) override;

private:
    struct Watcher {
        Arrival arrived;
        Removal removed;
    };
    std::shared_ptr<HidrawDevice> describe(udev_device* device);
    void arrived(udev_device* device, int onlyId);
    void onEvent(const char* action, udev_device* device);

    UdevMonitor monitor_;
    Watchers<Watcher> watchers_;
    std::map<std::string, std::shared_ptr<HidrawDevice>> devices_;   // by sysfs path
};

} // namespace platform
