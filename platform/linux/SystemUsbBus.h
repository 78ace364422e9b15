// The system's USB devices, used when the simulated bus is not.
#pragma once

#include "UsbBus.h"

#include <memory>

namespace platform {

// Null when this build has no system USB backend.
std::unique_ptr<UsbBus> makeSystemUsbBus();

} // namespace platform
