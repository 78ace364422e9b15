/*
 * Reports USB and Bluetooth tty lines to its watchers as serial ports, each identified by a 32-bit
 * location. Devices come from the monitor's enumeration or its "add" events; describe() reads
 * their udev properties into a TtyLine and classifyTtyLine() decides whether it is a port. The
 * location of each accepted port is stored in known_ under its sysfs path, which is how a later
 * "remove" event finds the location to report.
 */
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
    // Bus 3 with devpath "1.4" gives 0x03000000, then port 1 at shift 20 and port 4 at shift 16:
    // 0x03140000. The shift runs from 20 down to 0, so six ports fit and deeper ones are left out.
    uint32_t location = uint32_t(std::strtoul(bus, nullptr, 10) & 0xFF) << 24;
    int shift = 20;
    for (const char* p = devpath; *p && shift >= 0;) {
        char* end = nullptr;
        unsigned long port = std::strtoul(p, &end, 10);
        // Text that is no number ends the walk; p would otherwise stay where it is.
        if (end == p)
            break;
        location |= uint32_t(port & 0x0F) << shift;
        shift -= 4;
        p = *end == '.' ? end + 1 : end;
    }
    return location;
}

} // namespace

UdevSerialPorts::UdevSerialPorts() : monitor_("tty")
{
}

UdevSerialPorts::~UdevSerialPorts() = default;

bool classifyTtyLine(const TtyLine& line, SerialPortInfo* port)
{
    const char* name = line.name.c_str();
    if (line.node.empty())
        return false;
    if (hasPrefix(name, "rfcomm")) {
        port->path = line.node;
        port->bluetooth = true;
        port->serialProfile = true;   // an rfcomm node is a bound serial port profile channel
        // Major 216, minor 1 gives 0x40000000 | 0xD8 << 16 | 1 = 0x40D80001.
        port->location = 0x40000000u | ((line.deviceMajor & 0x3FF) << 16) | (line.deviceMinor & 0xFFFF);
        return true;
    }
    if ((hasPrefix(name, "ttyUSB") || hasPrefix(name, "ttyACM")) && line.usbLocation != 0) {
        port->path = line.node;
        port->bluetooth = false;
        port->serialProfile = false;
        port->location = line.usbLocation;
        return true;
    }
    return false;
}

bool UdevSerialPorts::describe(udev_device* device, SerialPortInfo* port)
{
    const char* name = udev_device_get_sysname(device);
    const char* node = udev_device_get_devnode(device);
    if (!name || !node)
        return false;
    TtyLine line;
    line.name = name;
    line.node = node;
    const dev_t number = udev_device_get_devnum(device);
    line.deviceMajor = major(number);
    line.deviceMinor = minor(number);
    // The parent belongs to the child device in libudev, so it is not unreferenced here.
    if (udev_device* usb = udev_device_get_parent_with_subsystem_devtype(device, "usb", "usb_device"))
        line.usbLocation = usbLocation(usb);
    return classifyTtyLine(line, port);
}

void UdevSerialPorts::arrived(udev_device* device)
{
    SerialPortInfo port;
    if (!describe(device, &port))
        return;
    if (const char* syspath = udev_device_get_syspath(device))
        known_[syspath] = port.location;
    watchers_.forEach([&](Watcher& w) { w.arrived(port); });
}

void UdevSerialPorts::onEvent(const char* action, udev_device* device)
{
    if (std::strcmp(action, "add") == 0) {
        arrived(device);
    } else if (std::strcmp(action, "remove") == 0) {
        const char* syspath = udev_device_get_syspath(device);
        // A line that was not accepted as a port has no entry, so its removal is not reported.
        auto it = syspath ? known_.find(syspath) : known_.end();
        if (it != known_.end()) {
            // Copied out because the erase destroys the entry.
            uint32_t location = it->second;
            known_.erase(it);
            watchers_.forEach([&](Watcher& w) { w.removed(location, true); });
        }
    }
}

int UdevSerialPorts::watch(Arrival arrived, Removal removed)
{
    if (!monitor_.available()) {
        std::fprintf(stderr, "Halvane: udev is not available for serial ports\n");
        return -1;
    }
    int id = watchers_.add(Watcher{std::move(arrived), std::move(removed)});
    // Started before the enumeration, so that a line plugged in meanwhile is not missed; at worst
    // both report it.
    monitor_.start([this](const char* action, udev_device* device) { onEvent(action, device); });
    monitor_.enumerate([this, id](udev_device* device) {
        SerialPortInfo port;
        const char* path = udev_device_get_syspath(device);
        if (!path || !describe(device, &port))
            return;
        known_[path] = port.location;
        // Only the new watcher is told; earlier ones had their own enumeration.
        watchers_.forOne(id, [&](Watcher& w) { w.arrived(port); });
    });
    return id;
}

void UdevSerialPorts::unwatch(int id)
{
    // The monitor keeps running and known_ stays up to date for the other watchers.
    watchers_.remove(id);
}

} // namespace platform
