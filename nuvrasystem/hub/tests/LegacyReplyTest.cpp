// The first-generation hub's replies and devices, parsed from packets: USB
// forms with whole bytes, serial forms with 7 bits a byte.
#include "LegacyHub.h"
#include "LegacyNuvravote.h"
#include "LegacyPinNamingResponse.h"
#include "LegacyRFResponse.h"
#include "LegacySerialEnableVoteResponse.h"
#include "LegacySerialPinNamingResponse.h"
#include "LegacySerialRFResponse.h"
#include "LegacySerialSlatePINRegistrationResponse.h"
#include "LegacySerialSlateRegistrationResponse.h"
#include "LegacySerialVoteRegistrationResponse.h"
#include "LegacySlatePINRegistrationResponse.h"
#include "LegacySlateRegistrationResponse.h"
#include "LegacyUsbEnableVoteResponse.h"
#include "LegacyVoteRegistrationResponse.h"
#include "LegacyVoteTestResponse.h"
#include "TestBytes.h"

#include <gtest/gtest.h>

using namespace Nuvrasystem;

namespace {

// Zeros are added at the end only. A packet that already has size bytes or more comes back
// unchanged, so this cannot cut one short. bytes({9, 'g'}) with size 12 gets ten zeros.
QByteArray padded(QByteArray p, int size)
{
    if (p.size() < size)
        p += zeros(size - p.size());
    return p;
}

// v spread over bytes 1, 3, 4, 5 and 6, 7 bits a byte (byte 6 takes the rest).
QByteArray serialSlate(quint32 v, int size)
{
    // 9u << 16 is 0x90000: bits 14 to 20 hold 0x24 and the other groups are 0, so the packet is 8A
    // 00 07 00 24 00 00. The list has seven bytes already, so sizes 6 and 7 give the same packet,
    // and the five-byte case has to cut it with left(5).
    return padded(bytes({0x8A, int(v & 0x7F), 7, int(v >> 7 & 0x7F), int(v >> 14 & 0x7F), int(v >> 21 & 0x7F),
                         int(v >> 28)}),
                  size);
}

// One row of the table below. The function pointer lets the checks of many reply classes share one
// loop, and the name goes into the failure message to tell the rows apart.
struct Validity {
    const char* name;
    bool (*test)(const QByteArray&);
    QByteArray packet;
    bool valid;
};

} // namespace

TEST(LegacyReplies, HeadersAndLengths)
{
    // A packet does not tell by itself which reply it is: 0A 'h' with 10 bytes passes both the RF
    // and the enable check, and 09 'g' with 9 bytes passes for PIN naming here and for
    // registration in the device id test. For the serial enable reply bit 7 of the header bytes
    // does not count: 0B and E8 pass here, 8B and 68 are read further down.
    const Validity cases[] = {
        {"rf usb", LegacyRFResponse::isValidPacket, padded(bytes({0x0A, 'h'}), 10), true},
        {"rf usb long", LegacyRFResponse::isValidPacket, padded(bytes({0x0A, 'h'}), 11), false},
        {"rf serial", LegacySerialRFResponse::isValidPacket, padded(bytes({0x8B, 0, 'h'}), 11), true},
        {"rf serial short", LegacySerialRFResponse::isValidPacket, padded(bytes({0x8B, 0, 'h'}), 10), false},
        {"registration usb 12 bytes", LegacyVoteRegistrationResponse::isValidPacket, padded(bytes({9, 'g'}), 12), true},
        {"registration usb 8 bytes", LegacyVoteRegistrationResponse::isValidPacket, padded(bytes({9, 'g'}), 8), false},
        {"registration serial", LegacySerialVoteRegistrationResponse::isValidPacket,
         padded(bytes({0x8A, 0, 0x67}), 10), true},
        {"registration serial 11 bytes", LegacySerialVoteRegistrationResponse::isValidPacket,
         padded(bytes({0x8A, 0, 0x67}), 11), false},
        {"vote test", LegacyVoteTestResponse::isValidPacket, padded(bytes({9, 'e'}), 9), true},
        {"vote test long", LegacyVoteTestResponse::isValidPacket, padded(bytes({9, 'e'}), 10), false},
        {"enable usb", LegacyUsbEnableVoteResponse::isValidPacket, padded(bytes({0x0A, 'h'}), 10), true},
        {"enable serial", LegacySerialEnableVoteResponse::isValidPacket, padded(bytes({0x0B, 0, 0xE8}), 11), true},
        {"slate usb", LegacySlateRegistrationResponse::isValidPacket, padded(bytes({9, 7}), 9), true},
        {"slate usb other code", LegacySlateRegistrationResponse::isValidPacket, padded(bytes({9, 8}), 9), false},
        {"slate serial id 9", LegacySerialSlateRegistrationResponse::isValidPacket, serialSlate(9u << 16, 6), true},
        {"slate serial id 0", LegacySerialSlateRegistrationResponse::isValidPacket, serialSlate(0, 6), false},
        {"slate serial id 64", LegacySerialSlateRegistrationResponse::isValidPacket, serialSlate(64u << 16, 6), false},
        {"slate serial 5 bytes", LegacySerialSlateRegistrationResponse::isValidPacket, serialSlate(9u << 16, 6).left(5),
         false},
        {"pin naming usb", LegacyPinNamingResponse::isValidPacket, padded(bytes({9, 'g'}), 9), true},
        {"pin naming usb long", LegacyPinNamingResponse::isValidPacket, padded(bytes({9, 'g'}), 10), false},
        {"pin naming serial", LegacySerialPinNamingResponse::isValidPacket, padded(bytes({0x0A, 0, 0x67}), 10), true},
        {"empty", LegacyRFResponse::isValidPacket, QByteArray(), false},
    };
    for (const Validity& c : cases)
        EXPECT_EQ(c.test(c.packet), c.valid) << c.name;
}

