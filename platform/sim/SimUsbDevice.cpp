/*
 * Simulates one USB board: "in" lines become read completions and writes become bus lines. open()
 * must come before openInterface(), which claims the pipes; reads and writes are refused until
 * then. complete(), called from the bus side, queues bytes by pipe or hands them straight to a
 * running stream, while readPipe() and streamPipe() block on changed_ for data, an abort, a close
 * or removal. mutex_ guards the shared state and is let go around calls to the bus and the sink,
 * so state may change during them.
 */
#include "sim/SimUsbDevice.h"

#include "sim/SimBus.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace platform {

std::vector<UsbPipe> SimUsbDevice::defaultPipes()
{
    return {
        {1, UsbDirection::In, UsbTransfer::Interrupt, kMaxPacketSize},
        {2, UsbDirection::Out, UsbTransfer::Bulk, kMaxPacketSize},
    };
}

bool SimUsbDevice::parsePipes(const std::string& text, std::vector<UsbPipe>* pipes)
{
    std::vector<UsbPipe> parsed;
    size_t start = 0;
    for (;;) {
        const size_t comma = text.find(',', start);
        const std::string item = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        const size_t dash = item.find('-');
        // An empty item has no dash, so "" and "bulk-in," are refused; so is a 31st item, as
        // parsed then holds kMaxPipes, 30.
        if (dash == std::string::npos || parsed.size() == kMaxPipes)
            return false;
        const std::string transfer = item.substr(0, dash), direction = item.substr(dash + 1);
        // References count from 1 in text order: "bulk-in,bulk-out" gives pipe 1 in and pipe 2
        // out.
        UsbPipe p{int(parsed.size()) + 1, UsbDirection::In, UsbTransfer::Bulk, kMaxPacketSize};
        if (transfer == "interrupt")
            p.transfer = UsbTransfer::Interrupt;
        else if (transfer != "bulk")
            return false;
        if (direction == "out")
            p.direction = UsbDirection::Out;
        else if (direction != "in")
            return false;
        parsed.push_back(p);
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
    if (pipes)
        *pipes = std::move(parsed);
    return true;
}

SimUsbDevice::SimUsbDevice(SimBus& bus, uint32_t location, uint16_t vendor, uint16_t product,
                           std::vector<UsbPipe> pipes)
    : bus_(bus), location_(location), vendor_(vendor), product_(product), pipes_(std::move(pipes))
{
}

const UsbPipe* SimUsbDevice::pipe(int ref) const
{
    for (const UsbPipe& p : pipes_)
        if (p.ref == ref)
            return &p;
    return nullptr;
}

bool SimUsbDevice::isInput(int ref) const
{
    const UsbPipe* p = pipe(ref);
    return p && p->direction == UsbDirection::In;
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
    // A new claim starts afresh: the next read of each input pipe is told to the bus again.
    reading_.clear();
    *pipes = pipes_;
    return kUsbOk;
}

// Compares counts rather than flags, so a close followed by a new claim before the waiter wakes
// still ends the old read: it began at closeCount_ 0 and now finds 1. An abort or close takes
// precedence over removal in the result.
int SimUsbDevice::endOfRead(unsigned closes, unsigned aborts, unsigned abortCount) const
{
    if (closeCount_ != closes || abortCount != aborts)
        return kUsbAborted;
    if (!present_)
        return kUsbGone;
    return kUsbOk;
}

// What does not fit is lost, not kept for the next read: 100 bytes into a 64-byte read leave the
// first 64 and report 36 dropped. capacity must not be negative, which the callers check before
// they wait.
void SimUsbDevice::fit(std::vector<uint8_t>& bytes, int capacity, int ref) const
{
    const size_t n = std::min(bytes.size(), size_t(capacity));
    if (bytes.size() > n)
        std::fprintf(stderr, "Halvane: simulated USB %x pipe %d: %zu bytes do not fit a %d-byte read; %zu dropped\n",
                     location_, ref, bytes.size(), capacity, bytes.size() - n);
    bytes.resize(n);
}

int SimUsbDevice::readPipe(int ref, uint8_t* buffer, int capacity, int* transferred)
{
    if (transferred)
        *transferred = 0;
    if (!isInput(ref) || capacity < 0 || (!buffer && capacity > 0))
        return kUsbError;

    bool first = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // An unclaimed read must not use up the pipe's announcement, hence claimed_ is tested
        // before the insert.
        first = claimed_ && reading_.insert(ref).second;
    }
    if (first)
        bus_.sendReading(location_, ref);

    std::unique_lock<std::mutex> lock(mutex_);
    // After close() a read counts as aborted until the next claim; with no claim yet it is an
    // error, or gone if the board has left.
    if (!claimed_)
        return wasClosed_ ? kUsbAborted : (present_ ? kUsbError : kUsbGone);
    const unsigned closes = closeCount_;
    unsigned& abortCount = abortCounts_[ref];
    const unsigned aborts = abortCount;
    std::deque<std::vector<uint8_t>>& waiting = completions_[ref];
    // endOfRead() must be tested first: unplug() clears completions_, after which waiting refers
    // to an erased queue and may not be touched.
    changed_.wait(lock, [&] { return endOfRead(closes, aborts, abortCount) != kUsbOk || !waiting.empty(); });
    if (int end = endOfRead(closes, aborts, abortCount))
        return end;
    std::vector<uint8_t> bytes = std::move(waiting.front());
    waiting.pop_front();
    lock.unlock();

    fit(bytes, capacity, ref);
    if (!bytes.empty())
        std::memcpy(buffer, bytes.data(), bytes.size());
    if (transferred)
        *transferred = int(bytes.size());
    return kUsbOk;
}

