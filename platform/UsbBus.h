// USB devices by vendor and product: arrival and removal by location, the
// first interface's pipes, blocking pipe reads that an abort cancels, and pipe
// writes. Backends: the simulated board bus (HALVANE_SIM) and libusb.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace platform {

enum UsbResult : int {
    kUsbOk = 0,
    kUsbAborted = -1,   // the read was cancelled by abortPipe or close
    kUsbGone = -2,      // the device went away
    kUsbError = -3,     // any other failure
    kUsbStall = -4,
};

enum class UsbDirection { Out, In, None, Any };
enum class UsbTransfer { Control, Isoc, Bulk, Interrupt, Any };

struct UsbPipe {
    int ref;                 // pipe reference, 1..n
    UsbDirection direction;
    UsbTransfer transfer;
    int maxPacketSize;
};

class UsbDevice {
public:
    virtual ~UsbDevice() = default;
    virtual uint32_t location() const = 0;
    virtual uint16_t vendorId() const = 0;
    virtual uint16_t productId() const = 0;
    virtual uint16_t releaseNumber() const = 0;

    // Opens the device and selects its first configuration.
    virtual int open() = 0;
    // Class and subclass of the first interface, read before it is claimed.
    virtual int interfaceClass(int* interfaceClass, int* interfaceSubclass) = 0;
    // Claims the first interface and lists its pipes.
    virtual int openInterface(std::vector<UsbPipe>* pipes) = 0;
    // Blocks until data arrive on an input pipe; *transferred gets the byte count.
    virtual int readPipe(int ref, uint8_t* buffer, int capacity, int* transferred) = 0;
    // Reads an input pipe until a read fails or is cancelled and returns that
    // read's result (never kUsbOk). Each completed read of up to capacity
    // bytes goes to sink, one call at a time and in order, on whichever thread
    // the read completes on; no call is in progress once this returns. This
    // one calls sink on the caller's thread after each readPipe.
    using ReadSink = std::function<void(uint8_t* data, int length)>;
    virtual int streamPipe(int ref, int capacity, const ReadSink& sink);
    virtual int writePipe(int ref, const uint8_t* data, int length) = 0;
    // Cancels pending reads of the pipe (they return kUsbAborted).
    virtual int abortPipe(int ref) = 0;
    virtual int clearPipeStall(int ref) = 0;
    // Asks the device to re-enumerate: it leaves and arrives again through the
    // watch, later, on the main run loop's thread.
    virtual int reenumerate() = 0;
    // Releases the interface and the device; pending reads return kUsbAborted.
    virtual void close() = 0;
};

class UsbBus {
public:
    using Arrival = std::function<void(std::shared_ptr<UsbDevice>)>;
    using Removal = std::function<void(uint32_t location)>;

    virtual ~UsbBus() = default;
    // The simulated bus when HALVANE_SIM is set, else the system's USB.
    static UsbBus& instance();

    // Reports devices of vendor/product: those present now, before returning,
    // and later arrivals and removals, on the main run loop's thread.
    // Returns a watch id (> 0), or -1 when the backend cannot watch.
    virtual int watch(uint16_t vendor, uint16_t product, Arrival arrived, Removal removed) = 0;
    virtual void unwatch(int id) = 0;
};

} // namespace platform
