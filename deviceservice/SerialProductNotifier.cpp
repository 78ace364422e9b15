/*
 * Turns serial ports reported by the platform into SerialDevice objects on the notifier's list and
 * disposes of them when ports go. A new board is listed first, and its own monitor thread opens
 * the port later, so the callback does not wait for identification.
 */
#include "SerialProductNotifier.h"

#include "Log.h"
#include "SerialDevice.h"
#include "SerialPorts.h"

SerialProductNotifier::SerialProductNotifier() : IOKitProductNotifier("IOService") {}

SerialProductNotifier::~SerialProductNotifier()
{
    if (watch_ > 0)
        platform::SerialPorts::instance().unwatch(watch_);
}

void SerialProductNotifier::initialise()
{
    watch_ = platform::SerialPorts::instance().watch(
        [this](const platform::SerialPortInfo& port) { addDevice(port); },
        [this](uint32_t location, bool known) { removePort(location, known); });
    // Zero or less means that no watch exists; the negated value is logged as the error code.
    if (watch_ <= 0)
        hvlog(2, kLogDevice, "ERR: Couldn't create a master IOKit Port(%08x)\n", unsigned(-watch_));
}

void SerialProductNotifier::addDevice(const platform::SerialPortInfo& port)
{
    Lock();
    hvlogRaw(1, kLogDevice, "Detected serial device\n");
    if (port.path.empty()) {
        Unlock();
        return;
    }
    if (findDeviceLocation(port.location)) {
        hvlogRaw(1, kLogDevice, "location id %d already in list.\n", int(port.location));
        Unlock();
        return;
    }
    hvlogRaw(1, kLogDevice, "Added serial device with usb location id %d\n", int(port.location));
    // A Bluetooth port must offer the serial profile or have "-COM" in its path; other ports are
    // accepted as they are.
    if (!port.bluetooth || port.serialProfile || port.path.find("-COM") != std::string::npos) {
        auto* board = new SerialDevice(port.path, port.location, port.bluetooth);
        append(board);
        board->MonitorSerialDeviceArrival();
    }
    Unlock();
}

void SerialProductNotifier::removePort(uint32_t location, bool known)
{
    if (known) {
        removeDevice(location);
        return;
    }
    Lock();
    hvlog(1, kLogDevice, "Location unknown %p\n", static_cast<void*>(this));
    // Slots are set to null, not erased, so the loop over the list stays valid.
    for (NuvraDevice*& device : devices_) {
        if (dynamic_cast<SerialDevice*>(device)) {
            NuvraDevice::Dispose(device);
            device = nullptr;
        }
    }
    Unlock();
}