int SimUsbDevice::streamPipe(int ref, int capacity, const ReadSink& sink)
{
    if (!isInput(ref) || capacity < 0 || !sink)
        return kUsbError;

    std::unique_lock<std::mutex> lock(mutex_);
    if (!claimed_)
        return wasClosed_ ? kUsbAborted : (present_ ? kUsbError : kUsbGone);
    // Both counts are noted before the lock is let go below, so an abort or close during
    // sendReading() ends this stream.
    const unsigned closes = closeCount_;
    unsigned& abortCount = abortCounts_[ref];
    const unsigned aborts = abortCount;
    std::deque<std::vector<uint8_t>>& waiting = completions_[ref];
    Stream& stream = streams_[ref];
    if (stream.sink)
        return kUsbError;   // one stream a pipe
    stream = Stream{&sink, capacity, false};
    if (reading_.insert(ref).second) {
        // Told once the stream takes lines, as a pending read is.
        lock.unlock();
        bus_.sendReading(location_, ref);
        lock.lock();
    }
    int end;
    for (;;) {
        // Lines from before the stream, or queued while a line was in sink,
        // go out here, in order; the others the bus hands over itself.
        changed_.wait(lock, [&] {
            return endOfRead(closes, aborts, abortCount) != kUsbOk || (!waiting.empty() && !stream.busy);
        });
        // The end wins over queued lines; after an abort or close they stay in completions_ for a
        // later read.
        if ((end = endOfRead(closes, aborts, abortCount)) != kUsbOk)
            break;
        std::vector<uint8_t> bytes = std::move(waiting.front());
        waiting.pop_front();
        // While busy is set, complete() queues instead of calling sink, so the lines keep their
        // order.
        stream.busy = true;
        lock.unlock();
        fit(bytes, capacity, ref);
        if (!bytes.empty())
            sink(bytes.data(), int(bytes.size()));
        lock.lock();
        stream.busy = false;
    }
    // Clearing sink first keeps complete() from starting another call; the wait then covers one
    // already under way, whose end complete() signals.
    stream.sink = nullptr;
    // The sink may belong to the caller's frame: no call of it may outlast this.
    changed_.wait(lock, [&] { return !stream.busy; });
    return end;
}

int SimUsbDevice::writePipe(int ref, const uint8_t* data, int length)
{
    // Like a real endpoint, an input pipe takes no data.
    const UsbPipe* p = pipe(ref);
    if (!p || p->direction != UsbDirection::Out || length < 0 || (!data && length > 0))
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
    if (!pipe(ref))
        return kUsbError;
    std::lock_guard<std::mutex> lock(mutex_);
    // Writes complete at once, so only reads have anything to cancel.
    if (isInput(ref)) {
        // The count ends reads waiting now; a later read notes the new value and waits as usual.
        // Erasing the pipe from reading_ makes that read announce itself again.
        ++abortCounts_[ref];
        reading_.erase(ref);
        changed_.notify_all();
    }
    return present_ ? kUsbOk : kUsbGone;
}

int SimUsbDevice::clearPipeStall(int ref)
{
    if (!pipe(ref))
        return kUsbError;
    std::lock_guard<std::mutex> lock(mutex_);
    return present_ ? kUsbOk : kUsbGone;
}

void SimUsbDevice::close()
{
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = false;
    claimed_ = false;
    // Reads between now and the next openInterface() answer kUsbAborted because of this flag;
    // closeCount_ ends those already waiting, whatever their pipe.
    wasClosed_ = true;
    ++closeCount_;
    changed_.notify_all();
}

void SimUsbDevice::complete(int ref, std::vector<uint8_t> bytes)
{
    if (!isInput(ref)) {
        std::fprintf(stderr, "Halvane: simulated USB %x has no input pipe %d; line dropped\n", location_, ref);
        return;
    }
    std::unique_lock<std::mutex> lock(mutex_);
    if (!present_)
        return;
    std::deque<std::vector<uint8_t>>& waiting = completions_[ref];
    auto it = streams_.find(ref);
    // Direct delivery needs an idle stream and an empty queue: with B still waiting, C handed
    // straight to sink would overtake it.
    if (it == streams_.end() || !it->second.sink || it->second.busy || !waiting.empty()) {
        waiting.push_back(std::move(bytes));
        changed_.notify_all();
        return;
    }
    // The read completes on this thread, as a transfer's callback would.
    Stream& stream = it->second;
    stream.busy = true;
    const ReadSink& sink = *stream.sink;
    const int capacity = stream.capacity;
    lock.unlock();
    fit(bytes, capacity, ref);
    if (!bytes.empty())
        sink(bytes.data(), int(bytes.size()));
    lock.lock();
    stream.busy = false;
    // Only a line queued meanwhile, or the stream's end, has a waiter.
    if (!waiting.empty() || !stream.sink)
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
    // The lock is released before this callback, since mutex_ is not recursive and unplug() takes
    // it.
    if (!onReenumerate)
        return kUsbError;
    onReenumerate(location_);
    return kUsbOk;
}

} // namespace platform
