#include "linux/SystemUsbBus.h"

#include "linux/LibusbBus.h"

namespace platform {

std::unique_ptr<UsbBus> makeSystemUsbBus()
{
    // Returned even when libusb could not start: its watches then fail with a reason in the log.
    return std::make_unique<LibusbBus>();
}

} // namespace platform
