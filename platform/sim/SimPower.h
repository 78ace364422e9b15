// "power sleep" and "power wake" lines of the simulated bus.
#pragma once

#include <functional>

namespace platform {

class SimBus;

// Calls onSleep or onWake, on the main run loop's thread, for each such line.
void followSimPower(SimBus& bus, std::function<void()> onSleep, std::function<void()> onWake);

} // namespace platform
