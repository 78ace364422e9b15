#include "BoardPacket.h"

#include <cstring>

namespace nuvra {

namespace {

uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

// The bytes of the span that belong to the packet: a span longer than the
// packet it declares is cut to the packet.
size_t usbSpan(const uint8_t* p, size_t length)
{
    uint32_t declared = usbPacketLength(p, length);
    return declared < length ? declared : length;
}

} // namespace

int packetType(const uint8_t* p, size_t length)
{
    if (!p || length < 2)
        return -1;
    if (p[0] != 0)
        return p[1];
    return length > kLongFormHeaderSize ? p[kLongFormHeaderSize] : -1;
}

uint32_t usbPacketLength(const uint8_t* p, size_t length)
{
    if (!p || length < 1)
        return 0;
    if (p[0] != 0)
        return p[0];
    if (length < kLongFormHeaderSize)
        return 0;
    uint32_t n = (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
    // A long packet carries at least its four length bytes and its type.
    return n > kLongFormHeaderSize ? n : 0;
}

bool decodeUsbPen(const uint8_t* p, size_t length, PenSample& out)
{
    if (!p || length < kPenPacketSize)
        return false;
    out = PenSample{};
    out.x = le16(p + 3);
    out.y = le16(p + 5);
    out.flags = p[7];
    out.tip = (p[7] & kPenTip) != 0;
    out.barrel = (p[7] & kPenBarrel) != 0;
    out.inRange = (p[7] & kPenInRange) != 0;
    out.pen = (p[7] >> 3) & 0x0F;
    out.slate = p[2] & 0x7F;
    if (length == kPenPacketSequencedSize) {
        out.hasSequence = true;
        out.sequence = p[8];
    }
    return true;
}

size_t touchContactCount(size_t length)
{
    return length < kTouchRecordOffset ? 0 : (length - kTouchRecordOffset) / kTouchRecordSize;
}

bool touchContact(const uint8_t* p, size_t length, size_t index, TouchContact& out)
{
    if (!p || index >= touchContactCount(length))
        return false;
    const uint8_t* r = p + kTouchRecordOffset + index * kTouchRecordSize;
    out.id = r[0] & 0x7F;
    out.down = (r[0] & 0x80) != 0;
    out.x = le16(r + 1);
    out.y = le16(r + 3);
    out.radius = le16(r + 5);
    return true;
}

size_t eraserContactCount(size_t length)
{
    return length < kTouchRecordOffset ? 0 : (length - kTouchRecordOffset) / kEraserRecordSize;
}

bool eraserContact(const uint8_t* p, size_t length, size_t index, EraserContact& out)
{
    if (!p || index >= eraserContactCount(length))
        return false;
    const uint8_t* r = p + kTouchRecordOffset + index * kEraserRecordSize;
    out.id = r[0] & 0x7F;
    out.down = (r[0] & 0x80) != 0;
    out.x = le16(r + 1);
    out.y = le16(r + 3);
    out.width = le16(r + 5);
    out.height = le16(r + 7);
    return true;
}

size_t prefixLength(const uint8_t* p, size_t length)
{
    return p && length > 2 && p[1] == kPacketPrefixed ? kPrefixLength : 0;
}

std::string_view usbMessageText(const uint8_t* p, size_t length)
{
    if (!p || length < 2 || p[0] == 0 || p[1] != kPacketMessage)
        return {};
    size_t n = usbSpan(p, length);
    if (n < 2)
        return {};
    return {reinterpret_cast<const char*>(p + 2), n - 2};
}

size_t serialPacketLength(const uint8_t* p, size_t length)
{
    if (!p || length < 1 || !isSerialHeader(p[0]))
        return 0;
    return p[0] & kSerialLengthMask;
}

int serialPacketType(const uint8_t* p, size_t length)
{
    if (!p || length < 3)
        return -1;
    return p[2] & kSerialTypeMask;
}

bool decodeSerialPen(const uint8_t* p, size_t length, SerialPenSample& out)
{
    if (!p || length < kSerialPenPacketSize)
        return false;
    out.x = static_cast<uint16_t>(((p[3] & 3) << 14) | (p[4] << 7) | p[5]);
    out.y = static_cast<uint16_t>(((p[6] & 3) << 14) | (p[7] << 7) | p[8]);
    out.buttons = (p[3] >> 2) & 3;
    return true;
}

std::string_view serialMessageText(const uint8_t* p, size_t length)
{
    size_t declared = serialPacketLength(p, length);
    if (declared < kSerialMessageHead || serialPacketType(p, length) != kSerialMessage)
        return {};
    size_t n = declared < length ? declared : length;
    if (n < kSerialMessageHead)
        return {};
    return {reinterpret_cast<const char*>(p + kSerialMessageHead), n - kSerialMessageHead};
}

size_t buildUsbMessage(std::string_view text, uint8_t* out, size_t outSize)
{
    size_t n = text.size() + 2;
    if (!out || n > kMaxUsbPacket || n > outSize)
        return 0;
    out[0] = static_cast<uint8_t>(n);
    out[1] = kPacketMessage;
    if (!text.empty())
        std::memcpy(out + 2, text.data(), text.size());
    return n;
}

size_t buildSerialMessage(std::string_view text, uint8_t* out, size_t outSize)
{
    size_t n = text.size() + kSerialMessageHead;
    if (!out || n > kMaxSerialPacket || n > outSize)
        return 0;
    for (char c : text)
        if (isSerialHeader(static_cast<uint8_t>(c)))
            return 0;
    out[0] = static_cast<uint8_t>(kSerialHeaderBit | n);
    out[1] = kSerialMessageSource;
    out[2] = kSerialMessage;
    if (!text.empty())
        std::memcpy(out + kSerialMessageHead, text.data(), text.size());
    return n;
}

size_t buildReenumerationNotice(uint8_t* out, size_t outSize)
{
    if (!out || outSize < kReenumerationNoticeSize)
        return 0;
    out[0] = kReenumerationNoticeSize;
    out[1] = kPacketReenumerated;
    out[2] = 1;
    return kReenumerationNoticeSize;
}

} // namespace nuvra
