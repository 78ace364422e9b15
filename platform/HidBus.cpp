/*
 * Chooses the process's one HID bus at first use: hidraw, or the simulated bus when HALVANE_SIM is
 * set.
 */
#include "HidBus.h"

#include "linux/HidrawBus.h"
#include "sim/SimBus.h"
#include "sim/SimHidBus.h"

#include <cstdlib>

namespace platform {

namespace {

class UnavailableHidBus : public HidBus {
public:
    int watch(Arrival, Removal) override { return -1; }
    void unwatch(int) override {}
};

HidBus* makeBus()
{
    const char* sim = std::getenv("HALVANE_SIM");
    if (sim && *sim) {
        if (SimBus* link = SimBus::instance())
            return new SimHidBus(*link);
        // No fallback to hidraw: without the simulated link, watch() fails instead of reporting
        // the machine's real devices.
        return new UnavailableHidBus;
    }
    return new HidrawBus;
}

} // namespace

HidBus& HidBus::instance()
{
    // Never destroyed: device reader threads may still run at exit.
    static HidBus* bus = makeBus();
    return *bus;
}

} // namespace platform
