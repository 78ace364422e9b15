// A USB board on the simulated bus: pipe 1 interrupt in, pipe 2 bulk out.
// Each "in" line is one read completion; writes become "out" lines.
#pragma once

#include "UsbBus.h"

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

namespace platform {

class SimBus;

class SimUsbDevice : public UsbDevice {
public:
    static constexpr int kInPipe = 1;
    static constexpr int kOutPipe = 2;
    static constexpr int kMaxPacketSize = 64;

    SimUsbDevice(SimBus& bus, uint32_t location, uint16_t vendor, uint16_t product);

    uint32_t location() const override { return location_; }
    uint16_t vendorId() const override { return vendor_; }
    uint16_t productId() const override { return product_; }
    uint16_t releaseNumber() const override { return 0x0100; }

    int open() override;
    int interfaceClass(int* interfaceClass, int* interfaceSubclass) override;
    int openInterface(std::vector<UsbPipe>* pipes) override;
    int readPipe(int ref, uint8_t* buffer, int capacity, int* transferred) override;
    int writePipe(int ref, const uint8_t* data, int length) override;
    int abortPipe(int ref) override;
    int clearPipeStall(int ref) override;
    void close() override;
    int reenumerate() override;

    // Set by the bus: makes the device leave and arrive again.
    std::function<void(uint32_t location)> onReenumerate;

    // Bus side: one read completion on pipe ref, and the board's removal.
    void complete(int ref, std::vector<uint8_t> bytes);
    void unplug();

private:
    SimBus& bus_;
    const uint32_t location_;
    const uint16_t vendor_;
    const uint16_t product_;

    std::mutex mutex_;                  // guards the fields below
    std::condition_variable changed_;   // signalled on data, abort, close and removal
    bool present_ = true;
    bool open_ = false;
    bool claimed_ = false;
    bool wasClosed_ = false;
    unsigned closeCount_ = 0;           // a pending read ends when this or abortCount_ moves
    unsigned abortCount_ = 0;
    std::deque<std::vector<uint8_t>> completions_;   // "in" lines not yet read
};

} // namespace platform
