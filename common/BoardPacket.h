// Board packets as boards, the device service and the client library exchange
// them: the USB form (first byte is the total length, type at byte 1; a first
// byte of 0 starts the long form with a 32-bit big-endian length and the type
// at byte 4) and the serial form (header byte with bit 7 set and the length in
// its low 7 bits, payload bytes with bit 7 clear, type at byte 2 & 0x1F).
//
// Every accessor takes the bytes and how many of them are valid, and refuses
// (0, -1 or false) rather than read past that length.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace nuvra {

// ---- Packet types, USB form (byte 1) ----------------------------------------
constexpr uint8_t kPacketSlatePen = 0x01;
constexpr uint8_t kPacketPen = 0x21;                 // '!'
constexpr uint8_t kPacketPenLong = 0x54;             // 'T', forwarded as '!'
constexpr uint8_t kPacketTouch = 0x45;               // 'E'
constexpr uint8_t kPacketEraser = 0x46;              // 'F'
constexpr uint8_t kPacketTouchStatus = 0xA5;
constexpr uint8_t kPacketMessage = 0x32;             // '2', general message
constexpr uint8_t kPacketCalibrationRequest = 0x34;  // '4', board to service only
constexpr uint8_t kPacketReenumerated = 0xA0;
constexpr uint8_t kPacketServiceKept = 0xA1;         // never forwarded
constexpr uint8_t kPacketFakeTouch = 0xA7;           // service's touch injection
constexpr uint8_t kPacketFakePen = 0xA8;             // service's pen injection
constexpr uint8_t kPacketHubRegistration = 0x90;
constexpr uint8_t kPacketHubRegistrationShort = 0x67; // 'g'
constexpr uint8_t kPacketPrefixed = 0x41;            // 'A'
constexpr uint8_t kPacketQuery = 0x51;               // 'Q'
constexpr uint8_t kPacketVersion = 0x56;             // 'V'
constexpr uint8_t kPacketDebug = 0x77;               // 'w'

// ---- Sizes ----------------------------------------------------------------
constexpr size_t kPenPacketSize = 8;
constexpr size_t kPenPacketSequencedSize = 9;        // as boards send them
constexpr size_t kPenLongPacketSize = 13;
constexpr size_t kTouchStatusPacketSize = 8;
constexpr size_t kFakeTouchPacketSize = 51;
constexpr size_t kFakePenPacketSize = 7;           // length, type, tip flag, x, y
constexpr size_t kHubRegistrationMinSize = 23;
constexpr size_t kTouchRecordOffset = 2;
constexpr size_t kTouchRecordSize = 7;
constexpr size_t kEraserRecordSize = 9;
constexpr size_t kPrefixLength = 3;                  // leading bytes of an 'A' packet
constexpr size_t kMaxUsbPacket = 255;
constexpr size_t kLongFormHeaderSize = 4;
constexpr uint32_t kMaxLongPacket = 0xFFFFFF;

// Hub registration answers: byte 8 is the type of the registered device.
constexpr size_t kHubRegisteredTypeOffset = 8;
constexpr uint8_t kHubDeviceWirelessBoard = 8;

// ---- Serial form ------------------------------------------------------------
constexpr uint8_t kSerialHeaderBit = 0x80;
constexpr uint8_t kSerialLengthMask = 0x7F;
constexpr uint8_t kSerialTypeMask = 0x1F;
constexpr uint8_t kSerialPen = 0x01;
constexpr uint8_t kSerialPen2 = 0x02;
constexpr uint8_t kSerialMessage = 0x1F;             // text from byte 3
constexpr uint8_t kSerialMessageSource = 0x01;       // byte 1 of a general message
constexpr size_t kSerialMessageHead = 3;
constexpr size_t kMaxSerialPacket = 127;
constexpr size_t kMaxSerialRun = kMaxSerialPacket - kSerialMessageHead;   // 124
constexpr size_t kSerialPenPacketSize = 9;

// Pen flag bits (USB form, byte 7).
constexpr uint8_t kPenTip = 0x01;
constexpr uint8_t kPenBarrel = 0x02;
constexpr uint8_t kPenInRange = 0x04;

constexpr size_t kReenumerationNoticeSize = 3;

inline bool isSerialHeader(uint8_t b) { return (b & kSerialHeaderBit) != 0; }

// ---- USB form ---------------------------------------------------------------

// The packet type: byte 1, or byte 4 in the long form. -1 when too short.
int packetType(const uint8_t* p, size_t length);

// The total length the packet declares (the long form's 32-bit length
// included). 0 when its length bytes are not all there or declare too little.
uint32_t usbPacketLength(const uint8_t* p, size_t length);

struct PenSample {
    uint16_t x = 0;
    uint16_t y = 0;
    uint8_t flags = 0;       // byte 7
    bool tip = false;
    bool barrel = false;
    bool inRange = false;
    uint8_t pen = 0;         // flags bits 3 to 6
    uint8_t slate = 0;       // byte 2 & 0x7F, meaningful for slate pens
    bool hasSequence = false;
    uint8_t sequence = 0;    // byte 8 of a 9-byte packet
};

// Pen fields of a '!', slate-pen or 'T' packet; false below 8 bytes.
bool decodeUsbPen(const uint8_t* p, size_t length, PenSample& out);

struct TouchContact {
    uint8_t id = 0;
    bool down = false;
    uint16_t x = 0;
    uint16_t y = 0;
    uint16_t radius = 0;     // 0 for a contact that went up
};

struct EraserContact {
    uint8_t id = 0;
    bool down = false;
    uint16_t x = 0;
    uint16_t y = 0;
    uint16_t width = 0;
    uint16_t height = 0;
};

// Records of an 'E' packet as the service forwards it.
size_t touchContactCount(size_t length);
bool touchContact(const uint8_t* p, size_t length, size_t index, TouchContact& out);

// Records of an 'F' packet.
size_t eraserContactCount(size_t length);
bool eraserContact(const uint8_t* p, size_t length, size_t index, EraserContact& out);

// Bytes to skip before reading the packet: 3 for an 'A' packet longer than
// 2 bytes, else 0.
size_t prefixLength(const uint8_t* p, size_t length);

// Text of a USB general message (from byte 2); empty when not one.
std::string_view usbMessageText(const uint8_t* p, size_t length);

// ---- Serial form --------------------------------------------------------------

// Length from the header's low 7 bits; 0 without a header byte.
size_t serialPacketLength(const uint8_t* p, size_t length);

// Byte 2 & 0x1F; -1 when too short.
int serialPacketType(const uint8_t* p, size_t length);

struct SerialPenSample {
    uint16_t x = 0;
    uint16_t y = 0;
    uint8_t buttons = 0;     // byte 3 bits 2 to 3
};

// Seven-bit coordinate groups of a serial pen packet; false below 9 bytes.
bool decodeSerialPen(const uint8_t* p, size_t length, SerialPenSample& out);

// Text of a serial general message (from byte 3); empty when not one.
std::string_view serialMessageText(const uint8_t* p, size_t length);

// ---- Builders ---------------------------------------------------------------
// Each returns the packet length written, or 0 when the text does not fit
// the packet or the output.

// [2 + n, 0x32, text]
size_t buildUsbMessage(std::string_view text, uint8_t* out, size_t outSize);
// [0x80 | (3 + n), 0x01, 0x1F, text]; the text must be 7-bit.
size_t buildSerialMessage(std::string_view text, uint8_t* out, size_t outSize);
// [3, 0xA0, 1]
size_t buildReenumerationNotice(uint8_t* out, size_t outSize);

} // namespace nuvra