TEST(LegacyReplies, ConfigurationFields)
{
    // Byte 2 = 0x7E: the band's bits 5 and 6 are also the slate channel's.
    const LegacyRFResponse usb(padded(bytes({0x0A, 'h', 0x7E, 0xFF}), 10));
    // 0x7E is 0111 1110 in binary. The expected values fit a vote channel in bits 1 and 2 (3), a
    // band in bits 3 to 6 (15) and a slate channel in bits 5 and 6 (3).
    ASSERT_TRUE(usb.isValid());
    EXPECT_EQ(usb.voteChannel(), 3);
    EXPECT_EQ(usb.rfBand(), 15);
    EXPECT_EQ(usb.slateChannel(), 3);
    // Byte 3 is read as a signed byte, so 0xFF gives -1 and not 255.
    EXPECT_EQ(usb.boardId(), -1);

    // The serial form has the channels in byte 1 and the board in byte 3, around the code in byte
    // 2. 0x22 is 0010 0010, which by the same bits gives vote channel 1, band 4 and slate channel
    // 1.
    const LegacySerialRFResponse serial(padded(bytes({0x8B, 0x22, 0x68, 0x05}), 11));
    ASSERT_TRUE(serial.isValid());
    EXPECT_EQ(serial.voteChannel(), 1);
    EXPECT_EQ(serial.rfBand(), 4);
    EXPECT_EQ(serial.slateChannel(), 1);
    EXPECT_EQ(serial.boardId(), 5);

    // The code is 0x69 in place of 0x68. The other bytes would give channel 3 and board 5, so the
    // ones expected below show that nothing is taken from a refused packet.
    const LegacySerialRFResponse refused(padded(bytes({0x8B, 0x7E, 0x69, 0x05}), 11));
    EXPECT_FALSE(refused.isValid());
    for (int field : {refused.voteChannel(), refused.rfBand(), refused.slateChannel(), refused.boardId()})
        EXPECT_EQ(field, 1);
    // A reply made without a packet has the same default as a refused one.
    const LegacySerialRFResponse made;
    EXPECT_EQ(made.boardId(), 1);
}

TEST(LegacyReplies, DeviceIdsAndFlags)
{
    // Bytes 2 to 4 = 01 02 83: registration and PIN naming drop bit 7 of byte 4, the enable reply keeps it.
    const QByteArray nine = padded(bytes({9, 'g', 0x01, 0x02, 0x83, 0, 0x01, 0, 0xFE}), 9);
    const LegacyVoteRegistrationResponse registration(nine);
    ASSERT_TRUE(registration.isValid());
    // The id is little-endian: 0x01 + (0x02 << 8) + (0x03 << 16), where 0x03 is what remains of
    // 0x83.
    EXPECT_EQ(registration.deviceId(), 0x030201u);
    EXPECT_TRUE(registration.batteryLow());
    // The version is the last byte, 0xFE, as a signed number.
    EXPECT_EQ(registration.deviceVersion(), -2);
    EXPECT_EQ(LegacyPinNamingResponse(nine).deviceId(), 0x030201u);
    EXPECT_EQ(LegacyVoteTestResponse::getDeviceID(nine), 0x030201u);
    EXPECT_EQ(LegacyUsbEnableVoteResponse(padded(bytes({0x0A, 'h', 0x01, 0x02, 0x83}), 10)).deviceId(), 0x830201u);

    // Serial: 7 bits a byte, the lowest first; battery low is 0x10 in the low 7 bits of byte 6.
    struct Serial {
        int byte6;
        bool low;
    };
    // The low 7 bits must equal 0x10, it is not a test of one bit: 0x90 counts as low because its
    // top bit is dropped, while 0x11 has the same bit set and does not count.
    for (const Serial& s : {Serial{0x90, true}, Serial{0x10, true}, Serial{0x11, false}, Serial{0, false}}) {
        const LegacySerialVoteRegistrationResponse reply(
            bytes({0x8A, 0x7F, 0x67, 0x01, 0x02, 0, s.byte6, 0, 0, 0x7F}));
        ASSERT_TRUE(reply.isValid());
        // Bytes 1, 3 and 4 carry the id, as byte 2 is the code: 127 + 128 + 32768 = 33023.
        EXPECT_EQ(reply.deviceId(), 0x7Fu + (1u << 7) + (2u << 14));
        EXPECT_EQ(reply.batteryLow(), s.low) << s.byte6;
        EXPECT_EQ(reply.deviceVersion(), 127);
    }
    // Every id byte is sent with its top bit set: 0x85, 0x81 and 0x82 must count as 5, 1 and 2,
    // which gives 32901.
    EXPECT_EQ(LegacySerialEnableVoteResponse(padded(bytes({0x8B, 0x85, 0x68, 0x81, 0x82}), 11)).deviceId(),
              0x05u + (1u << 7) + (2u << 14));
    EXPECT_EQ(LegacySerialEnableVoteResponse().deviceId(), 0u);
}

