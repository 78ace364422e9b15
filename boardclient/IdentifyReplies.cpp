/*
 * Decodes the raw replies of the identification dialogue into version texts, serial numbers,
 * revisions and capability values. The functions keep no state: each checks length and, where the
 * format has one, the packet type before it reads further, and a rejected reply leaves the
 * caller's variables untouched. Numbers sent as text go through a bounded, terminated copy before
 * atoi sees them. Serial numbers are also hashed into the instance by which a device can be
 * addressed.
 */
#include "IdentifyReplies.h"

#include "BoardPacket.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace boardex {

namespace {

// Decimal value of the leading digits of at most n bytes (atoi over a bounded copy).
int decimalOf(const uint8_t* p, int n)
{
    char text[16] = {};
    n = std::max(0, std::min(n, int(sizeof text) - 1));
    std::memcpy(text, p, size_t(n));
    return std::atoi(text);
}

// Stops at the first zero byte or after N - 1 characters, so the result is always terminated and
// the rest of the array is zero.
template <size_t N>
void copyText(char (&out)[N], const uint8_t* p, int n)
{
    std::memset(out, 0, N);
    n = std::max(0, std::min(n, int(N) - 1));
    for (int i = 0; i < n && p[i]; ++i)
        out[i] = char(p[i]);
}

// Hashes the hex text of the bytes, not the bytes themselves. At two digits each, seven bytes fit
// with the terminator; the callers pass six or three.
uint32_t hashOfBytes(const char* format, const uint8_t* b, int n)
{
    char text[16] = {};
    int at = 0;
    for (int i = 0; i < n; ++i)
        at += std::snprintf(text + at, sizeof text - size_t(at), format, b[i]);
    return instanceHash(text);
}

} // namespace

uint32_t instanceHash(const char* text)
{
    // Unsigned arithmetic wraps on long texts. "A" gives 65, or 0x41, and with the bit 0x141; a
    // null or empty text gives 0x100.
    uint32_t h = 0;
    for (const char* c = text; c && *c; ++c)
        h = h * 33 + uint32_t(int32_t(static_cast<signed char>(*c)));
    return h | 0x100;
}

int versionNumberOf(const char (&v)[8])
{
    char text[9] = {};
    std::memcpy(text, v, 8);   // bytes after the text read as an empty number
    // The minor part starts one place later when the major has two digits: V3.41 gives 300 + 41,
    // V10.05 gives 1000 + 5. It is added as it stands, so V3.4 is 304.
    int number = std::atoi(text + 1) * 100;
    if (number >= 1000)
        number += std::atoi(text + 4);
    else if (number >= 100)
        number += std::atoi(text + 3);
    return number;
}

bool parseVersionAnswer(const uint8_t* p, int length, bool serialLine, bool hid, char (&versionText)[8],
                        char (&hidText)[32])
{
    if (!p || length <= 4)
        return false;
    if (serialLine) {
        // The dot is required in byte 7 and the text starts at byte 5, so a serial-line version
        // has a letter and one major digit.
        if (length < 9 || p[2] != nuvra::kSerialMessage || p[7] != '.')
            return false;
        copyText(versionText, p + 5, length - 5);
        return true;
    }
    if (p[1] != nuvra::kPacketMessage)
        return false;
    if (hid) {
        copyText(hidText, p + 2, length - 2);
        // The fixed text sends HID slots down the path of family 8, while the device's real
        // version stays in hidText.
        copyText(versionText, reinterpret_cast<const uint8_t*>("V8.00"), 5);
    } else {
        copyText(versionText, p + 4, length - 4);
    }
    return true;
}

bool family3SerialLineAnswer(const uint8_t* p, int length, SerialNumber& out)
{
    if (!p || length != 10)
        return false;
    uint32_t b1 = p[1], b3 = p[3], b4 = p[4], b5 = p[5], b6 = p[6], b7 = p[7], b8 = p[8];
    // Byte 6 is shared between the halves: its low four bits end low and its next three begin
    // high. With 0x5A, low gets 0xA0000000 and high gets 5. Byte 2 is not part of the number.
    out.low = b1 | b3 << 7 | b4 << 14 | b5 << 21 | b6 << 28;
    out.high = ((b6 >> 4) & 7) | b7 << 3 | (b8 & 0x3F) << 10;
    char text[16];
    std::snprintf(text, sizeof text, "%04x%08x", out.high, out.low);
    out.instance = instanceHash(text);
    return true;
}

bool family3UsbAnswer(const uint8_t* p, int length, SerialNumber& out)
{
    if (!p || length != 9)
        return false;
    out.instance = hashOfBytes("%02x", p + 2, 6);
    // Bytes 78 56 34 12 CD AB give low 0x12345678 and high 0xABCD. The hash above takes them in
    // the order sent.
    out.low = uint32_t(p[2]) | uint32_t(p[3]) << 8 | uint32_t(p[4]) << 16 | uint32_t(p[5]) << 24;
    out.high = uint32_t(p[6]) | uint32_t(p[7]) << 8;
    return true;
}

