// A USB device of the guest's own: a configfs gadget on the dummy host and
// device controller (dummy_hcd), which the guest's kernel enumerates as it
// would a device at a USB port. Binding it to a controller plugs it in,
// unbinding unplugs it. Needs root and a kernel with configfs USB gadgets.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace guestplayers {

class UsbGadget {
public:
    // Loads the gadget framework and dummy_hcd with that many controllers
    // (a gadget each), once per boot; false when the kernel has none.
    static bool loadControllers(int count = 8);

    UsbGadget(std::string name, uint16_t vendor, uint16_t product, std::string serial = "0001");
    ~UsbGadget();
    UsbGadget(const UsbGadget&) = delete;
    UsbGadget& operator=(const UsbGadget&) = delete;

    // Makes the gadget's folder with its descriptors and one configuration.
    bool create();
    // Adds a function instance ("ffs", "acm", "hid" ...) to the configuration;
    // its configfs folder, or "" on failure.
    std::string addFunction(const std::string& kind, const std::string& instance);

    // Binds the gadget to a free controller (the one it had before, when it
    // is free): the host side sees the device arrive.
    bool plug();
    bool unplug();
    bool plugged() const { return !udc_.empty(); }
    // The controller while plugged, else the last one.
    const std::string& controller() const { return lastUdc_; }
    const std::string& error() const { return error_; }
    const std::string& path() const { return path_; }

private:
    bool fail(const std::string& what);

    std::string name_, path_, serial_;
    uint16_t vendor_, product_;
    std::vector<std::string> functions_;   // "kind.instance"
    std::string udc_, lastUdc_, error_;
    bool created_ = false;
};

// Writes text to a sysfs or configfs attribute; false with errno set.
bool writeAttribute(const std::string& path, const std::string& text);
std::string readAttribute(const std::string& path);
// Runs modprobe with the arguments; its exit status is 0.
bool modprobe(const std::vector<std::string>& arguments);

} // namespace guestplayers
