/*
 * Decodes the hub's replies and builds the registration write from them. The readers find the type
 * byte through typeOffset, which settles the length form, so one body serves both forms. A reader
 * fills its output only when it returns true, and what readInformation stores is what
 * registrationWrite sends back.
 */
#include "HubPackets.h"

#include <cstring>

namespace hubpackets {

namespace {

// Offset of the type byte, or 0 when the packet cannot hold one.
size_t typeOffset(const uint8_t* packet, size_t length)
{
    if (!packet || length < 2)
        return 0;
    if (packet[0] != 0)
        return 1;
    // Offset 0 can stand for failure because a type byte sits at 1 or 4.
    return length >= 5 ? 4 : 0;
}

} // namespace

int packetType(const uint8_t* packet, size_t length)
{
    const size_t at = typeOffset(packet, length);
    return at ? packet[at] : -1;
}

bool readCount(const uint8_t* packet, size_t length, int* count)
{
    const size_t at = typeOffset(packet, length);
    // The last byte read is at + 2, so the long form, with at = 4, needs 7 bytes.
    if (!at || packet[at] != 'S' || length < at + 3)
        return false;
    *count = packet[at + 1] << 8 | packet[at + 2];
    return true;
}

bool isClearDone(const uint8_t* packet, size_t length)
{
    return packetType(packet, length) == '2';
}

bool readInformation(const uint8_t* packet, size_t length, HubInformation* info)
{
    const size_t at = typeOffset(packet, length);
    if (!at || packet[at] != 'Q' || length < at + 9)
        return false;
    info->value = packet[at + 1] << 8 | packet[at + 2];
    info->byte7 = packet[at + 6];
    info->byte9 = packet[at + 8];
    return true;
}

bool isRegistrationReply(const uint8_t* packet, size_t length)
{
    const int type = packetType(packet, length);
    return (type == 0x67 || type == 0x90) && length >= 9 && packet[8] == kWirelessBoard;
}

std::array<uint8_t, kRegistrationWriteLength> registrationWrite(const HubInformation& info, const char* pin)
{
    std::array<uint8_t, kRegistrationWriteLength> out{};
    std::memcpy(out.data(), ":WB001\r", 7);
    out[7] = kWirelessBoard;
    out[8] = uint8_t(info.value >> 8);
    out[9] = uint8_t(info.value);
    out[10] = uint8_t(info.byte7);
    out[11] = uint8_t(info.byte9);
    // Exactly three characters are read, so pin needs no terminating null.
    for (int i = 0; i < 3; ++i)
        out[12 + i] = uint8_t(pin[i]);
    return out;
}

} // namespace hubpackets