bool serialNumberAnswer(const uint8_t* p, int length, bool hid, SerialNumber& out)
{
    if (!p || length < 9 || p[1] != 'i' || (length != 9 && !hid))
        return false;
    out.instance = hashOfBytes("%02x", p + 2, 6);
    // Bytes 12 34 56 78 9A BC give low 0x12345678 and high 0x9ABC: the first four bytes form the
    // low word.
    out.low = uint32_t(p[2]) << 24 | uint32_t(p[3]) << 16 | uint32_t(p[4]) << 8 | uint32_t(p[5]);
    out.high = uint32_t(p[6]) << 8 | uint32_t(p[7]);
    return true;
}

bool hiAnswer(const uint8_t* p, int length, SerialNumber& out, int& qr)
{
    if (!p || length < 5 || p[1] != 'w')
        return false;
    out.instance = hashOfBytes("%02x", p + 2, 3);
    out.low = uint32_t(p[2]) << 16 | uint32_t(p[3]) << 8 | uint32_t(p[4]);
    out.high = 0;
    // An answer of five bytes has fewer than four characters after the header, so the start is
    // held at byte 2.
    int from = std::max(2, length - 4);
    qr = decimalOf(p + from, length - from);
    return true;
}

int family3Revision(const uint8_t* p, int length)
{
    if (!p || length < 2)
        return -1;
    if (p[1] == nuvra::kPacketMessage && length >= 5)
        return decimalOf(p + 2, 3);
    if (length >= 6 && p[2] == nuvra::kSerialMessage)
        return decimalOf(p + 3, 3);
    return -1;
}

int revisionAnswer(const uint8_t* p, int length)
{
    if (!p || length < 5 || p[1] != nuvra::kPacketMessage)
        return -1;
    // Values above 9 are taken as text digits, since '0' is 48. Otherwise the bytes are the digits
    // themselves: 1, 2, 3 gives 123.
    if (p[2] > 9)
        return decimalOf(p + 2, 3);
    return p[2] * 100 + p[3] * 10 + p[4];
}

void parseDeviceInfoAnswer(const uint8_t* d, int n, int& hr, int& bs, int& mod)
{
    if (!d || n < 6)
        return;
    // For "HV_2_65_C" from byte 1, hr becomes '2', bs 65 and mod 'C'. Nothing is stored until the
    // digits have been checked, so hr and bs change together.
    int candidate = d[4];
    int i = 5;
    while (i < n && d[i] != '_')
        ++i;
    if (i >= n)
        return;
    int start = ++i;
    while (i < n && std::isdigit(d[i]))
        ++i;
    int digits = i - start;
    if (digits > 4 || candidate == 0)
        return;
    hr = candidate;
    bs = digits ? decimalOf(d + start, digits) : 0;
    if (i + 1 < n && d[i] == '_' && d[i + 1] >= 'A' && d[i + 1] <= 'Z') {
        // "BT" after the underscore is not a model letter and leaves mod alone; a B followed by
        // something else is one.
        bool bluetooth = d[i + 1] == 'B' && i + 2 < n && d[i + 2] == 'T';
        if (!bluetooth)
            mod = d[i + 1];
    }
}

void parseAdditionalInfoBytes(const uint8_t* p, int length, int& bs, int& bt, int& hk)
{
    if (!p)
        return;
    // The scan ends at the first zero byte or after 64 bytes, whichever comes first.
    int end = std::min(length, 64);
    for (int i = 2; i < end; ++i)
        if (p[i] == 0) { end = i; break; }
    struct Key { const char* text; int* value; } keys[] = {{"bs=<", &bs}, {"bt=<", &bt}, {"hk=<", &hk}};
    for (int i = 2; i + 4 <= end; ++i) {
        for (const Key& k : keys) {
            if (std::memcmp(p + i, k.text, 4) != 0)
                continue;
            // One to three digits, closed by '>' within the four characters after "=<".
            int j = i + 4, digits = 0;
            // A fourth digit is consumed so that it can be refused: "bs=<65>" stores 65, while
            // "bs=<1234>" changes nothing.
            while (j < end && digits < 4 && std::isdigit(p[j])) {
                ++j;
                ++digits;
            }
            if (digits >= 1 && digits <= 3 && j < end && p[j] == '>')
                *k.value = decimalOf(p + i + 4, digits);
        }
    }
}

bool versionAtLeast(const char* text, int major, int minor)
{
    if (!text)
        return false;
    if (*text == 'v' || *text == 'V')
        ++text;
    const char* dot = std::strchr(text, '.');
    if (!dot)
        return false;
    // The parts are compared as numbers, so V1.10 is newer than 1.3. atoi stops at the next dot,
    // which makes the minor of V1.3.2 equal to 3.
    int boardMajor = std::atoi(text);
    int boardMinor = std::atoi(dot + 1);
    return boardMajor > major || (boardMajor == major && boardMinor >= minor);
}

} // namespace boardex
