#include "UsbBus.h"

#include "linux/SystemUsbBus.h"
#include "sim/SimBus.h"
#include "sim/SimUsbBus.h"

#include <cstdlib>
#include <vector>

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

int UsbDevice::streamPipe(int ref, int capacity, const ReadSink& sink)
{
    std::vector<uint8_t> buffer(size_t(capacity > 0 ? capacity : 0));
    for (;;) {
        int got = 0;
        const int rc = readPipe(ref, buffer.data(), capacity, &got);
        if (rc != kUsbOk)
            return rc;
        if (got > 0)
            sink(buffer.data(), got);
    }
}

UsbBus& UsbBus::instance()
{
    // Never destroyed: reader threads may still be blocked in a device at exit.
    static UsbBus* bus = makeBus();
    return *bus;
}

} // namespace platform
