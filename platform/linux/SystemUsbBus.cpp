#include "linux/SystemUsbBus.h"

namespace platform {

// The seam for the libusb backend (linux/LibusbBus.cpp); without it the
// service sees no system USB boards.
std::unique_ptr<UsbBus> makeSystemUsbBus()
{
    return nullptr;
}

} // namespace platform
