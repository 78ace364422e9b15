#include "sim/SimUsbDevice.h"

#include "sim/SimBus.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace platform {

SimUsbDevice::SimUsbDevice(SimBus& bus, uint32_t location, uint16_t vendor, uint16_t product)
    : bus_(bus), location_(location), vendor_(vendor), product_(product)
{
}

int SimUsbDevice::open()
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (!present_)
        return kUsbGone;
    open_ = true;
    return kUsbOk;
}

// The boards' interface is vendor-specific.
int SimUsbDevice::interfaceClass(int* interfaceClass, int* interfaceSubclass)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (!present_)
        return kUsbGone;
    *interfaceClass = 0xFF;
    *interfaceSubclass = 0;
    return kUsbOk;
}

int SimUsbDevice::openInterface(std::vector<UsbPipe>* pipes)
{
    if (!pipes)
        return kUsbError;
    std::lock_guard<std::mutex> lock(mutex_);
    if (!present_)
        return kUsbGone;
    if (!open_)
        return kUsbError;
    claimed_ = true;
    wasClosed_ = false;
    *pipes = {
        {kInPipe, UsbDirection::In, UsbTransfer::Interrupt, kMaxPacketSize},
        {kOutPipe, UsbDirection::Out, UsbTransfer::Bulk, kMaxPacketSize},
    };
    return kUsbOk;
}

int SimUsbDevice::readPipe(int ref, uint8_t* buffer, int capacity, int* transferred)
{
    if (transferred)
        *transferred = 0;
    if (ref != kInPipe || capacity < 0 || (!buffer && capacity > 0))
        return kUsbError;

    std::unique_lock<std::mutex> lock(mutex_);
    if (!claimed_)
        return wasClosed_ ? kUsbAborted : (present_ ? kUsbError : kUsbGone);
    const unsigned closes = closeCount_;
    const unsigned aborts = abortCount_;
    changed_.wait(lock, [&] {
        return closeCount_ != closes || abortCount_ != aborts || !present_ || !completions_.empty();
    });
    if (closeCount_ != closes || abortCount_ != aborts)
        return kUsbAborted;
    if (!present_)
        return kUsbGone;
    std::vector<uint8_t> bytes = std::move(completions_.front());
    completions_.pop_front();
    lock.unlock();

    size_t n = std::min(bytes.size(), size_t(capacity));
    if (n > 0)
        std::memcpy(buffer, bytes.data(), n);
    if (transferred)
        *transferred = int(n);
    if (bytes.size() > n)
        std::fprintf(stderr, "Halvane: simulated USB %x pipe %d: %zu bytes do not fit a %d-byte read; %zu dropped\n",
                     location_, ref, bytes.size(), capacity, bytes.size() - n);
    return kUsbOk;
}

int SimUsbDevice::writePipe(int ref, const uint8_t* data, int length)
{
    if (ref != kOutPipe || length < 0 || (!data && length > 0))
        return kUsbError;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!present_)
            return kUsbGone;
        if (!claimed_)
            return kUsbError;
    }
    return bus_.sendOut(location_, data, length) ? kUsbOk : kUsbError;
}

int SimUsbDevice::abortPipe(int ref)
{
    if (ref != kInPipe && ref != kOutPipe)
        return kUsbError;
    std::lock_guard<std::mutex> lock(mutex_);
    // Writes complete at once, so only reads have anything to cancel.
    if (ref == kInPipe) {
        ++abortCount_;
        changed_.notify_all();
    }
    return present_ ? kUsbOk : kUsbGone;
}

int SimUsbDevice::clearPipeStall(int ref)
{
    if (ref != kInPipe && ref != kOutPipe)
        return kUsbError;
    std::lock_guard<std::mutex> lock(mutex_);
    return present_ ? kUsbOk : kUsbGone;
}

void SimUsbDevice::close()
{
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = false;
    claimed_ = false;
    wasClosed_ = true;
    ++closeCount_;
    changed_.notify_all();
}

void SimUsbDevice::complete(int ref, std::vector<uint8_t> bytes)
{
    if (ref != kInPipe) {
        std::fprintf(stderr, "Halvane: simulated USB %x has no input pipe %d; line dropped\n", location_, ref);
        return;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    if (!present_)
        return;
    completions_.push_back(std::move(bytes));
    changed_.notify_all();
}

void SimUsbDevice::unplug()
{
    std::lock_guard<std::mutex> lock(mutex_);
    present_ = false;
    completions_.clear();
    changed_.notify_all();
}

int SimUsbDevice::reenumerate()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!present_)
            return kUsbGone;
    }
    if (!onReenumerate)
        return kUsbError;
    onReenumerate(location_);
    return kUsbOk;
}

} // namespace platform
