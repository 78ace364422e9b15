#include "DataQueue.h"

#include "BoardPacket.h"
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