TEST(LegacyReplies, SlatesWithSignedWidening)
{
    const LegacySlateRegistrationResponse usb(padded(bytes({9, 7, 0, 0, 0x85, 0, 0, 0x93}), 9));
    ASSERT_TRUE(usb.isValid());
    // The slate id is byte 4 and the second value byte 7, both without the top bit: 0x85 gives 5
    // and 0x93 gives 0x13.
    EXPECT_EQ(usb.slateId(), 5);
    EXPECT_EQ(usb.secondValue(), 0x13);

    // A byte with its top bit set fills every bit above it: byte 3 = 0x80 sets bits 14 and up,
    // so bits 16 to 22 are all ones (127, out of range); byte 1 = 0xFF reaches bit 7 and up.
    struct Case {
        QByteArray packet;
        bool valid;
        int slate;
    };
    // In the last row 0x24 << 14 equals 9 << 16, so the slate is 9 again. Its byte 6 begins at bit
    // 28, above the slate's bits 16 to 22, so 0x55 there changes nothing.
    const Case registrations[] = {
        {serialSlate(9u << 16, 6), true, 9},
        {bytes({0x8A, 0, 7, 0x80, 0, 0}), false, 0},
        {bytes({0x8A, 0xFF, 7, 0, 0, 0}), false, 0},
        {bytes({0x8A, 0, 7, 0, 0x24, 0x00, 0x55}), true, 9},
    };
    for (const Case& c : registrations) {
        const LegacySerialSlateRegistrationResponse reply(c.packet);
        EXPECT_EQ(reply.isValid(), c.valid) << c.packet.toHex().constData();
        // A refused packet must give slate 0, which is outside the valid ids 1 to 63.
        EXPECT_EQ(reply.slateId(), c.slate) << c.packet.toHex().constData();
    }

    // PIN digits are bits 8-15, 16-23 and 24-31, each 1 to 6; the slate id bits 0-7, 1 to 63.
    struct Pin {
        quint32 value;
        bool valid;
        const char* pin;
        int slate;
    };
    // The digits are read from the lowest byte up: 0x03060109 has slate 9, then 1, 6 and 3, so the
    // PIN is "163" and not "361". The refused rows each break one rule and must leave both the PIN
    // and the slate empty.
    const Pin pins[] = {
        {0x03060109, true, "163", 9},
        {0x03000109, false, "", 0},   // second digit 0
        {0x03070109, false, "", 0},   // second digit 7
        {0x0306013F, true, "163", 63},
        {0x03060140, false, "", 0},   // slate 64
        {0x06060600, false, "", 0},   // slate 0
    };
    for (const Pin& p : pins) {
        const LegacySerialSlatePINRegistrationResponse reply(serialSlate(p.value, 7));
        EXPECT_EQ(reply.isValid(), p.valid) << std::hex << p.value;
        EXPECT_EQ(reply.pin(), QString::fromLatin1(p.pin)) << std::hex << p.value;
        EXPECT_EQ(reply.slateId(), p.slate) << std::hex << p.value;
    }
    // Byte 5 = 0xC0 as a signed byte reaches bit 31: the third digit is 0xF8, invalid.
    EXPECT_FALSE(LegacySerialSlatePINRegistrationResponse::isValidPacket(
        bytes({0x8A, 0x09, 7, 0x02, 0x18, 0xC0, 0})));
    // 63 is the highest slate id, and 7 is the first value above the highest digit.
    EXPECT_TRUE(LegacySerialSlatePINRegistrationResponse::isValidSlateID(63));
    EXPECT_FALSE(LegacySerialSlatePINRegistrationResponse::isValidPin(7));

    // USB digits are taken as they come, 0 to 7.
    const LegacySlatePINRegistrationResponse usbPin(padded(bytes({9, 7, 0x8C, 0x0F, 0x00, 0x06}), 9));
    // Byte 2 without its top bit is the slate, 0x8C giving 0x0C. Bytes 3 to 5 give one digit each
    // from their low three bits, so 0x0F counts as 7; unlike the serial form, 0 and 7 do not make
    // the packet invalid.
    ASSERT_TRUE(usbPin.isValid());
    EXPECT_EQ(usbPin.slateId(), 0x0C);
    EXPECT_EQ(usbPin.pin(), "706");
}

