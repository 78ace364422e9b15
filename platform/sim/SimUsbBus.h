// USB boards of the simulated bus: "add usb", "remove" and "in" lines.
// "add usb <location> <vendor> <product> [<pipes>]": a board with pipe 1
// interrupt in and pipe 2 bulk out, or with the pipes described, such as
// "bulk-in,bulk-out" (see SimUsbDevice::parsePipes).
#pragma once

#include "Watchers.h"

#include "UsbBus.h"

#include <map>
#include <memory>
#include <string>

namespace platform {

class SimBus;
class SimUsbDevice;

class SimUsbBus : public UsbBus {
public:
    // Takes the bus's USB lines, those held back included; bus must outlive this.
    explicit SimUsbBus(SimBus& bus);

    int watch(uint16_t vendor, uint16_t product, Arrival arrived, Removal removed) override;
    void unwatch(int id) override;

private:
    struct Watcher {
        uint16_t vendor;
        uint16_t product;
        Arrival arrived;
        Removal removed;
    };

    void add(const std::vector<std::string>& words);
    void remove(const std::vector<std::string>& words);
    void input(const std::vector<std::string>& words);
    void unplug(uint32_t location);
    void arrive(uint32_t location, uint16_t vendor, uint16_t product, const std::vector<UsbPipe>& pipes);

    SimBus& bus_;
    std::shared_ptr<SimUsbBus*> self_;   // lets the bus's handlers outlive us safely
    // Both on the main run loop's thread only.
    Watchers<Watcher> watchers_;
    std::vector<std::shared_ptr<SimUsbDevice>> devices_;   // in order of arrival
};

} // namespace platform
