#include "UsbBus.h"

#include "linux/SystemUsbBus.h"
#include "sim/SimBus.h"
#include "sim/SimUsbBus.h"

#include <cstdlib>

namespace platform {

namespace {

class UnavailableUsbBus : public UsbBus {
public:
    int watch(uint16_t, uint16_t, Arrival, Removal) override { return -1; }
    void unwatch(int) override {}
};

UsbBus* makeBus()
{
    const char* sim = std::getenv("HALVANE_SIM");
    if (sim && *sim) {
        // A simulated run never falls back to the machine's own boards.
        if (SimBus* link = SimBus::instance())
            return new SimUsbBus(*link);
        return new UnavailableUsbBus;
    }
    if (std::unique_ptr<UsbBus> system = makeSystemUsbBus())
        return system.release();
    return new UnavailableUsbBus;
}

} // namespace

UsbBus& UsbBus::instance()
{
    // Never destroyed: reader threads may still be blocked in a device at exit.
    static UsbBus* bus = makeBus();
    return *bus;
}

} // namespace platform
