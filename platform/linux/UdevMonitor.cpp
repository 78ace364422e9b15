/*
 * Lists the devices of one subsystem and passes on their later events. The constructor opens the
 * udev context and a filtered monitor that receives from then on, so events wait in its socket
 * until start() puts the descriptor on the main run loop. Each wakeup there takes one device in
 * onReadable().
 */
#include "linux/UdevMonitor.h"

#include "RunLoop.h"

#include <libudev.h>

#include <string>
#include <vector>

namespace platform {

UdevMonitor::UdevMonitor(const char* subsystem) : subsystem_(subsystem)
{
    udev_ = udev_new();
    if (!udev_)
        return;
    monitor_ = udev_monitor_new_from_netlink(udev_, "udev");
    if (monitor_) {
        udev_monitor_filter_add_match_subsystem_devtype(monitor_, subsystem, nullptr);
        // Without a monitor udev_ stays valid: enumerate() still works, but start() delivers
        // nothing.
        if (udev_monitor_enable_receiving(monitor_) != 0) {
            udev_monitor_unref(monitor_);
            monitor_ = nullptr;
        }
    }
}

UdevMonitor::~UdevMonitor()
{
    // The watch goes first: its callback uses this object and its descriptor belongs to the
    // monitor.
    if (loopWatch_ > 0)
        RunLoop::main().removeWatch(loopWatch_);
    if (monitor_)
        udev_monitor_unref(monitor_);
    if (udev_)
        udev_unref(udev_);
}

void UdevMonitor::enumerate(const std::function<void(udev_device*)>& cb)
{
    if (!udev_)
        return;
    udev_enumerate* e = udev_enumerate_new(udev_);
    if (!e)
        return;
    udev_enumerate_add_match_subsystem(e, subsystem_);
    udev_enumerate_scan_devices(e);
    // Paths first: a callback may change what the enumeration would list.
    std::vector<std::string> paths;
    udev_list_entry* entry;
    udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(e))
        paths.push_back(udev_list_entry_get_name(entry));
    udev_enumerate_unref(e);
    for (const std::string& path : paths) {
        // Null when the device has gone since the scan; it is skipped.
        if (udev_device* device = udev_device_new_from_syspath(udev_, path.c_str())) {
            cb(device);
            udev_device_unref(device);
        }
    }
}

void UdevMonitor::start(std::function<void(const char* action, udev_device*)> onEvent)
{
    onEvent_ = std::move(onEvent);
    if (monitor_ && loopWatch_ < 0)
        loopWatch_ = RunLoop::main().addWatch(udev_monitor_get_fd(monitor_), [this] { onReadable(); });
}

void UdevMonitor::onReadable()
{
    udev_device* device = udev_monitor_receive_device(monitor_);
    if (!device)
        return;
    if (const char* action = udev_device_get_action(device))
        if (onEvent_)
            onEvent_(action, device);
    // The reference ends here, so a callback that keeps the device needs one of its own.
    udev_device_unref(device);
}

} // namespace platform
