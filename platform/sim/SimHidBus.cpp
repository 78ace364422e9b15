/*
 * Keeps a list of simulated HID boards in step with the lines of a SimBus. The constructor
 * registers a handler for each of three keys; an added board becomes a SimHidDevice that is
 * announced to the watchers, input lines go to the device at their location, and a removal takes
 * the device off the list before the watchers hear of it. Reports travel the other way, from the
 * device straight to the bus. Devices are shared, so a client may still hold one after its
 * removal; its sends then return -1.
 */
#include "sim/SimHidBus.h"

#include "sim/SimBus.h"
#include "sim/SimHex.h"

#include <cstdio>

namespace platform {

namespace {

uint32_t number(const std::string& word)
{
    uint32_t value = 0;
    SimBus::parseNumber(word, &value);   // the bus passes well-formed lines only
    return value;
}

} // namespace

SimHidDevice::SimHidDevice(SimBus& bus, uint32_t location, uint16_t vendor, uint16_t product, uint16_t page,
                           uint16_t usage, std::vector<uint8_t> descriptor)
    : bus_(bus), location_(location), vendor_(vendor), product_(product), page_(page), usage_(usage),
      descriptor_(std::move(descriptor))
{
}

int SimHidDevice::open(InputHandler handler)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (!present_)
        return -1;
    // A second open replaces the earlier handler.
    handler_ = std::move(handler);
    return 0;
}

void SimHidDevice::close()
{
    std::lock_guard<std::mutex> lock(mutex_);
    handler_ = nullptr;
}

int SimHidDevice::sendFeatureReport(const uint8_t* report, int length)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!present_)
            return -1;
    }
    // Sent after mutex_ is released, so that a slow socket does not hold up input() or unplug().
    return bus_.sendFeature(location_, report, length) ? length : -1;
}

int SimHidDevice::sendOutputReport(const uint8_t* report, int length)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!present_)
            return -1;
    }
    return bus_.sendOut(location_, report, length) ? length : -1;
}

void SimHidDevice::input(const std::vector<uint8_t>& report)
{
    // Called from a copy outside the lock, so that the handler may call close() or send a report
    // without deadlocking on mutex_.
    InputHandler handler;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        handler = handler_;
    }
    if (handler && !report.empty())
        handler(report.data(), int(report.size()));
}

void SimHidDevice::unplug()
{
    std::lock_guard<std::mutex> lock(mutex_);
    present_ = false;
}

SimHidBus::SimHidBus(SimBus& bus) : bus_(bus), self_(std::make_shared<SimHidBus*>(this))
{
    using Member = void (SimHidBus::*)(const std::vector<std::string>&);
    // SimBus has no way to take a handler back, so each one holds a weak pointer and does nothing
    // once this object is gone.
    auto route = [self = std::weak_ptr<SimHidBus*>(self_)](Member member) {
        return [self, member](const std::vector<std::string>& words) {
            if (auto alive = self.lock())
                ((*alive)->*member)(words);
        };
    };
    // setHandler() may replay stored lines at once, inside this constructor. "add hid" comes first
    // so that the boards exist when stored "remove" and "in" lines follow.
    bus_.setHandler("add hid", route(&SimHidBus::add));
    bus_.setHandler("remove", route(&SimHidBus::remove));
    bus_.setHandler("in", route(&SimHidBus::input));
}

int SimHidBus::watch(Arrival arrived, Removal removed)
{
    int id = watchers_.add(Watcher{std::move(arrived), std::move(removed)});
    // A new watcher is told of the boards already present. The list is copied because a callback
    // may lead to a change of devices_.
    std::vector<std::shared_ptr<SimHidDevice>> present = devices_;
    for (const auto& device : present)
        watchers_.forOne(id, [&](Watcher& w) { w.arrived(device); });
    return id;
}

void SimHidBus::unwatch(int id)
{
    watchers_.remove(id);
}

// The words are "add", "hid", location, vendor, product, usage page, usage and descriptor, so the
// location is words[2] and the descriptor words[7].
void SimHidBus::add(const std::vector<std::string>& words)
{
    uint32_t location = number(words[2]);
    for (const auto& device : devices_) {
        if (device->location() == location) {
            std::fprintf(stderr, "Halvane: simulated HID board %x added again; the earlier one is removed\n",
                         location);
            // Locations stay unique in devices_, and watchers see the old board leave before the
            // new one arrives. The break matters, as the erase ends this iteration.
            unplug(location);
            break;
        }
    }
    std::vector<uint8_t> descriptor;
    parseHexBytes(words[7], &descriptor);
    auto device = std::make_shared<SimHidDevice>(bus_, location, uint16_t(number(words[3])),
                                                 uint16_t(number(words[4])), uint16_t(number(words[5])),
                                                 uint16_t(number(words[6])), std::move(descriptor));
    devices_.push_back(device);
    watchers_.forEach([&](Watcher& w) { w.arrived(device); });
}

void SimHidBus::remove(const std::vector<std::string>& words)
{
    unplug(number(words[1]));
}

void SimHidBus::unplug(uint32_t location)
{
    for (auto it = devices_.begin(); it != devices_.end(); ++it) {
        if ((*it)->location() != location)
            continue;
        // This reference keeps the device alive past the erase. It is off the list and refuses
        // sends by the time the watchers are called.
        std::shared_ptr<SimHidDevice> device = *it;
        devices_.erase(it);
        device->unplug();
        watchers_.forEach([&](Watcher& w) { w.removed(device); });
        return;
    }
}

void SimHidBus::input(const std::vector<std::string>& words)
{
    uint32_t location = number(words[1]);
    if (number(words[2]) != 0)
        return;   // HID boards have input pipe 0 only
    for (const auto& device : devices_) {
        if (device->location() == location) {
            std::vector<uint8_t> report;
            parseHexBytes(words[3], &report);
            device->input(report);
            return;
        }
    }
}

} // namespace platform
