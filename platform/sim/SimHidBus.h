// HID boards of the simulated bus: "add hid", "remove" and "in" lines; output
// and feature reports become "out" and "feature" lines.
#pragma once

#include "Watchers.h"

#include "HidBus.h"

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace platform {

// Declares a HID board that exists only as lines on a SimBus, and the bus object that creates such
// boards and tells watchers of them. Lines enter through the private handlers of SimHidBus and
// reach a board by input() or unplug(), while clients use the HidDevice interface.
class SimBus;

class SimHidDevice : public HidDevice {
public:
    SimHidDevice(SimBus& bus, uint32_t location, uint16_t vendor, uint16_t product, uint16_t page, uint16_t usage,
                 std::vector<uint8_t> descriptor);

    uint32_t location() const override { return location_; }
    uint16_t vendorId() const override { return vendor_; }
    uint16_t productId() const override { return product_; }
    uint16_t primaryUsagePage() const override { return page_; }
    uint16_t primaryUsage() const override { return usage_; }
    const std::vector<uint8_t>& reportDescriptor() const override { return descriptor_; }
    int open(InputHandler handler) override;
    void close() override;
    int sendFeatureReport(const uint8_t* report, int length) override;
    int sendOutputReport(const uint8_t* report, int length) override;

    // Bus side, on the main run loop's thread.
    void input(const std::vector<uint8_t>& report);
    void unplug();

private:
    // A reference, so the SimBus must outlive each device, including those that clients keep after
    // removal.
    SimBus& bus_;
    // The identity fields are const, so their getters need no lock.
    const uint32_t location_;
    const uint16_t vendor_, product_, page_, usage_;
    const std::vector<uint8_t> descriptor_;
    std::mutex mutex_;   // guards the fields below
    bool present_ = true;
    InputHandler handler_;
};

class SimHidBus : public HidBus {
public:
    explicit SimHidBus(SimBus& bus);

    int watch(Arrival arrived, Removal removed) override;
    void unwatch(int id) override;

private:
    struct Watcher {
        Arrival arrived;
        Removal removed;
    };
    void add(const std::vector<std::string>& words);
    void remove(const std::vector<std::string>& words);
    void input(const std::vector<std::string>& words);
    void unplug(uint32_t location);

    SimBus& bus_;
    // Sole lasting owner of the pointer; its end is what silences the handlers left in bus_.
    std::shared_ptr<SimHidBus*> self_;
    Watchers<Watcher> watchers_;
    // Boards now plugged in, at most one for each location.
    std::vector<std::shared_ptr<SimHidDevice>> devices_;
};

} // namespace platform
