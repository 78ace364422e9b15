/*
 * Turns arrivals of one vendor and product on the USB bus into opened boards in the notifier's
 * list. initialise() registers a watch whose callbacks lead to addDevice() and removeDevice();
 * addDevice() opens the raw device, wraps it in a USBDevice and keeps the board only if that opens
 * too.
 */
#include "USBProductNotifier.h"

#include "Log.h"
#include "USBDevice.h"
#include "UsbBus.h"

USBProductNotifier::USBProductNotifier(uint32_t vendor, uint32_t product)
    : IOKitProductNotifier("IOUSB"), vendor_(vendor), product_(product)
{
}

USBProductNotifier::~USBProductNotifier()
{
    // The watch callbacks capture this, so the watch must end with the object; zero or less means
    // that none was registered.
    if (watch_ > 0)
        platform::UsbBus::instance().unwatch(watch_);
}

void USBProductNotifier::initialise()
{
    hvlog(1, kLogDevice, "Looking for devices matching vendor ID=0x%x and product ID=0x%x\n", vendor_, product_);
    watch_ = platform::UsbBus::instance().watch(
        uint16_t(vendor_), uint16_t(product_),
        [this](std::shared_ptr<platform::UsbDevice> device) { addDevice(std::move(device)); },
        [this](uint32_t location) { removeDevice(location); });
    if (watch_ <= 0)
        hvlog(2, kLogDevice, "ERR: Couldn't create a master IOKit Port(%08x)\n", unsigned(-watch_));
}

void USBProductNotifier::addDevice(std::shared_ptr<platform::UsbDevice> device)
{
    // Held until the board is appended or disposed of, so every early return must unlock first.
    Lock();
    hvlog(4, kLogDevice, "Raw device added %x.\n", device->location());
    if (device->vendorId() != vendor_ || device->productId() != product_) {
        hvlog(1, kLogDevice, "found unwanted device(vendor = %d, product = %d)\n", device->vendorId(),
              device->productId());
        Unlock();
        return;
    }
    int rc = device->open();
    if (rc != 0) {
        hvlog(1, kLogDevice, "unable to open device: %08x\n", unsigned(rc));
        Unlock();
        return;
    }
    auto* board = new USBDevice(device, device->location(), product_);
    if (board->open())
        append(board);
    else
        NuvraDevice::Dispose(board);
    Unlock();
}
