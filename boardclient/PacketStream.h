// Cutting a device's byte stream into board packets: the receive ring of a
// slot and the decoders of the two framings. Pure functions over the ring and
// the caller's buffer; no I/O.
#pragma once

#include <cstdint>

namespace boardex {

// The ring fields of one slot.
struct RingView {
    uint8_t* data;
    int size;
    int* readPos;
    int* count;
};

// Each decoder appends newBytes taken from destination to the ring, then
// delivers the next whole packet into destination and returns its length.
// With no destination it returns the length of the next whole packet without
// taking it. 0 when no packet is whole yet. A length that can never complete,
// and a packet larger than destinationSize, are dropped so that the packets
// behind them still come out. device only labels messages. The USB form's
// long form (a zero byte, then a 24-bit length) is read only when longForm is
// set: network hubs send it, the device service never does.
int decodeUsbStream(RingView ring, int device, bool longForm, uint8_t* destination, int newBytes,
                    int destinationSize);
int decodeSerialStream(RingView ring, int device, uint8_t* destination, int newBytes, int destinationSize);

} // namespace boardex
