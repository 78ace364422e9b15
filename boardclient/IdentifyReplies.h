// Readers of the boards' answers to the identification commands. Pure
// functions over one reply and its length; none reads past that length.
#pragma once

#include <cstdint>

namespace boardex {

// h = h * 33 + c over the text's characters (signed), with the instance bit set.
uint32_t instanceHash(const char* text);

// major x 100 + minor of a version text such as V3.41 or V10.05.
int versionNumberOf(const char (&versionText)[8]);

// The version answer to ":Q1\r". For an HID slot hidText receives the text
// from byte 2 and versionText becomes "V8.00".
bool parseVersionAnswer(const uint8_t* p, int length, bool serialLine, bool hid, char (&versionText)[8],
                        char (&hidText)[32]);

struct SerialNumber {
    uint32_t high = 0;
    uint32_t low = 0;
    uint32_t instance = 0;
};

// Family 3 on a serial line: a 10-byte answer of seven-bit groups.
bool family3SerialLineAnswer(const uint8_t* p, int length, SerialNumber& out);
// Family 3 over USB: a 9-byte answer, bytes 2 to 7 little-endian.
bool family3UsbAnswer(const uint8_t* p, int length, SerialNumber& out);
// Families 8, 13 and 14: [9, 'i', six bytes big-endian, x]; HID slots may send more.
bool serialNumberAnswer(const uint8_t* p, int length, bool hid, SerialNumber& out);
// Families 5 and 20: the 'w' answer; qr receives its last four characters' value.
bool hiAnswer(const uint8_t* p, int length, SerialNumber& out, int& qr);

// The ":QR\r" answer of family 3 ('2' answer or serial general message); -1 when neither.
int family3Revision(const uint8_t* p, int length);
// The ":QR\r" answer of families 8, 13 and 14 (byte 1 '2'); -1 when not one.
int revisionAnswer(const uint8_t* p, int length);

// The raw ":DI\r" answer: hardware revision, board size and model letter.
// Each is written only when the answer carries it.
void parseDeviceInfoAnswer(const uint8_t* d, int length, int& hr, int& bs, int& mod);

// "bs=<n>", "bt=<n>" and "hk=<n>" in an ":XC\r" answer (byte 1 0xC0).
void parseAdditionalInfoBytes(const uint8_t* p, int length, int& bs, int& bt, int& hk);

// Compares an HID version text (v6.7, V1.3.2) with major.minor.
bool versionAtLeast(const char* text, int major, int minor);

} // namespace boardex
