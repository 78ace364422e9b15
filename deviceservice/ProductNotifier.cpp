/*
 * Keeps the boards of each notifier in a list and disposes of them by location when they go.
 * HardwareNotifier creates and initialises the notifiers, then hands the calling thread to the
 * main run loop. A removed board leaves a null slot, which counts and lookups skip; each
 * notifier's recursive mutex guards its list.
 */
#include "ProductNotifier.h"

#include "HIDProductNotifier.h"
#include "Log.h"
#include "NuvraDevice.h"
#include "RunLoop.h"
#include "SerialProductNotifier.h"
#include "USBProductNotifier.h"
#include "sim/SimBus.h"

ProductNotifier::~ProductNotifier()
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    for (NuvraDevice*& device : devices_) {
        NuvraDevice::Dispose(device);
        device = nullptr;
    }
}

void ProductNotifier::append(NuvraDevice* device)
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    devices_.push_back(device);
}

size_t ProductNotifier::deviceCount()
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    size_t n = 0;
    // Three boards appended and one removed leave three slots but a count of 2.
    for (NuvraDevice* device : devices_)
        n += device != nullptr;
    return n;
}

bool ProductNotifier::removeLocation(uint32_t location)
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    bool removed = false;
    // Iterates by reference so that the slot itself is cleared, and goes on after a match because
    // several boards may share a location.
    for (NuvraDevice*& device : devices_) {
        if (device && device->location() == location) {
            NuvraDevice::Dispose(device);
            device = nullptr;
            removed = true;
        }
    }
    return removed;
}

// The lock ends on return, so a caller must hold Lock() for as long as it uses the board, or a
// removal may delete it.
NuvraDevice* IOKitProductNotifier::findDeviceLocation(uint32_t location)
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    for (NuvraDevice* device : devices_)
        if (device && device->location() == location)
            return device;
    return nullptr;
}

bool IOKitProductNotifier::removeDevice(uint32_t location)
{
    hvlog(1, kLogDevice, "Device removed %x.\n", location);
    hvlog(1, kLogDevice, "Location %d\n", int(location));
    return removeLocation(location);
}

HardwareNotifier::~HardwareNotifier()
{
    for (ProductNotifier* notifier : notifiers_)
        delete notifier;
    notifiers_.clear();
}

void HardwareNotifier::arm()
{
    for (unsigned product = 1; product <= 6; ++product) {
        auto* notifier = new USBProductNotifier(kNuvraVendor, product);
        notifier->initialise();
        notifiers_.push_back(notifier);
    }
    auto* hid = new HIDProductNotifier;
    hid->initialise();
    notifiers_.push_back(hid);
    auto* serial = new SerialProductNotifier;
    serial->initialise();
    notifiers_.push_back(serial);
    // Comes last, so that every notifier is initialised before the bus is told.
    if (platform::SimBus* bus = platform::SimBus::instance())
        bus->sendReady();
}

int HardwareNotifier::run()
{
    arm();
    return platform::RunLoop::main().run();
}
