// The HID report descriptor parser against descriptors of common devices (the
// boot mouse and keyboard of the HID class definition's examples, a keyboard
// with media keys under two top-level collections, a vendor-page board), its
// refusal of malformed bytes, the HID device list parser, and the enumeration
// by usage on a machine whose HID devices are unknown to the test.
#include "HidEnumerate.h"
#include "Log.h"
#include "TestPeers.h"
#include "ThirdPartyDevices.h"

#include <gtest/gtest.h>

#include <hidapi/hidapi.h>

#include <fstream>

using nuvra::HidElement;
using nuvra::HidElementType;

namespace {

// Keeps only the hex digits, so spaces and line joins in the descriptor text don't matter, then
// reads them in pairs: "05 01" becomes {0x05, 0x01}. A digit left over at the end is dropped, and
// empty text gives an empty vector.
std::vector<uint8_t> bytesOf(const std::string& hexText)
{
    std::vector<uint8_t> out;
    std::string digits;
    for (char c : hexText)
        if (std::isxdigit(static_cast<unsigned char>(c)))
            digits += c;
    for (size_t i = 0; i + 1 < digits.size(); i += 2)
        out.push_back(uint8_t(std::stoi(digits.substr(i, 2), nullptr, 16)));
    return out;
}

nuvra::HidDescriptor parse(const std::string& hexText)
{
    std::vector<uint8_t> b = bytesOf(hexText);
    return nuvra::parseHidReportDescriptor(b.data(), b.size());
}

// Adds 1 for each element where type, page and usage all match. The tests compare the result with
// exactly 1, so a usage listed twice fails as much as a missing one.
size_t countOf(const nuvra::HidDescriptor& d, HidElementType type, uint16_t page, uint16_t usage)
{
    size_t n = 0;
    for (const HidElement& e : d.elements)
        n += e.type == type && e.usagePage == page && e.usage == usage;
    return n;
}

const char* const kBootMouse =
    "05 01 09 02 a1 01 09 01 a1 00 05 09 19 01 29 03 15 00 25 01 95 03 75 01 81 02 95 01 75 05 81 01"
    "05 01 09 30 09 31 15 81 25 7f 75 08 95 02 81 06 c0 c0";
// Eight modifier bits (usages e0 to e7), a constant byte, five LED output bits with three bits of
// padding, then an array of six key slots whose usages run from 0 to 0x65.
const char* const kBootKeyboard =
    "05 01 09 06 a1 01 05 07 19 e0 29 e7 15 00 25 01 75 01 95 08 81 02 95 01 75 08 81 01 95 05 75 01"
    "05 08 19 01 29 05 91 02 95 01 75 03 91 01 95 06 75 08 15 00 25 65 05 07 19 00 29 65 81 00 c0";
const char* const kKeyboardWithMediaKeys =
    "05 01 09 06 a1 01 85 01 05 07 19 e0 29 e7 15 00 25 01 75 01 95 08 81 02 c0"
    "05 0c 09 01 a1 01 85 02 15 00 26 ff 03 19 00 2a ff 03 75 10 95 01 81 00 c0";
// Extended (4-byte) usages name their page themselves.
const char* const kVendorBoard =
    "06 00 ff 0b 01 00 00 ff a1 01 85 02 09 01 15 00 26 ff 00 75 08 95 3f 81 02"
    "85 05 09 02 95 3f b1 02 85 06 09 03 95 3f 91 02 c0";

TEST(HidDescriptor, BootMouse)
{
    nuvra::HidDescriptor d = parse(kBootMouse);
    EXPECT_TRUE(d.complete);
    EXPECT_FALSE(d.reportIds);
    // Two collections, three buttons, the five constant padding bits as one element, then X and Y:
    // 2 + 3 + 1 + 2 = 8. Padding declares no usage of its own but still takes a place in the list.
    ASSERT_EQ(d.elements.size(), 8u);
    EXPECT_EQ(d.elements[0].type, HidElementType::Collection);
    EXPECT_EQ(d.elements[0].depth, 0);
    EXPECT_EQ(d.elements[1].usage, 1);   // the physical pointer collection
    EXPECT_EQ(d.elements[1].depth, 1);
    EXPECT_EQ(countOf(d, HidElementType::Input, 9, 2), 1u);
    EXPECT_EQ(countOf(d, HidElementType::Input, 1, 0x31), 1u);
    const HidElement& y = d.elements.back();
    EXPECT_EQ(y.reportSize, 8u);
    // X and Y come from one input item with count 2 (95 02). Each element carries the count of its
    // whole item, not a share of it.
    EXPECT_EQ(y.reportCount, 2u);
    EXPECT_TRUE(nuvra::hidConformsTo(d, 1, 2));
    EXPECT_FALSE(nuvra::hidConformsTo(d, 1, 1));   // nested, not top level
}

TEST(HidDescriptor, BootKeyboardListsItsLedOutputs)
{
    nuvra::HidDescriptor d = parse(kBootKeyboard);
    EXPECT_TRUE(d.complete);
    EXPECT_TRUE(nuvra::hidConformsTo(d, 1, 6));
    // The LEDs are declared only as a range, 19 01 to 29 05, so finding usage 3 shows that a range
    // is expanded into one element per usage.
    EXPECT_EQ(countOf(d, HidElementType::Output, 8, 3), 1u);
    EXPECT_EQ(countOf(d, HidElementType::Input, 7, 0xE1), 1u);
    // 0x65 is the upper end of the key array's range, which checks that the usage maximum is
    // included.
    EXPECT_EQ(countOf(d, HidElementType::Input, 7, 0x65), 1u);
}

TEST(HidDescriptor, TwoTopLevelCollectionsWithReportIds)
{
    nuvra::HidDescriptor d = parse(kKeyboardWithMediaKeys);
    EXPECT_TRUE(d.complete);
    EXPECT_TRUE(d.reportIds);
    EXPECT_TRUE(nuvra::hidConformsTo(d, 1, 6));
    EXPECT_TRUE(nuvra::hidConformsTo(d, 0x0C, 1));
    for (const HidElement& e : d.elements) {
        if (e.type == HidElementType::Input) {
            // The first collection declares 85 01 and the second 85 02, so the usage page alone
            // tells which report an input belongs to.
            EXPECT_EQ(e.reportId, e.usagePage == 0x0C ? 2 : 1);
        }
    }
    // Volume up, 0xE9, lies within the range 0 to 0x3FF, whose maximum is given as a two-byte item
    // (2a ff 03). That range has 1024 usages, so a much lower limit on expansion would lose media
    // keys.
    EXPECT_EQ(countOf(d, HidElementType::Input, 0x0C, 0xE9), 1u);
}

TEST(HidDescriptor, VendorBoardReports)
{
    nuvra::HidDescriptor d = parse(kVendorBoard);
    EXPECT_TRUE(d.complete);
    EXPECT_TRUE(nuvra::hidConformsTo(d, 0xFF00, 1));
    // One collection, then one element each for input report 2, feature report 5 and output report
    // 6. The 63 fields of a report (95 3f) share a single usage and stay one element with a count.
    ASSERT_EQ(d.elements.size(), 4u);
    EXPECT_EQ(d.elements[2].type, HidElementType::Feature);
    EXPECT_EQ(d.elements[2].reportId, 5);
    EXPECT_EQ(d.elements[2].reportCount, 63u);
    EXPECT_EQ(d.elements[3].type, HidElementType::Output);
    EXPECT_EQ(d.elements[3].usagePage, 0xFF00);
}

TEST(HidDescriptor, MalformedBytesStopTheParseWithoutReadingPastThem)
{
    struct Case {
        const char* name;
        const char* bytes;
        size_t elements;   // kept from before the fault
    };
    // The expected counts show that elements read before the fault are kept and that nothing after
    // it is added. In "end without collection" the second c0 has nothing to close, so the
    // collection after it is not listed and the count stays at 1. In "long item cut short" the
    // item announces 0x10 data bytes and only two follow.
    const Case cases[] = {
        {"item cut short", "05 01 09 02 a1 01 09 30 75 08 95 01 81 02 26 ff", 2},
        {"end without collection", "05 01 09 02 a1 01 c0 c0 09 01 a1 01", 1},
        {"collection left open", "05 01 09 02 a1 01", 1},
        {"pop without push", "05 01 b4 09 02 a1 01 c0", 0},
        {"long item cut short", "05 01 09 02 a1 01 fe 10 00 01 02", 1},
    };
    for (const Case& c : cases) {
        nuvra::HidDescriptor d = parse(c.bytes);
        EXPECT_FALSE(d.complete) << c.name;
        EXPECT_EQ(d.elements.size(), c.elements) << c.name;
    }
    // Pushes deeper than any device needs, and a usage range of every usage of a page.
    std::string deep = "05 01";
    for (int i = 0; i < 40; ++i)
        deep += " a4";
    EXPECT_FALSE(parse(deep).complete);
    // The range 0 to 0xFFFF names 65536 usages. The parse still counts as complete, but the list
    // is capped: one collection and at most 1024 usages give the limit of 1025 below.
    nuvra::HidDescriptor wide = parse("05 01 09 02 a1 01 19 00 2a ff ff 75 01 95 01 81 02 c0");
    EXPECT_TRUE(wide.complete);
    EXPECT_LE(wide.elements.size(), 1025u);
    EXPECT_TRUE(nuvra::parseHidReportDescriptor(nullptr, 10).elements.empty());
}

TEST(ThirdPartyList, Lines)
{
    struct Case {
        const char* line;
        bool accepted;
        _third_party_device_description d;
    };
    // Fields are hexadecimal, in either case and with or without 0x. The long form has eleven
    // fields, with the feature report id in the sixth and the output report id in the eighth. The
    // five-field form ends with the feature report id and leaves the output id 0; it is refused
    // here for usage 2 and for vendor 1234. A number too large for its field is refused, not cut
    // down.
    const Case cases[] = {
        {"28e1|0|d|4|0|5|0|6|40|2|40", true, {0x28E1, 0, 0x0D, 4, 5, 6}},
        {"28E1|0|D|4|0|5|0|6|40|2|40", true, {0x28E1, 0, 0x0D, 4, 5, 6}},
        {"0x0d48|0x0f|ff00|1|0|5|0|6|40|2|40 trailing", true, {0x0D48, 0x0F, 0xFF00, 1, 5, 6}},
        {"4b8|1|ff00|1|3", true, {0x4B8, 1, 0xFF00, 1, 3, 0}},
        {"4b8|1|ff00|2|3", false, {}},
        {"1234|1|ff00|1|3", false, {}},
        {"# 28e1|0|d|4|0|5|0|6|40|2|40", false, {}},
        {"28e1|0|d|4|0|5|0|6|40|2", false, {}},
        {"128e1ffff0|0|d|4|0|5|0|6|40|2|40", false, {}},
        {"", false, {}},
    };
    for (const Case& c : cases) {
        _third_party_device_description d{};
        ASSERT_EQ(parseThirdPartyLine(c.line, &d), c.accepted) << c.line;
        if (!c.accepted)
            continue;
        EXPECT_EQ(d.vendorId, c.d.vendorId) << c.line;
        EXPECT_EQ(d.productId, c.d.productId) << c.line;
        EXPECT_EQ(d.usagePage, c.d.usagePage) << c.line;
        EXPECT_EQ(d.usage, c.d.usage) << c.line;
        EXPECT_EQ(d.featureReportId, c.d.featureReportId) << c.line;
        EXPECT_EQ(d.outputReportId, c.d.outputReportId) << c.line;
    }
}

TEST(ThirdPartyList, FilesKeepTheFirstDefinitionAndNoTailOfALongLine)
{
    TempDir dir;
    const std::string first = dir.path() + "/system.ini", second = dir.path() + "/user.ini";
    {
        std::ofstream out(first);
        out << "28e1|0|d|4|0|5|0|6|40|2|40\n";
        // The tail of a line longer than 1023 characters is not read as a line.
        out << "#" << std::string(1030, 'x') << "|\n" << "0d48|1|ff00|1|0|5|0|6|40|2|40\n";
        // The # and 1022 fillers make exactly 1023 characters. A reader that took the rest as a
        // new line would find a valid five-field entry there, and the list would grow to three.
        out << "#" << std::string(1022, 'y') << "4b8|1|ff00|1|3\n";
    }
    {
        std::ofstream out(second);
        // Same ids and usage as the first file's entry but feature report 9. The 5 expected below
        // shows that the earlier file wins.
        out << "28e1|0|d|4|0|9|0|6|40|2|40\n";
    }
    std::vector<_third_party_device_description> list;
    loadThirdPartyIniFile(first, list);
    loadThirdPartyIniFile(second, list);
    loadThirdPartyIniFile(dir.path() + "/missing.ini", list);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].featureReportId, 5u);
    EXPECT_EQ(list[1].vendorId, 0x0D48u);
}

TEST(HidEnumerateByUsage, UnknownIdsAreNotWildcards)
{
    // Whatever HID devices this machine has, none has these ids, and 0 matches only 0.
    testing::internal::CaptureStdout();
    EXPECT_EQ(hid_enumerate_by_usage(0xFFFE, 0xFFFE, 0xFF00, 1), nullptr);
    // In hidapi's own hid_enumerate a vendor or product id of 0 matches any device. Page 1 with
    // usage 2 is a mouse, so such a wildcard would return a result on a machine with a mouse
    // attached.
    EXPECT_EQ(hid_enumerate_by_usage(0, 0, 1, 2), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    hid_exit();
}

} // namespace
