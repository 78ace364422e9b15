// The system's serial ports through udev: ttyS*, ttyUSB* and ttyACM* lines,
// rfcomm* as Bluetooth serial links. udev stays inside this directory.
#pragma once

#include "Watchers.h"

#include "SerialPorts.h"
#include "linux/UdevMonitor.h"

#include <map>
#include <string>

struct udev;
struct udev_monitor;
struct udev_device;

namespace platform {

class UdevSerialPorts : public SerialPorts {
public:
    UdevSerialPorts();
    ~UdevSerialPorts() override;

    int watch(Arrival arrived, Removal removed) override;
    void unwatch(int id) override;

private:
    struct Watcher {
        Arrival arrived;
        Removal removed;
    };
    bool describe(udev_device* device, SerialPortInfo* port);
    void arrived(udev_device* device);
    void onEvent(const char* action, udev_device* device);

    UdevMonitor monitor_;
    Watchers<Watcher> watchers_;
    // Removal events no longer reach the parents: locations by sysfs path.
    std::map<std::string, uint32_t> known_;
};

} // namespace platform
