#include "DataQueue.h"

#include "BoardPacket.h"
#include "Futex.h"
#include "Log.h"

#include <algorithm>
#include <cstring>

using namespace nuvra;

DataQueue::DataQueue(int capacity)
    : size(std::max(capacity, 0)), ring(static_cast<size_t>(size))
{
}

DataQueue::~DataQueue() = default;

bool DataQueue::append(const unsigned char* data, int length, int level)
{
    // One byte is always left free, so a full ring never looks empty.
    if (count + length >= size) {
        hvlog(level, kLogPacket, "Cannot buffer up packet: the buffer is full. \n");
        const uint64_t dropped = dropped_.fetch_add(1, std::memory_order_relaxed) + 1;
        hvlog(1, kLogAny, "reader queue full, %llu chunks dropped\n", static_cast<unsigned long long>(dropped));
        return false;
    }
    int end = (start + count) % size;
    int first = std::min(length, size - end);
    std::memcpy(ring.data() + end, data, first);
    std::memcpy(ring.data(), data + first, length - first);
    count += length;
    return true;
}

void DataQueue::copyOut(unsigned char* out, int n) const
{
    int first = std::min(n, size - start);
    std::memcpy(out, ring.data() + start, first);
    std::memcpy(out + first, ring.data(), n - first);
}

void DataQueue::consume(int n)
{
    start = (start + n) % size;
    count -= n;
}

void DataQueue::reportOutOfStep() const
{
    hvlog(1, kLogPacket, "PROBLEM: NO SIZE IN BOARD PACKET\n");
    hvlog(1, kLogPacket, "Current pos : %d, size %d\n", start, count);
    int n = std::min(count, 40);
    for (int i = 0; i < n; ++i) {
        if (i % 8 == 0)
            hvlog(1, kLogPacket, "\n %08x/%06d ", i, i);
        hvlog(1, kLogPacket, "%02x ", at(i));
    }
}

// ---- USB framing: the first byte of a packet is its length --------------------

unsigned char* USBQueue::pushPopFirst(unsigned char* chunk, unsigned char length)
{
    if (!chunk || length == 0)
        return nullptr;
    if (count == 0 && chunk[0] == length)
        return chunk;
    hvlog(1, kLogPacket, "Partial or multiple packets in %d bytes packet !\n", length);
    // A refused chunk still lets the caller drain what the ring holds.
    append(chunk, length, 1);
    return pop();
}

bool USBQueue::push(unsigned char* data, unsigned char length)
{
    if (!data || length == 0)
        return false;
    return append(data, length, 2);
}

unsigned char* USBQueue::pop()
{
    if (count == 0)
        return nullptr;
    int n = at(0);
    if (n == 0) {
        // Out of step: nothing held can be trusted, start afresh with the next chunk.
        reportOutOfStep();
        count = 0;
        start = 0;
        return nullptr;
    }
    if (count < n)
        return nullptr;
    copyOut(packet, n);
    consume(n);
    return packet;
}

// ---- Serial framing: header byte with bit 7 and the length in its low 7 bits --

namespace {

bool isWholeSerialPacket(const unsigned char* p, int length)
{
    if (!isSerialHeader(p[0]) || (p[0] & kSerialLengthMask) != length)
        return false;
    for (int i = 1; i < length; ++i)
        if (isSerialHeader(p[i]))
            return false;
    return true;
}

} // namespace

unsigned char* SerialQueue::pushPopFirst(unsigned char* chunk, unsigned char length)
{
    if (!chunk || length == 0)
        return nullptr;
    if (count == 0 && isWholeSerialPacket(chunk, length))
        return chunk;
    append(chunk, length, 2);
    return pop();
}

bool SerialQueue::push(unsigned char* data, unsigned char length)
{
    if (!data || length == 0)
        return false;
    return append(data, length, 2);
}

unsigned char* SerialQueue::pop()
{
    // Every pass either returns or consumes at least one byte, so bad bytes
    // never hold back the packets behind them.
    while (count > 0) {
        // Bytes outside any packet (board text) go out as a general message.
        const int maxRun = static_cast<int>(kMaxSerialRun);
        int run = 0;
        while (run < count && run < maxRun && !isSerialHeader(at(run)))
            ++run;
        if (run > 0) {
            packet[0] = static_cast<unsigned char>((run + kSerialMessageHead) | kSerialHeaderBit);
            packet[1] = kSerialMessageSource;
            packet[2] = kSerialMessage;
            copyOut(packet + kSerialMessageHead, run);
            consume(run);
            return packet;
        }

        int n = at(0) & kSerialLengthMask;
        if (n == 0) {
            reportOutOfStep();
            consume(1);
            continue;
        }
        // A header inside the packet means this one was cut short: drop its
        // remains and carry on from the header that follows.
        int span = std::min(n, count);
        int next = 1;
        while (next < span && !isSerialHeader(at(next)))
            ++next;
        if (next < span) {
            hvlog(1, kLogPacket, "Serial packet cut short after %d of %d bytes: dropped\n", next, n);
            consume(next);
            continue;
        }
        if (n > count)
            return nullptr;
        copyOut(packet, n);
        consume(n);
        return packet;
    }
    return nullptr;
}

bool SerialQueue::containsHeader() const
{
    for (int i = 0; i < count; ++i)
        if (isSerialHeader(at(i)))
            return true;
    return false;
}

// ---- Receive ring ----------------------------------------------------------------

