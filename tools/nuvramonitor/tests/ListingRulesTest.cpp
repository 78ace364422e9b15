// The callback's listing decisions and drawing points, and the filter text.
#include "ListingRules.h"

#include <gtest/gtest.h>

namespace {

using namespace ListingRules;

// Each int is cut to its low byte, which lets the packet builders below pass `x >> 8` or a shifted
// pen number unmasked.
QByteArray bytes(std::initializer_list<int> list)
{
    QByteArray b;
    for (int v : list)
        b.append(char(v));
    return b;
}

// Points into the array's own storage, so the result is good only while `b` lives unchanged.
const unsigned char* raw(const QByteArray& b)
{
    return reinterpret_cast<const unsigned char*>(b.constData());
}

// Pen packets: USB '!' with flags byte 7, serial with state in byte 3.
QByteArray usbPen(int penId, int state, int x = 100, int y = 200)
{
    // The state takes the low three bits and the pen number the five above: pen 1 with state 5
    // gives 0x0D. Coordinates go low byte first.
    return bytes({8, 0x21, 0, x & 0xFF, x >> 8, y & 0xFF, y >> 8, (penId << 3) | state});
}

// Here the state starts at bit 2 of byte 3, and the pen number is in byte 6: pen 4 with state 1
// gives 0x04 and 0x20. The coordinates stay zero.
QByteArray serialPen(int penId, int state)
{
    return bytes({0x89, 1, 0x21, state << 2, 0, 0, penId << 3, 0, 0});
}

// What `filters` holds depends on `view`: packet types for Mask and Value, pen numbers for Pen.
struct ListCase {
    const char* name;
    QByteArray packet;
    int view;
    QVector<quint8> filters;
    bool listed;
};

void PrintTo(const ListCase& c, std::ostream* os)
{
    *os << c.name;
}

class Listing : public ::testing::TestWithParam<ListCase> {};

// The zeroed states are enough here because no row uses the Drawing view, whose answer depends on
// earlier packets; that view has its own test below.
TEST_P(Listing, DecidesByViewAndFilter)
{
    const ListCase& c = GetParam();
    std::array<int, 16> states{};
    EXPECT_EQ(listed(raw(c.packet), uint(c.packet.size()), c.view, c.filters, states), c.listed);
}

// Mask ands the type with the filter's first value: 0x45 & 0x04 is 4, so it is listed, while 0x45
// & 0x02 is 0. Type zero can't pass any mask. Value compares whole types with all the values. The
// short pen rows filter for pen 0, so a missing byte taken as zero would show up as a false
// listing.
INSTANTIATE_TEST_SUITE_P(
    Table, Listing,
    ::testing::Values(
        ListCase{"MaskFFListsEveryNonzeroType", usbPen(1, 1), Mask, {0xFF}, true},
        ListCase{"MaskFFDropsTypeZero", bytes({3, 0, 1}), Mask, {0xFF}, false},
        ListCase{"MaskUsesTheFirstValueOnly", bytes({3, 0x45, 1}), Mask, {0x02, 0x45}, false},
        ListCase{"MaskSerialTypeFromByte2", serialPen(1, 1), Mask, {0x01}, true},
        ListCase{"MaskLongFormTypeFromByte4", bytes({0, 0, 0, 6, 0x45, 0}), Mask, {0x04}, true},
        ListCase{"MaskNoTypeByte", bytes({1}), Mask, {0xFF}, false},
        ListCase{"ValueAnyOfTheValues", bytes({3, 0x45, 1}), Value, {0x21, 0x45}, true},
        ListCase{"ValueNoneOfTheValues", bytes({3, 0x46, 1}), Value, {0x21, 0x45}, false},
        ListCase{"PenUsbPenInFilter", usbPen(2, 1), Pen, {2}, true},
        ListCase{"PenUsbPenNotInFilter", usbPen(3, 1), Pen, {2}, false},
        ListCase{"PenSlatePenByByte2", bytes({8, 0x01, 5, 0, 0, 0, 0, 0}), Pen, {5}, true},
        ListCase{"PenSerialPen", serialPen(4, 1), Pen, {4}, true},
        ListCase{"PenOtherType", bytes({3, 0x45, 1}), Pen, {0x45}, false},
        ListCase{"PenEmptyFilter", usbPen(2, 1), Pen, {}, false},
        ListCase{"PenShortPenPacket", bytes({7, 0x21, 0, 0, 0, 0, 0}), Pen, {0}, false},
        ListCase{"PenShortSerial", bytes({0x89, 1, 0x21, 0, 0, 0}), Pen, {0}, false},
        ListCase{"OtherModeListsAll", bytes({3, 0, 1}), 7, {}, true}),
    [](const ::testing::TestParamInfo<ListCase>& info) { return std::string(info.param.name); });

// The steps build on each other through `states`, which keeps the last state bits seen for each
// pen index. Moving or dropping a line changes what the later ones must return.
TEST(DrawingView, ListsOnlyChangesOfAPensStateBits)
{
    std::array<int, 16> states{};
    auto list = [&](const QByteArray& p) { return listed(raw(p), uint(p.size()), Drawing, {}, states); };
    EXPECT_FALSE(list(usbPen(1, 0, 10))) << "state 0 at start";
    EXPECT_FALSE(list(usbPen(1, 0, 3000))) << "moving alone lists nothing";
    EXPECT_TRUE(list(usbPen(1, 5)));
    EXPECT_FALSE(list(usbPen(1, 5, 999)));
    EXPECT_TRUE(list(usbPen(2, 5))) << "each pen index has its own state";
    EXPECT_TRUE(list(usbPen(1, 4))) << "the tip released";
    // Pen 1 was left at state 4 by the USB packet before; the serial packet brings 1, which counts
    // as a change and is the value found in `states[1]` at the end.
    EXPECT_TRUE(list(serialPen(1, 1))) << "a serial pen shares the table";
    EXPECT_FALSE(list(bytes({3, 0x45, 1})));
    // This packet carries pen 1 with state 7. Since `states[1]` is still 1 below, a slate packet
    // must not touch the table either.
    EXPECT_FALSE(list(bytes({8, 0x01, 1, 0, 0, 0, 0, 0x0F}))) << "slate pens are not listed";
    EXPECT_FALSE(list(bytes({7, 0x21, 0, 0, 0, 0, 0}))) << "too short for byte 7";
    EXPECT_EQ(states[1], 1);
    EXPECT_EQ(states[2], 5);
}

// `points` lists the expected result in packet order. An empty list stands for packets that draw
// nothing.
struct PointCase {
    const char* name;
    QByteArray packet;
    QVector<Point> points;
};

void PrintTo(const PointCase& c, std::ostream* os)
{
    *os << c.name;
}

class Drawing : public ::testing::TestWithParam<PointCase> {};

TEST_P(Drawing, GivesThePointsThePacketCarries)
{
    const PointCase& c = GetParam();
    EXPECT_EQ(points(raw(c.packet), uint(c.packet.size())), c.points);
}

// A point is x, y, a size that the touch rows fill, whether it is down, and the pen index. USB pen
// 1 gives index 0 and number 0 gives -1, while the serial row keeps its 1. Serial y is 2 * 16384 +
// 1 * 128 + 5. For touch, 0x82 is contact 2 with the down bit, so index 2 + 3 = 5, and 0x0C is
// contact 12, up, so 15. A contact with fewer than seven bytes left is dropped and the ones before
// it are kept.
INSTANTIATE_TEST_SUITE_P(
    Table, Drawing,
    ::testing::Values(
        PointCase{"UsbPenNumberMinusOne", usbPen(1, 1, 0x1234, 0x0567), {{0x1234, 0x0567, 0, true, 0}}},
        PointCase{"UsbPenUp", usbPen(3, 4, 5, 6), {{5, 6, 0, false, 2}}},
        PointCase{"UsbPenNumberZero", usbPen(0, 1, 5, 6), {{5, 6, 0, true, -1}}},
        PointCase{"SlatePenByByte2", bytes({8, 0x01, 18, 1, 0, 2, 0, 1}), {{1, 2, 0, true, 1}}},
        PointCase{"SlatePenZero", bytes({8, 0x01, 0, 1, 0, 2, 0, 0}), {{1, 2, 0, false, -1}}},
        PointCase{"SerialPen", bytes({0x89, 1, 0x21, 0x07, 0x7F, 0x7F, 0x08 | 0x02, 0x01, 0x05}),
                  {{65535, 32768 + 128 + 5, 0, true, 1}}},
        PointCase{"SerialShort", bytes({0x89, 1, 0x21, 0x07, 0x7F, 0x7F, 0x08, 0x01}), {}},
        PointCase{"TouchContactsPlusThree",
                  bytes({16, 0x45, 0x82, 1, 0, 2, 0, 9, 0, 0x0C, 3, 0, 4, 0, 1, 0}),
                  {{1, 2, 9, true, 5}, {3, 4, 1, false, 15}}},
        PointCase{"TouchLastContactShort", bytes({12, 0x45, 0x82, 1, 0, 2, 0, 9, 0, 0x0C, 3, 0}),
                  {{1, 2, 9, true, 5}}},
        PointCase{"UsbPenShort", bytes({7, 0x21, 0, 1, 0, 2, 0}), {}},
        PointCase{"OtherType", bytes({4, 0x46, 0, 0}), {}},
        PointCase{"Empty", QByteArray(), {}}),
    [](const ::testing::TestParamInfo<PointCase>& info) { return std::string(info.param.name); });

// Digits are taken in pairs from the left, so "212" splits into 0x21 and 0x02. Other characters
// just separate: "x1,a" gives 0x01 and 0x0A.
TEST(Filter, OneValuePerOneOrTwoHexDigits)
{
    struct {
        const char* text;
        bool changed;
        QVector<quint8> values;
    } cases[] = {
        {"FF", true, {0xFF}},
        {"21 22", true, {0x21, 0x22}},
        {"212", true, {0x21, 0x02}},
        {"x1,a", true, {0x01, 0x0A}},
        {"", false, {0x33}},
        {"zz -", false, {0x33}},
    };
    for (const auto& c : cases) {
        // The starting 0x33 shows both outcomes: text without a hex digit leaves the old filter in
        // place, and found values replace it instead of being added.
        QVector<quint8> values{0x33};
        EXPECT_EQ(parseFilter(c.text, values), c.changed) << c.text;
        EXPECT_EQ(values, c.values) << c.text;
    }
}

} // namespace
