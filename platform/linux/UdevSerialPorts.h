// The system's serial ports through udev: ttyUSB* and ttyACM* lines of USB
// serial adapters, rfcomm* as Bluetooth serial links. udev stays inside this
// directory.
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

// One tty line as udev describes it.
struct TtyLine {
    std::string name;           // the kernel's name, such as ttyUSB0
    std::string node;           // its device node
    uint32_t usbLocation = 0;   // of the USB device above it; 0 without one
    unsigned deviceMajor = 0, deviceMinor = 0;
};

// Whether a line may have a board behind it, and as which port: ttyUSB* and
// ttyACM* below a USB device are serial ports at its USB location, rfcomm*
// are Bluetooth links located by their device number. Any other line (the
// machine's own UARTs, consoles, adapters without a USB location) is false:
// nothing is ever written to it.
bool classifyTtyLine(const TtyLine& line, SerialPortInfo* port);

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
