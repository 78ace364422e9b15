// The devices of the 2.4 GHz hub and the text forms of serials and names.
#include "DeviceText.h"
#include "PenExpression.h"
#include "TestBytes.h"
#include "TwoPointFourGHzNuvraSlate.h"
#include "TwoPointFourGHzNuvraexpression.h"
#include "TwoPointFourGHzNuvravote.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <memory>

using namespace Nuvrasystem;

// Runs one set of checks over every device class in the table. The hub pointer is null throughout,
// so these calls have to work without a hub.
TEST(Devices, TypesAndSubTypes)
{
    struct Case {
        const char* name;
        // The base pointer lets one table own devices of different classes.
        std::shared_ptr<Device> device;
        Device::Type type;
        int subType;
    };
    // Handset and slate do not override subType() and are expected to give 0. The expressions
    // depend on the hex model: 0C is 12 and gives 2, 0D is 13 and gives 1, and "12" is hex 18 and
    // gives 1.
    const Case cases[] = {
        {"handset", std::make_shared<TwoPointFourGHzNuvravote>(nullptr, 1, 2, "H", "0A0B0C0D0E0F"),
         Device::TwoPointFourGHzNuvravoteType, 0},
        {"slate", std::make_shared<TwoPointFourGHzNuvraSlate>(nullptr, 1, 2, "S", "0A0B0C0D0E0F"),
         Device::TwoPointFourGHzSlateType, 0},
        {"expression of model 0C", std::make_shared<TwoPointFourGHzNuvraexpression>(nullptr, 1, 2, "E", "0C0B0C0D0E0F"),
         Device::NuvraexpressionType, 2},
        {"expression of model 0D", std::make_shared<TwoPointFourGHzNuvraexpression>(nullptr, 1, 2, "E", "0D0B0C0D0E0F"),
         Device::NuvraexpressionType, 1},
        {"expression of no model number",
         std::make_shared<TwoPointFourGHzNuvraexpression>(nullptr, 1, 2, "E", "ZZ0B0C0D0E0F"),
         Device::NuvraexpressionType, 1},
        {"expression of a decimal 12", std::make_shared<TwoPointFourGHzNuvraexpression>(nullptr, 1, 2, "E", "12"),
         Device::NuvraexpressionType, 1},
        {"pen expression", std::make_shared<PenExpression>(nullptr, 1, 2, "P", "0C0B0C0D0E0F"),
         Device::PenExpressionType, 2},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.device->type(), c.type) << c.name;
        EXPECT_EQ(int(c.device->subType()), c.subType) << c.name;
        // Tries the values 0 to 8, so a device that also answers to a second type among them
        // fails, with that type in the message.
        for (int t = 0; t <= 8; ++t)
            EXPECT_EQ(c.device->isOfType(Device::Type(t)), t == c.type) << c.name << " type " << t;
        EXPECT_FALSE(c.device->enableRemoteControl()) << c.name;
        EXPECT_FALSE(c.device->disableRemoteControl()) << c.name;
        EXPECT_EQ(c.device->uid(), 1u);
        EXPECT_EQ(c.device->address(), 2);
        EXPECT_TRUE(c.device->isConnected());
    }
    // The serial "X" is enough here because the constructor only stores it.
    TwoPointFourGHzNuvraSlate slate(nullptr, 1, 2, "S", "X");
    EXPECT_EQ(slate.name(), QString("S"));
    EXPECT_EQ(slate.maxNameLength(), 10);
    EXPECT_TRUE(slate.hasName());
    EXPECT_FALSE(slate.hasBatteryLevel());
    EXPECT_FALSE(slate.canDoSingleChoiceSession());
}

namespace {
// Leaves name() and the connection state to Device, so the next test sees the base class
// behaviour.
class NamelessDevice : public Device {
public:
    using Device::Device;
    Type type() const override { return NoDeviceType; }
    bool isOfType(Type) const override { return false; }
};
} // namespace

