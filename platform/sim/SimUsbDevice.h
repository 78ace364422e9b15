// A USB board on the simulated bus. Its pipes are pipe 1 interrupt in and
// pipe 2 bulk out unless its "add usb" line describes others. Each "in" line
// is one read completion on an input pipe; writes to an output pipe become
// "out" lines. The first read of an input pipe after the interface is
// claimed, and after each abort of the pipe, is told to the bus as
// "reading <location> <pipe>" before it waits.
#pragma once

#include "UsbBus.h"

#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace platform {

class SimBus;

class SimUsbDevice : public UsbDevice {
public:
    static constexpr int kMaxPacketSize = 64;
    static constexpr size_t kMaxPipes = 30;   // a USB interface's endpoints besides control

    // Pipe 1 interrupt in, pipe 2 bulk out.
    static std::vector<UsbPipe> defaultPipes();
    // A pipe description: "<transfer>-<direction>" for each pipe in reference
    // order, separated by commas, transfer "bulk" or "interrupt", direction
    // "in" or "out" (the default is "interrupt-in,bulk-out"). False for
    // anything else; pipes (if given) then stays as it was.
    static bool parsePipes(const std::string& text, std::vector<UsbPipe>* pipes);

    SimUsbDevice(SimBus& bus, uint32_t location, uint16_t vendor, uint16_t product,
                 std::vector<UsbPipe> pipes = defaultPipes());

    uint32_t location() const override { return location_; }
    uint16_t vendorId() const override { return vendor_; }
    uint16_t productId() const override { return product_; }
    uint16_t releaseNumber() const override { return 0x0100; }
    const std::vector<UsbPipe>& pipes() const { return pipes_; }

    int open() override;
    int interfaceClass(int* interfaceClass, int* interfaceSubclass) override;
    int openInterface(std::vector<UsbPipe>* pipes) override;
    int readPipe(int ref, uint8_t* buffer, int capacity, int* transferred) override;
    // The bus's thread hands each "in" line to sink itself, unless lines
    // are still waiting from before the stream began.
    int streamPipe(int ref, int capacity, const ReadSink& sink) override;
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
    const UsbPipe* pipe(int ref) const;
    bool isInput(int ref) const;
    // Why a read that began at closes and aborts ends: kUsbOk while it may go on.
    int endOfRead(unsigned closes, unsigned aborts, unsigned abortCount) const;
    // bytes cut to capacity, with a word when some did not fit.
    void fit(std::vector<uint8_t>& bytes, int capacity, int ref) const;

    SimBus& bus_;
    const uint32_t location_;
    const uint16_t vendor_;
    const uint16_t product_;
    const std::vector<UsbPipe> pipes_;

    std::mutex mutex_;                  // guards the fields below
    std::condition_variable changed_;   // signalled on data, abort, close and removal
    bool present_ = true;
    bool open_ = false;
    bool claimed_ = false;
    bool wasClosed_ = false;
    unsigned closeCount_ = 0;           // a pending read ends when this or its pipe's abort count moves
    std::map<int, unsigned> abortCounts_;                         // by input pipe
    std::map<int, std::deque<std::vector<uint8_t>>> completions_;   // "in" lines not yet read, by input pipe
    struct Stream {
        const ReadSink* sink = nullptr;   // null once the stream ends
        int capacity = 0;
        bool busy = false;                // a line is in sink
    };
    std::map<int, Stream> streams_;       // by input pipe
    std::set<int> reading_;             // input pipes whose first read since claim or abort was told
};

} // namespace platform