TEST(LegacyReplies, PinNamingLetters)
{
    struct Case {
        QByteArray packet;
        const char* text;
    };
    // Values 1 to 6 give A to F and 7 gives a space, but 0 adds no character at all: 4, 0, 6 is
    // "DF" with two characters. A short text therefore does not tell which position was empty.
    const Case cases[] = {
        // USB: bit 7 of byte 4 and byte 5 = 0x0A give 4, 1 and 2.
        {padded(bytes({9, 'g', 1, 2, 0x80, 0x0A}), 9), "DAB"},
        {padded(bytes({9, 'g', 1, 2, 0x00, 0x00}), 9), ""},
        {padded(bytes({9, 'g', 1, 2, 0x80, 0xFF}), 9), "   "},      // 7, 7, 7
        {padded(bytes({9, 'g', 1, 2, 0x80, 0x06}), 9), "DF"},       // 4, 0, 6
    };
    for (const Case& c : cases) {
        const LegacyPinNamingResponse reply(c.packet);
        ASSERT_TRUE(reply.isValid());
        EXPECT_EQ(reply.pinText(), QString::fromLatin1(c.text)) << c.packet.toHex().constData();
    }
    // Serial: first = bit 2 of byte 5 as bit 2 with bits 2-3 of byte 6; second = bits 0-1 of byte 6
    // as bits 1-2 with bit 6 of byte 5; third = bits 3-5 of byte 5.
    struct Serial {
        int b5, b6;
        const char* text;
    };
    // First row: byte 5 is 0x5C and byte 6 is 0x05. First letter 4 + 1 = 5 (E), second 2 + 1 = 3
    // (C), third 3 (C). In the last row 0x0C fills only the low two bits of the first letter,
    // which gives 3 (C).
    for (const Serial& s : {Serial{0x04 | 0x40 | (3 << 3), 0x04 | 0x01, "ECC"}, Serial{0, 0, ""},
                            Serial{0x00, 0x0C, "C"}}) {
        const LegacySerialPinNamingResponse reply(bytes({0x8A, 0x05, 0x67, 0x01, 0, s.b5, s.b6, 0, 0, 0}));
        ASSERT_TRUE(reply.isValid());
        EXPECT_EQ(reply.pinText(), QString::fromLatin1(s.text)) << s.b5 << " " << s.b6;
        EXPECT_EQ(reply.deviceId(), 0x05u + (1u << 7));
    }
    EXPECT_EQ(LegacyPinNamingResponse().translateToPinCharacter(6), QChar('F'));
    EXPECT_EQ(LegacyPinNamingResponse().translateToPinCharacter(7), QChar(' '));
}

TEST(LegacyHubStatics, ProductsPinsAndAddresses)
{
    struct Product {
        int id;
        int pens;
        bool registration;
        bool wx7;
    };
    // The pen count does not follow from the other two answers: 395 and 400 both support
    // registration, yet have 2 pens and 1.
    for (const Product& p : {Product{395, 2, true, false}, Product{850, 2, false, true}, Product{400, 1, true, false},
                             Product{389, 1, true, false}, Product{899, 2, false, true}}) {
        EXPECT_EQ(LegacyHub::determinePenCount(p.id), p.pens) << p.id;
        EXPECT_EQ(LegacyHub::determineIfSupportsRegistration(p.id), p.registration) << p.id;
        EXPECT_EQ(LegacyHub::determineIfWX7Board(p.id), p.wx7) << p.id;
    }
    // A to F map to 1 to 6. Anything else tried here gives '0', and a small letter is not taken
    // for its capital.
    EXPECT_EQ(LegacyHub::toLegacyPINChar('A'), QChar('1'));
    EXPECT_EQ(LegacyHub::toLegacyPINChar('F'), QChar('6'));
    EXPECT_EQ(LegacyHub::toLegacyPINChar('G'), QChar('0'));
    EXPECT_EQ(LegacyHub::toLegacyPINChar('a'), QChar('0'));
    // Only the last four hex digits of the id make the address, high byte first.
    EXPECT_EQ(LegacyNuvravote::getAddress("12ab34cd"), bytes({0x34, 0xCD}));
}