// A new device already counts as connected, so the first setConnected(true) emits nothing. The
// second false in a row emits nothing either, which keeps the count at 1.
TEST(Devices, ConnectedSignalsOnlyOnChange)
{
    NamelessDevice device(nullptr, 7, 8);
    EXPECT_TRUE(device.name().isEmpty());
    QSignalSpy connected(&device, &Device::connected);
    QSignalSpy disconnected(&device, &Device::disconnected);
    device.setConnected(true);
    EXPECT_EQ(connected.count(), 0);
    device.setConnected(false);
    device.setConnected(false);
    EXPECT_EQ(disconnected.count(), 1);
    EXPECT_FALSE(device.isConnected());
    device.setConnected(true);
    EXPECT_EQ(connected.count(), 1);
    // The first index picks the emission, the second its argument: the signal carries the device
    // itself.
    EXPECT_EQ(connected.at(0).at(0).value<Device*>(), &device);
}

// The last four characters are two hex bytes in either letter case. A pair that is not hex reads
// as 0, so "12ZZ" gives 12 00, and an empty serial gives two zero bytes.
TEST(Devices, AddressOfTheSerial)
{
    const struct {
        QByteArray serial;
        QByteArray address;
    } cases[] = {
        {"0A0B0C0D0E0F", bytes({0x0E, 0x0F})},
        {"0a0b0c0d0e0f", bytes({0x0E, 0x0F})},
        {"FFFF", bytes({0xFF, 0xFF})},
        {"12ZZ", bytes({0x12, 0})},
        {"", bytes({0, 0})},
    };
    // The three classes share one helper and have to agree on each serial.
    for (const auto& c : cases) {
        EXPECT_EQ(TwoPointFourGHzNuvravote::getAddress(c.serial), c.address) << c.serial.constData();
        EXPECT_EQ(TwoPointFourGHzNuvraexpression::getAddress(c.serial), c.address);
        EXPECT_EQ(TwoPointFourGHzNuvraSlate::getAddress(c.serial), c.address);
    }
}

TEST(DeviceText, Conversions)
{
    EXPECT_EQ(NibbleArrayToASCII(bytes({0x0A, 0xF0})), QByteArray("0AF0"));
    EXPECT_TRUE(NibbleArrayToASCII(QByteArray()).isEmpty());
    // The name ends at the zero padding, so ten zeros after "Anne" add nothing.
    EXPECT_EQ(ConvertNuvraexpressionNameFromLatinAlphaOne(QByteArray("Anne") + zeros(10)), QString("Anne"));
    EXPECT_EQ(ConvertNuvraexpressionNameFromLatinAlphaOne(bytes({'Z', 0xFC, 'r'})), QString::fromUtf8("Z\xc3\xbcr"));
    // The lowest byte is written first and only six bytes are used, so the 11 22 at the top of the
    // next value leaves no trace in its text.
    EXPECT_EQ(DeviceSerialNumberToString(0xAABBCCDDEEFFull), QString("FFEEDDCCBBAA"));
    EXPECT_EQ(DeviceSerialNumberToString(0x1122AABBCCDDEEFFull), QString("FFEEDDCCBBAA"));

    // The length sits in the low four bits: 8 gives 0x58 and 15 gives 0x8F. The character type
    // value 5 sets none of the upper bits.
    EXPECT_EQ(ExpressionRegistrationNamingOptions(CharacterType_AlphanumericLower, true, 8), 0x58);
    EXPECT_EQ(ExpressionRegistrationNamingOptions(CharacterType_AutoCapital, false, 15), 0x8F);
    EXPECT_EQ(ExpressionRegistrationNamingOptions(CharacterType(5), false, 3), 0x03);
    // A length beyond its 4 bits stays in them.
    EXPECT_EQ(ExpressionRegistrationNamingOptions(CharacterType_Any, false, 0x12), 0x02);
}
