// The system's USB boards through libusb: hotplug callbacks for arrival and
// removal, one event thread per bus, interrupt and bulk transfers on the
// pipes of a device's first interface. libusb stays inside this directory.
#pragma once

#include "UsbBus.h"

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

struct libusb_context;

namespace platform {

class LibusbBus : public UsbBus {
public:
    LibusbBus();
    ~LibusbBus() override;

    // False when libusb could not start (no usbfs, for one); watch then fails.
    bool available() const { return context_ != nullptr; }

    int watch(uint16_t vendor, uint16_t product, Arrival arrived, Removal removed) override;
    void unwatch(int id) override;

    struct Watch;

private:
    void eventLoop();

    libusb_context* context_ = nullptr;
    std::atomic<bool> stopping_{false};
    std::atomic<bool> pollfdsChanged_{true};   // libusb added or removed a descriptor
    std::thread events_;
    std::mutex mutex_;   // guards watches_ and nextId_
    int nextId_ = 1;
    // Kept after unwatch: libusb may still hold the pointer in a callback.
    std::map<int, std::shared_ptr<Watch>> watches_;
};

} // namespace platform
