/*
 * Cuts the bytes of a receive ring into whole packets for two framings that both lead with a
 * length. Each decoder first appends the new bytes it finds in destination, then loops on the byte
 * at the read position: it skips what is out of step, waits for the rest, reports a length to a
 * probe, or copies the packet out and consumes it. The append must come first, because the
 * delivered packet overwrites the same buffer. Position and count live behind the pointers of
 * RingView, so a packet split over several calls is resumed.
 */
#include "PacketStream.h"

#include "BoardPacket.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace boardex {

namespace {

uint8_t at(const RingView& r, int i)
{
    return r.data[(*r.readPos + i) % r.size];
}

// n must not exceed the count. An emptied ring restarts at 0, so the next bytes are stored in one
// piece.
void consume(const RingView& r, int n)
{
    *r.readPos = (*r.readPos + n) % r.size;
    *r.count -= n;
    if (*r.count == 0)
        *r.readPos = 0;
}

// Leaves the bytes in the ring; the caller consumes them. With size 8, read position 6 and n 5,
// two bytes come from the end and three from the start.
void copyOut(const RingView& r, uint8_t* out, int n)
{
    int first = std::min(n, r.size - *r.readPos);
    std::memcpy(out, r.data + *r.readPos, size_t(first));
    std::memcpy(out + first, r.data, size_t(n - first));
}

// Appends the new bytes, or drops them all when they do not fit.
void append(const RingView& r, int device, const uint8_t* bytes, int n)
{
    if (n <= 0)
        return;
    // The size test also keeps the modulo below from dividing by zero.
    if (!r.data || r.size <= 0 || n > r.size - *r.count) {
        std::fprintf(stderr, "Halvane: ERROR: Device %x : Buffer overflow : losing %d bytes\n", unsigned(device), n);
        return;
    }
    int end = (*r.readPos + *r.count) % r.size;
    int first = std::min(n, r.size - end);
    std::memcpy(r.data + end, bytes, size_t(first));
    std::memcpy(r.data, bytes + first, size_t(n - first));
    *r.count += n;
}

void reportTooSmall(int destinationSize, int length)
{
    std::fprintf(stderr,
                 "Halvane: ERROR: Data problem : Supplied buffer is too small for device (%d bytes only, packet is %d)\n",
                 destinationSize, length);
}

bool usable(const RingView& r)
{
    return r.data && r.size > 0 && r.readPos && r.count;
}

} // namespace

int decodeUsbStream(RingView r, int device, bool longForm, uint8_t* destination, int newBytes,
                    int destinationSize)
{
    if (destination && newBytes > 0) {
        newBytes = std::min(newBytes, std::max(destinationSize, 0));
        // A packet alone in one read never passes through the ring.
        if ((!usable(r) || *r.count == 0) && destination[0] == newBytes)
            return newBytes;
        // With no ring storage there is nowhere to keep a partial packet: append only logs the
        // loss.
        if (!usable(r)) {
            append(r, device, destination, newBytes);
            return 0;
        }
        append(r, device, destination, newBytes);
    }
    if (!usable(r))
        return 0;
    // Every pass returns or consumes at least one byte, so a bad length never
    // holds back the packets behind it.
    while (*r.count > 0) {
        int length = at(r, 0);
        if (length == 0 && longForm) {
            if (*r.count < int(nuvra::kLongFormHeaderSize))
                return 0;
            // The length counts its own header: 00 01 02 03 announces 66051 bytes in all. One that
            // covers no more than the header becomes 0 and is skipped below.
            uint32_t longLength = uint32_t(at(r, 1)) << 16 | uint32_t(at(r, 2)) << 8 | at(r, 3);
            length = longLength <= nuvra::kLongFormHeaderSize ? 0 : int(std::min<uint32_t>(longLength, 0x7FFFFFFF));
        }
        // A length of 0, or one the ring can never hold, is out of step:
        // look for the next length byte.
        if (length == 0 || length > r.size) {
            consume(r, 1);
            continue;
        }
        if (*r.count < length)
            return 0;
        // A probe leaves the packet in place, though out-of-step bytes before it are already gone.
        if (!destination)
            return length;
        if (length > destinationSize) {
            reportTooSmall(destinationSize, length);
            consume(r, length);
            continue;
        }
        copyOut(r, destination, length);
        consume(r, length);
        return length;
    }
    return 0;
}

int decodeSerialStream(RingView r, int device, uint8_t* destination, int newBytes, int destinationSize)
{
    if (!usable(r)) {
        if (destination && newBytes > 0)
            append(r, device, destination, newBytes);
        return 0;
    }
    if (destination && newBytes > 0)
        append(r, device, destination, std::min(newBytes, std::max(destinationSize, 0)));

    const int head = int(nuvra::kSerialMessageHead);
    while (*r.count > 0) {
        if (!nuvra::isSerialHeader(at(r, 0))) {
            // Bytes outside any packet are board text: a general message.
            int run = 0;
            // Text has no length of its own, so what has arrived is delivered at once. More bytes
            // arriving after a probe can make the delivered message longer than the probe said.
            while (run < *r.count && run < int(nuvra::kMaxSerialRun) && !nuvra::isSerialHeader(at(r, run)))
                ++run;
            int length = run + head;
            if (!destination)
                return length;
            if (length > destinationSize) {
                reportTooSmall(destinationSize, length);
                // Only the run is in the ring; the head is made up here and must not be consumed.
                consume(r, run);
                continue;
            }
            destination[0] = uint8_t(length | nuvra::kSerialHeaderBit);
            destination[1] = nuvra::kSerialMessageSource;
            destination[2] = nuvra::kSerialMessage;
            copyOut(r, destination + head, run);
            consume(r, run);
            return length;
        }
        int length = at(r, 0) & nuvra::kSerialLengthMask;
        if (length == 0 || length > r.size) {
            consume(r, 1);
            continue;
        }
        // A header inside the packet means it was cut short: resume there.
        int span = std::min(length, *r.count);
        // Starts at 1 because byte 0 is the packet's own header. If it announces 6 bytes and
        // another header stands at index 3, three bytes are dropped. This runs before the wait
        // below, so a cut-short packet is found without waiting for its full length.
        int next = 1;
        while (next < span && !nuvra::isSerialHeader(at(r, next)))
            ++next;
        if (next < span) {
            consume(r, next);
            continue;
        }
        if (*r.count < length)
            return 0;
        if (!destination)
            return length;
        if (length > destinationSize) {
            reportTooSmall(destinationSize, length);
            consume(r, length);
            continue;
        }
        copyOut(r, destination, length);
        consume(r, length);
        return length;
    }
    return 0;
}

} // namespace boardex
