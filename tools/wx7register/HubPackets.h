// The hub's replies as the pairing wizard reads them, and the registration
// write it sends. Packets come in the client library's USB form: byte 0 the
// length and byte 1 the type, or, when byte 0 is zero, a 32-bit length in
// bytes 0 to 3 and the type in byte 4 (fields then follow three bytes later,
// except the registration reply's fixed byte 8). Nothing is read beyond the
// length given.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace hubpackets {

constexpr int kWirelessBoard = 8;   // device kind of the count, clear and registration
constexpr size_t kRegistrationWriteLength = 15;

// The type byte, or -1 when the packet is too short to hold one.
int packetType(const uint8_t* packet, size_t length);

// 'S': the registered-board count (bytes 2-3, high byte first); needs 4 bytes.
bool readCount(const uint8_t* packet, size_t length, int* count);
// '2': the clear command is done.
bool isClearDone(const uint8_t* packet, size_t length);

struct HubInformation {
    int value = 0;   // bytes 2-3, high byte first
    int byte7 = 0;
    int byte9 = 0;
};
// 'Q': needs 10 bytes; a shorter one is no reply.
bool readInformation(const uint8_t* packet, size_t length, HubInformation* info);

// 0x67 or 0x90 with byte 8 equal to 8 (a wireless board); needs 9 bytes.
bool isRegistrationReply(const uint8_t* packet, size_t length);

// ":WB001\r", 8, the 'Q' value high byte first, its bytes 7 and 9, the three letters.
std::array<uint8_t, kRegistrationWriteLength> registrationWrite(const HubInformation& info, const char* pin);

} // namespace hubpackets
