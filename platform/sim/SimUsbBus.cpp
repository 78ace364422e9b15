/*
 * Keeps the USB boards present on the simulated bus and matches them to watchers by vendor and
 * product. Bus lines arrive through handlers set in the constructor: "add usb" builds a
 * SimUsbDevice and announces it, "remove" takes it out, and "in" passes its bytes to the board at
 * that location. A location identifies at most one board. A board that asks to re-enumerate is
 * unplugged and built anew from the same values, in a task posted to the main run loop.
 */
#include "sim/SimUsbBus.h"

#include "sim/SimBus.h"
#include "sim/SimHex.h"
#include "sim/SimUsbDevice.h"
#include "RunLoop.h"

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

SimUsbBus::SimUsbBus(SimBus& bus) : bus_(bus), self_(std::make_shared<SimUsbBus*>(this))
{
    using Member = void (SimUsbBus::*)(const std::vector<std::string>&);
    // Binds a member function to a weak pointer, so that one lambda serves the three handlers and
    // none of them calls into a destroyed SimUsbBus.
    auto route = [self = std::weak_ptr<SimUsbBus*>(self_)](Member member) {
        return [self, member](const std::vector<std::string>& words) {
            if (auto alive = self.lock())
                ((*alive)->*member)(words);
        };
    };
    bus_.setHandler("add usb", route(&SimUsbBus::add));
    bus_.setHandler("remove", route(&SimUsbBus::remove));
    bus_.setHandler("in", route(&SimUsbBus::input));
}

int SimUsbBus::watch(uint16_t vendor, uint16_t product, Arrival arrived, Removal removed)
{
    int id = watchers_.add(Watcher{vendor, product, std::move(arrived), std::move(removed)});
    // A copy: an arrival may add or remove watchers and devices.
    std::vector<std::shared_ptr<SimUsbDevice>> present = devices_;
    for (const auto& device : present)
        if (device->vendorId() == vendor && device->productId() == product)
            watchers_.forOne(id, [&](Watcher& w) { w.arrived(device); });
    return id;
}

void SimUsbBus::unwatch(int id)
{
    watchers_.remove(id);
}

namespace {

bool matches(const SimUsbDevice& device, uint16_t vendor, uint16_t product)
{
    return device.vendorId() == vendor && device.productId() == product;
}

} // namespace

void SimUsbBus::add(const std::vector<std::string>& words)
{
    uint32_t location = number(words[2]);
    for (const auto& device : devices_) {
        if (device->location() == location) {
            // One location holds one board: a second "add" means the first has gone.
            std::fprintf(stderr, "Halvane: simulated USB board %x added again; the earlier one is removed\n",
                         location);
            // unplug() erases from devices_, which invalidates this loop's iterators, so the break
            // must follow at once.
            unplug(location);
            break;
        }
    }
    std::vector<UsbPipe> pipes = SimUsbDevice::defaultPipes();
    // A sixth word is the optional pipe list; with five words the default pipes stand.
    if (words.size() > 5)
        SimUsbDevice::parsePipes(words[5], &pipes);   // checked by the bus
    arrive(location, uint16_t(number(words[3])), uint16_t(number(words[4])), pipes);
}

void SimUsbBus::arrive(uint32_t location, uint16_t vendor, uint16_t product, const std::vector<UsbPipe>& pipes)
{
    auto device = std::make_shared<SimUsbDevice>(bus_, location, vendor, product, pipes);
    // Later, on the loop: the board asking for it is still running its own code.
    device->onReenumerate = [self = std::weak_ptr<SimUsbBus*>(self_), vendor, product, pipes](uint32_t at) {
        // The values are captured by copy, since the old device may be gone when the task runs.
        // arrive() makes a new object; the old one, for whoever still holds it, stays absent.
        RunLoop::main().post([self, at, vendor, product, pipes] {
            if (auto alive = self.lock()) {
                (*alive)->unplug(at);
                (*alive)->arrive(at, vendor, product, pipes);
            }
        });
    };
    devices_.push_back(device);
    watchers_.forEach([&](Watcher& w) { w.arrived(device); },
                      [&](const Watcher& w) { return matches(*device, w.vendor, w.product); });
}

void SimUsbBus::remove(const std::vector<std::string>& words)
{
    unplug(number(words[1]));
}

void SimUsbBus::unplug(uint32_t location)
{
    for (auto it = devices_.begin(); it != devices_.end(); ++it) {
        if ((*it)->location() != location)
            continue;
        // Holds the board past the erase, as the filter below still reads its ids. It leaves the
        // list and wakes its pending reads before the watchers hear of the removal.
        std::shared_ptr<SimUsbDevice> device = *it;
        devices_.erase(it);
        device->unplug();
        watchers_.forEach([&](Watcher& w) { w.removed(location); },
                          [&](const Watcher& w) { return matches(*device, w.vendor, w.product); });
        return;
    }
}

void SimUsbBus::input(const std::vector<std::string>& words)
{
    uint32_t location = number(words[1]);
    // A line for a location with no board is dropped without a word.
    for (const auto& device : devices_) {
        if (device->location() == location) {
            std::vector<uint8_t> bytes;
            parseHexBytes(words[3], &bytes);
            device->complete(int(number(words[2])), std::move(bytes));
            return;
        }
    }
}

} // namespace platform
