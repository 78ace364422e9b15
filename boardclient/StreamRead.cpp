// Reading a device socket as whole packets through the slot's receive ring.
#include "Internal.h"
#include "PacketStream.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <poll.h>
#include <unistd.h>

namespace {

constexpr int kLocalRingSize = 4096;
// Above 0xFFFFFF, the largest 24-bit length, so no long-form packet is refused as too big for the
// ring.
constexpr int kHubRingSize = 0x1000009;

// Position and count are shared with the slot, but data and size are copies: take the view after
// ensureRing.
boardex::RingView ringOf(BoardSlot& b)
{
    return {b.ring, b.ringSize, &b.ringReadPos, &b.ringCount};
}

bool serialFraming(const BoardSlot& b)
{
    return b.kind == 1 || b.kind == 2;
}

int decodeSlot(int slot, unsigned char* destination, int newBytes, int destinationSize)
{
    BoardSlot& b = boardex::slotAt(slot);
    return serialFraming(b) ? boardex::decodeSerialStream(ringOf(b), slot, destination, newBytes, destinationSize)
                            : boardex::decodeUsbStream(ringOf(b), slot, b.isVirtual, destination, newBytes,
                                                       destinationSize);
}

// A slot read outside identification and the reader thread still needs a
// ring, or packets split over two reads would be lost.
void ensureRing(BoardSlot& b)
{
    if (b.ring)
        return;
    int size = b.isVirtual ? kHubRingSize : kLocalRingSize;
    b.ring = static_cast<uint8_t*>(std::malloc(size_t(size)));
    // If the allocation fails the slot stays without a ring: a USB-form packet alone in one read
    // still gets through, while serial bytes are logged as lost.
    if (b.ring) {
        b.ringSize = size;
        b.ringReadPos = b.ringCount = 0;
    }
}

} // namespace

int nuvraDecodePacket(int device, unsigned char* destination, int newBytes, int destinationSize)
{
    int s = boardex::resolveDevice(device);
    if (s < 0)
        return -1;
    return decodeSlot(s, destination, newBytes, destinationSize);
}

// Uses the serial framing whatever the slot's kind, and creates no ring.
int nuvraDecodeSerialPacket(int device, unsigned char* destination, int newBytes, int destinationSize)
{
    int s = boardex::resolveDevice(device);
    if (s < 0)
        return -1;
    BoardSlot& b = boardex::slotAt(s);
    return boardex::decodeSerialStream(ringOf(b), device, destination, newBytes, destinationSize);
}

int nuvraDecodeUSBPacket(int device, unsigned char* destination, int newBytes, int destinationSize)
{
    int s = boardex::resolveDevice(device);
    if (s < 0)
        return -1;
    BoardSlot& b = boardex::slotAt(s);
    return boardex::decodeUsbStream(ringOf(b), device, b.isVirtual, destination, newBytes, destinationSize);
}

// Delivers a packet already in the ring before touching the socket, then makes at most one read. A
// result of 0 means that the read completed no packet.
int nuvraReadPacket(int device, unsigned char* buffer, int size)
{
    int s = boardex::resolveDevice(device);
    if (s < 0 || !buffer || size <= 0)
        return -1;
    BoardSlot& b = boardex::slotAt(s);
    ensureRing(b);
    int packet = decodeSlot(s, buffer, 0, size);
    if (packet > 0)
        return packet;
    if (b.ringCount >= size)
        std::fprintf(stderr, "Halvane: ERROR: filled buffer but no packet (buffer size %d)\n", size);
    // Packets larger than the buffer are dropped by the decoder once whole,
    // so reading is bounded by the ring's room, not by the buffer's.
    int room = b.ring ? b.ringSize - b.ringCount : size;
    // Limited by both sides: with a 256-byte buffer and 4000 of 4096 ring bytes in use, 96 are
    // read, which append can still store.
    int want = std::min(size, room);
    ssize_t n = want > 0 ? read(b.dataSocket, buffer, size_t(want)) : 0;
    // buffer holds the raw bytes going in and the packet coming out.
    if (n > 0)
        return decodeSlot(s, buffer, int(n), size);
    if (n < 0)
        return int(n);
    std::fprintf(stderr, "Halvane: read returned 0. remaining: %d (Size=%d cbsize %d\t)\n", size - b.ringCount, size,
                 b.ringCount);
    // Set after the message, since printing may change errno.
    errno = ENODEV;
    return -1;
}

// Bypasses the ring: bytes taken here never reach the packet decoders, and bytes already in the
// ring are not returned.
int nuvraReadRaw(int device, unsigned char* buffer, int size)
{
    int s = boardex::resolveDevice(device);
    if (s < 0 || !buffer || size <= 0)
        return -1;
    BoardSlot& b = boardex::slotAt(s);
    ssize_t n = read(b.dataSocket, buffer, size_t(size));
    if (n == 0) {
        std::fprintf(stderr, "Halvane: read returned 0. remaining: %d (Size=%d cbsize %d\t)\n", size, size,
                     b.ringCount);
        errno = ENODEV;
        return -1;
    }
    return int(n);
}

// Collects raw bytes, not packets, and returns how many came, possibly fewer than count. A result
// of 0 does not tell a timeout from a closed socket.
int nuvraReadPacketUntilTimeout(int device, unsigned char* buffer, int count, int ms)
{
    int s = boardex::resolveDevice(device);
    if (s < 0 || !buffer || count <= 0)
        return -1;
    BoardSlot& b = boardex::slotAt(s);
    int previous = nuvraSetTimeout(s, ms);
    // The socket is non-blocking once the device is open: wait by poll.
    const int64_t deadline = boardex::monotonicMs() + std::max(ms, 0);
    int got = 0;
    while (got < count) {
        // Recomputed on each pass so that ms bounds the whole call: with 500 ms and data after
        // 200, the next wait is at most 300.
        int64_t left = deadline - boardex::monotonicMs();
        pollfd p{b.dataSocket, POLLIN, 0};
        // The test of left comes first because poll waits without limit on a negative timeout.
        // With ms at 0 or below nothing is read.
        if (left <= 0 || poll(&p, 1, int(left)) <= 0)
            break;
        ssize_t n = read(b.dataSocket, buffer + got, size_t(count - got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += int(n);
    }
    nuvraSetTimeout(s, previous);
    return got;
}
