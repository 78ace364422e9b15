#include "linux/UdevSerialPorts.h"

#include "RunLoop.h"

#include <libudev.h>
#include <sys/sysmacros.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace platform {

namespace {

bool hasPrefix(const char* name, const char* prefix)
{
    return std::strncmp(name, prefix, std::strlen(prefix)) == 0;
}

// Bus number in the top byte, then one nibble per hub port, as USB boards are located.
uint32_t usbLocation(udev_device* usb)
{
    const char* bus = udev_device_get_sysattr_value(usb, "busnum");
    const char* devpath = udev_device_get_sysattr_value(usb, "devpath");
    if (!bus || !devpath)
        return 0;
    uint32_t location = uint32_t(std::strtoul(bus, nullptr, 10) & 0xFF) << 24;
    int shift = 20;
    for (const char* p = devpath; *p && shift >= 0;) {
        char* end = nullptr;
        unsigned long port = std::strtoul(p, &end, 10);
        if (end == p)
            break;
        location |= uint32_t(port & 0x0F) << shift;
        shift -= 4;
        p = *end == '.' ? end + 1 : end;
    }
    return location;
}

} // namespace

UdevSerialPorts::UdevSerialPorts()
{
    udev_ = udev_new();
    if (!udev_)
        return;
    monitor_ = udev_monitor_new_from_netlink(udev_, "udev");
    if (monitor_) {
        udev_monitor_filter_add_match_subsystem_devtype(monitor_, "tty", nullptr);
        if (udev_monitor_enable_receiving(monitor_) != 0) {
            udev_monitor_unref(monitor_);
            monitor_ = nullptr;
        }
    }
}

UdevSerialPorts::~UdevSerialPorts()
{
    if (loopWatch_ > 0)
        RunLoop::main().removeWatch(loopWatch_);
    if (monitor_)
        udev_monitor_unref(monitor_);
    if (udev_)
        udev_unref(udev_);
}

bool UdevSerialPorts::describe(udev_device* device, SerialPortInfo* port)
{
    const char* name = udev_device_get_sysname(device);
    const char* node = udev_device_get_devnode(device);
    if (!name || !node)
        return false;
    bool bluetooth = hasPrefix(name, "rfcomm");
    if (!bluetooth && !hasPrefix(name, "ttyS") && !hasPrefix(name, "ttyUSB") && !hasPrefix(name, "ttyACM"))
        return false;
    if (hasPrefix(name, "ttyS")) {
        // Legacy UART slots without hardware behind them report type 0.
        const char* type = udev_device_get_sysattr_value(device, "type");
        if (type && std::strtol(type, nullptr, 10) == 0)
            return false;
    }
    port->path = node;
    port->bluetooth = bluetooth;
    port->serialProfile = bluetooth;   // an rfcomm node is a bound serial port profile channel
    udev_device* usb = udev_device_get_parent_with_subsystem_devtype(device, "usb", "usb_device");
    uint32_t location = usb ? usbLocation(usb) : 0;
    if (location == 0) {
        // Lines without a USB parent are located by their device number.
        dev_t number = udev_device_get_devnum(device);
        location = 0x40000000u | (uint32_t(major(number) & 0x3FF) << 16) | (uint32_t(minor(number)) & 0xFFFF);
    }
    port->location = location;
    return true;
}

void UdevSerialPorts::arrived(udev_device* device)
{
    SerialPortInfo port;
    if (!describe(device, &port))
        return;
    if (const char* syspath = udev_device_get_syspath(device))
        known_[syspath] = port.location;
    std::vector<int> ids;
    for (const auto& w : watchers_)
        ids.push_back(w.first);
    for (int id : ids) {
        auto it = watchers_.find(id);
        if (it == watchers_.end())
            continue;
        Arrival cb = it->second.arrived;
        cb(port);
    }
}

void UdevSerialPorts::onMonitor()
{
    udev_device* device = udev_monitor_receive_device(monitor_);
    if (!device)
        return;
    const char* action = udev_device_get_action(device);
    if (action && std::strcmp(action, "add") == 0) {
        arrived(device);
    } else if (action && std::strcmp(action, "remove") == 0) {
        const char* syspath = udev_device_get_syspath(device);
        auto it = syspath ? known_.find(syspath) : known_.end();
        if (it != known_.end()) {
            uint32_t location = it->second;
            known_.erase(it);
            std::vector<int> ids;
            for (const auto& w : watchers_)
                ids.push_back(w.first);
            for (int id : ids) {
                auto w = watchers_.find(id);
                if (w == watchers_.end())
                    continue;
                Removal cb = w->second.removed;
                cb(location, true);
            }
        }
    }
    udev_device_unref(device);
}

int UdevSerialPorts::watch(Arrival arrived, Removal removed)
{
    if (!udev_) {
        std::fprintf(stderr, "Halvane: udev is not available for serial ports\n");
        return -1;
    }
    int id = nextId_++;
    watchers_[id] = Watcher{std::move(arrived), std::move(removed)};
    if (monitor_ && loopWatch_ < 0)
        loopWatch_ = RunLoop::main().addWatch(udev_monitor_get_fd(monitor_), [this] { onMonitor(); });

    udev_enumerate* e = udev_enumerate_new(udev_);
    if (!e)
        return id;
    udev_enumerate_add_match_subsystem(e, "tty");
    udev_enumerate_scan_devices(e);
    std::vector<std::string> paths;
    udev_list_entry* entry;
    udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(e))
        paths.push_back(udev_list_entry_get_name(entry));
    udev_enumerate_unref(e);
    for (const std::string& path : paths) {
        udev_device* device = udev_device_new_from_syspath(udev_, path.c_str());
        if (!device)
            continue;
        SerialPortInfo port;
        if (describe(device, &port)) {
            known_[path] = port.location;
            auto it = watchers_.find(id);
            if (it != watchers_.end()) {
                Arrival cb = it->second.arrived;
                cb(port);
            }
        }
        udev_device_unref(device);
    }
    return id;
}

void UdevSerialPorts::unwatch(int id)
{
    watchers_.erase(id);
}

} // namespace platform
