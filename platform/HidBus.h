// HID devices: arrival and removal, the report descriptor, input reports
// delivered on the main run loop, and output and feature reports. Backends:
// the simulated board bus (HALVANE_SIM) and hidraw through hidapi and udev.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace platform {

class HidDevice {
public:
    // One input report as the device sent it: the report ID first when the
    // device numbers its reports.
    using InputHandler = std::function<void(const uint8_t* report, int length)>;

    virtual ~HidDevice() = default;
    virtual uint32_t location() const = 0;
    virtual uint16_t vendorId() const = 0;
    virtual uint16_t productId() const = 0;
    // The usage pair the system reports for the device (its first top-level collection).
    virtual uint16_t primaryUsagePage() const = 0;
    virtual uint16_t primaryUsage() const = 0;
    virtual const std::vector<uint8_t>& reportDescriptor() const = 0;

    // Input reports reach handler on the main run loop's thread until close().
    // 0, or a negative error.
    virtual int open(InputHandler handler) = 0;
    virtual void close() = 0;
    // report[0] is the report ID. Bytes sent, or a negative error.
    virtual int sendFeatureReport(const uint8_t* report, int length) = 0;
    virtual int sendOutputReport(const uint8_t* report, int length) = 0;
};

class HidBus {
public:
    using Arrival = std::function<void(std::shared_ptr<HidDevice>)>;
    using Removal = std::function<void(std::shared_ptr<HidDevice>)>;

    virtual ~HidBus() = default;
    static HidBus& instance();

    // Reports the devices present now, before returning, then arrivals and
    // removals, on the main run loop's thread. A watch id (> 0), or -1.
    virtual int watch(Arrival arrived, Removal removed) = 0;
    virtual void unwatch(int id) = 0;
};

} // namespace platform