namespace {

constexpr unsigned kHeaderSize = 4;

uint64_t recordSpan(unsigned length) { return kHeaderSize + ((length + 3u) & ~3u); }

// A 4-aligned size of at least one largest record.
int ringStorage(int capacity)
{
    const int64_t bytes = std::max<int64_t>(int64_t{std::max(capacity, 0)} * 2, 2 * recordSpan(255));
    return static_cast<int>((bytes + 3) & ~int64_t{3});
}

} // namespace

ReceiveRing::ReceiveRing(int capacity) : DataQueue(ringStorage(capacity))
{
}

void ReceiveRing::copyIn(uint64_t position, const unsigned char* data, unsigned length)
{
    const unsigned at = static_cast<unsigned>(position % size);
    const unsigned first = std::min<unsigned>(length, static_cast<unsigned>(size) - at);
    std::memcpy(ring.data() + at, data, first);
    std::memcpy(ring.data(), data + first, length - first);
}

void ReceiveRing::copyOut(uint64_t position, unsigned char* out, unsigned length) const
{
    const unsigned at = static_cast<unsigned>(position % size);
    const unsigned first = std::min<unsigned>(length, static_cast<unsigned>(size) - at);
    std::memcpy(out, ring.data() + at, first);
    std::memcpy(out + first, ring.data(), length - first);
}

bool ReceiveRing::push(unsigned char* data, unsigned char length)
{
    return push(static_cast<const unsigned char*>(data), unsigned{length});
}

bool ReceiveRing::push(const unsigned char* data, unsigned length)
{
    if (!data || length == 0 || length > 255)
        return false;
    const uint64_t span = recordSpan(length);
    uint64_t at = tail_.load(std::memory_order_relaxed);
    do {
        // Acquire: the consumer has cleared everything below head.
        if (at + span - head_.load(std::memory_order_acquire) > static_cast<uint64_t>(size)) {
            dropped_.fetch_add(1, std::memory_order_relaxed);
            return false;
        }
    } while (!tail_.compare_exchange_weak(at, at + span, std::memory_order_relaxed));
    copyIn(at + kHeaderSize, data, length);
    __atomic_store_n(header(at), length, __ATOMIC_RELEASE);
    // Pairs with the fence in wait(): either the consumer sees this record
    // or this producer sees it asleep.
    std::atomic_thread_fence(std::memory_order_seq_cst);
    if (sleeping_.load(std::memory_order_relaxed))
        wakeConsumer();
    return true;
}

unsigned char* ReceiveRing::pop()
{
    unsigned length = 0;
    return pop(&length);
}

unsigned char* ReceiveRing::pop(unsigned* length)
{
    const uint64_t at = head_.load(std::memory_order_relaxed);
    const unsigned n = __atomic_load_n(header(at), __ATOMIC_ACQUIRE);
    if (n == 0)
        return nullptr;   // empty, or the next record is not committed yet
    copyOut(at + kHeaderSize, packet, n);
    // Cleared whole: any word of it may be a record's header next time round.
    const uint64_t span = recordSpan(n);
    const unsigned start = static_cast<unsigned>(at % size);
    const unsigned first = std::min<unsigned>(static_cast<unsigned>(span), static_cast<unsigned>(size) - start);
    std::memset(ring.data() + start, 0, first);
    std::memset(ring.data(), 0, span - first);
    head_.store(at + span, std::memory_order_release);
    if (length)
        *length = n;
    return packet;
}

unsigned char* ReceiveRing::pushPopFirst(unsigned char* chunk, unsigned char length)
{
    push(chunk, length);
    return pop();
}

int ReceiveRing::held() const
{
    return static_cast<int>(tail_.load(std::memory_order_acquire) - head_.load(std::memory_order_acquire));
}

bool ReceiveRing::readable()
{
    return __atomic_load_n(header(head_.load(std::memory_order_relaxed)), __ATOMIC_ACQUIRE) != 0;
}

namespace {

// The consumer, out of packets, looks again for this long before it sleeps
// when the last packets came as soon after the ones before.
constexpr int64_t kSpinNs = 50 * 1000;

} // namespace

uint32_t ReceiveRing::wait()
{
    for (;;) {
        uint32_t bits = flags_.exchange(0, std::memory_order_acquire);
        if (readable())
            bits |= kRingWork;
        if (bits) {
            if (emptySince_ != 0) {
                spin_ = nuvra::monotonicNs() - emptySince_ < kSpinNs;
                emptySince_ = 0;
            }
            return bits;
        }
        const int64_t now = nuvra::monotonicNs();
        if (emptySince_ == 0)
            emptySince_ = now;
        if (spin_) {
            // Bounded, and only while packets come close together: an idle
            // ring never spins.
            spin_ = false;
            while (!readable() && flags_.load(std::memory_order_relaxed) == 0 && nuvra::monotonicNs() - now < kSpinNs)
                nuvra::spinPause();
            continue;
        }
        sleeping_.store(1, std::memory_order_relaxed);
        std::atomic_thread_fence(std::memory_order_seq_cst);
        if (flags_.load(std::memory_order_relaxed) == 0 && !readable())
            nuvra::futexWait(&sleeping_, 1);
        sleeping_.store(0, std::memory_order_relaxed);
    }
}

void ReceiveRing::signal(uint32_t bits)
{
    flags_.fetch_or(bits, std::memory_order_release);
    std::atomic_thread_fence(std::memory_order_seq_cst);
    if (sleeping_.load(std::memory_order_relaxed))
        wakeConsumer();
}

void ReceiveRing::wakeConsumer()
{
    // One wake-up per sleep, however many producers saw it asleep.
    if (sleeping_.exchange(0, std::memory_order_relaxed) == 0)
        return;
    wakeups_.fetch_add(1, std::memory_order_relaxed);
    nuvra::futexWake(&sleeping_, 1);
}
