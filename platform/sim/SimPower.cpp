#include "sim/SimPower.h"

#include "sim/SimBus.h"

namespace platform {

void followSimPower(SimBus& bus, std::function<void()> onSleep, std::function<void()> onWake)
{
    // The bus checked the line: its second word is "sleep" or "wake".
    bus.setHandler("power", [onSleep, onWake](const std::vector<std::string>& words) {
        if (words[1] == "sleep")
            onSleep();
        else
            onWake();
    });
}

} // namespace platform
