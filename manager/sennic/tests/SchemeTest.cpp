// Scheme documents made with xmlstarlet (pretty-printed by xmlstarlet fo,
// compacted by xmllint --noblanks) and the records built from them.
#include "scheme.h"

#include "TestPeers.h"

#include <QLocale>
#include <QXmlStreamReader>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

namespace {

// One step of building a document: an element appended under parent, then its attributes. A parent
// has to come earlier in the list than its children, because the steps run in order.
struct Element {
    std::string parent;   // an XPath; "" puts the attributes on the root
    std::string name;
    std::vector<std::pair<std::string, std::string>> attributes;
};

enum class Form { Pretty, Compact };

// Turns the list into one shell pipeline that starts from an empty scheme element. An element
// becomes a -t elem step under its parent's path, followed by a -t attr step for each attribute.
// Element and attribute names go in unquoted, so they must be plain words; paths and values are
// quoted.
QByteArray makeScheme(const std::vector<Element>& elements, Form form)
{
    std::string command = "echo '<scheme/>' | xmlstarlet ed";
    for (const Element& e : elements) {
        std::string target = "/scheme";
        if (!e.name.empty()) {
            command += " -s " + shellQuoted(e.parent) + " -t elem -n " + e.name;
            // last() picks the element just appended. With two infrared elements under one parent,
            // a bare path would match both and give the first one the second's attributes too.
            target = "(" + e.parent + "/" + e.name + ")[last()]";
        }
        for (const auto& [key, value] : e.attributes)
            command += " -s " + shellQuoted(target) + " -t attr -n " + key + " -v " + shellQuoted(value);
    }
    // Pretty puts white space between the tags and Compact none; the reader must give the same
    // values either way.
    command += form == Form::Pretty ? " | xmlstarlet fo" : " | xmllint --noblanks -";
    return QByteArray::fromStdString(commandOutput(command));
}

std::vector<uint8_t> bytesOf(const void* p, size_t n)
{
    auto* b = static_cast<const uint8_t*>(p);
    return std::vector<uint8_t>(b, b + n);
}

// Least significant byte first: 300 becomes 2C 01 00 00. The cast to unsigned comes before the
// shift, so -1 gives four bytes of FF.
std::vector<uint8_t> le32(std::initializer_list<int32_t> values)
{
    std::vector<uint8_t> out;
    for (int32_t v : values)
        for (int i = 0; i < 4; ++i)
            out.push_back(uint8_t(uint32_t(v) >> (8 * i)));
    return out;
}

// Some values do not fit their record fields: line_x 300 goes into one byte and update_frames
// 70000 into two. gap_x has an empty third item.
const std::vector<Element> kFull = {
    {"", "", {{"name", "demo board"}, {"revision", "3"}, {"type", "-2"}}},
    {"/scheme", "specific", {{"module_size", "5.57"}, {"contacts", "10"}, {"fps", "120"}}},
    {"/scheme", "hardware", {}},
    {"/scheme/hardware", "infrared",
     {{"led_x", "64"}, {"led_y", "48"}, {"gap_x", "3:4::6"}, {"gap_y", "1:2"}, {"line_x", "300"}, {"line_y", "7"}}},
    {"/scheme/hardware", "scanner", {{"name", "kv20r5"}, {"noise_to_signal_ratio", "1"}}},
    {"/scheme/hardware/scanner", "background",
     {{"max_fall_ratio", "0.5"}, {"forcibly_update_ratio", "0.25"}, {"compensation", "-2"}, {"dc_compensation", "513"},
      {"update_frames", "70000"}}},
    {"/scheme/hardware/scanner", "edge", {{"factor", "1.0"}}},
    {"/scheme/hardware/scanner", "w", {{"head", "1"}, {"tail", "2"}}},
    {"/scheme/hardware/scanner", "h", {{"head", "3"}, {"tail", "4"}}},
    {"/scheme/hardware/scanner", "amp", {{"w", "300"}, {"h", "400"}}},
    {"/scheme", "structure", {}},
    {"/scheme/structure", "border", {{"left", "10"}, {"top", "20"}, {"right", "30"}, {"bottom", "40"}}},
    {"/scheme/structure", "margin", {{"left", "1"}}},
    {"/scheme/structure", "shielded", {{"left", "-1"}, {"top", "5"}, {"right", "6"}, {"bottom", "7"}}},
    {"/scheme", "layout", {{"orientation", "2"}}},
    {"/scheme/layout", "side", {{"type", "hr"}}},
};

class Schemes : public ::testing::TestWithParam<Form> {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(programAvailable("xmlstarlet"));
        ASSERT_TRUE(programAvailable("xmllint"));
    }
};

TEST_P(Schemes, AFullSchemeGivesTheFourRecords)
{
    // Under German rules the decimal sign is a comma, so reading 5.57 by the default locale would
    // go wrong. The setting stays for tests that run later in this process.
    QLocale::setDefault(QLocale(QLocale::German));   // a comma locale changes nothing
    scheme s;
    const QByteArray document = makeScheme(kFull, GetParam());
    ASSERT_TRUE(s.loadScheme(document)) << document.toStdString();
    EXPECT_TRUE(s.loaded);
    EXPECT_STREQ(s.specific.name, "demo board");
    EXPECT_EQ(s.specific.revision, 3);
    EXPECT_EQ(s.specific.type, -2);
    EXPECT_DOUBLE_EQ(s.specific.module_size, 5.57);
    EXPECT_EQ(s.scanner.scanner_type, scheme::KV20R5);

    s.populate_specific_record();
    // 32 bytes of name, two 4-byte integers and one byte make 41. module_size is stored in tenths
    // and cut, not rounded: 5.57 gives 55.7 and then 55. fps 120 follows at byte 36 and contacts
    // 10 at byte 40.
    std::vector<uint8_t> area1(41, 0);
    std::memcpy(area1.data(), "demo board", 10);
    auto tail = le32({55, 120});
    std::copy(tail.begin(), tail.end(), area1.begin() + 32);
    area1[40] = 10;
    EXPECT_EQ(bytesOf(&s.record_specific, sizeof s.record_specific), area1);

    // The controller's area 2: version 2.0.7.x, its own infrared and scanner bytes.
    std::vector<uint8_t> controller(64, 0xEE);
    controller[0] = 2, controller[1] = 0, controller[2] = 7, controller[3] = 9;
    s.mergeHardwareArea(controller.data(), controller.size());
    std::vector<uint8_t> area2 = {2, 0, 7, 9};
    auto leds = le32({64, 48});
    area2.insert(area2.end(), leds.begin(), leds.end());
    area2.push_back(44);   // line_x 300, low 8 bits
    area2.push_back(7);
    std::vector<uint8_t> gapX = {3, 4, 0, 6}, gapY = {1, 2};
    gapX.resize(16, 0), gapY.resize(16, 0);
    area2.insert(area2.end(), gapX.begin(), gapX.end());
    area2.insert(area2.end(), gapY.begin(), gapY.end());
    // Ratios are scaled by 255 and cut: 1 gives 255, 0.5 gives 127 and 0.25 gives 63. Wider
    // numbers are two bytes, low first: 70000 keeps its low 16 bits, 0x1170, -2 is FE FF and 513
    // is 01 02. After the head and tail values 1 to 4 comes factor as 255, then amp with 300 as 2C
    // 01 and 400 as 90 01.
    const std::vector<uint8_t> scanner = {255, 127, 0x70, 0x11, 0xFE, 0xFF, 0x01, 0x02, 63, 1, 2, 3, 4, 255,
                                          0x2C, 0x01, 0x90, 0x01};
    area2.insert(area2.end(), scanner.begin(), scanner.end());
    EXPECT_EQ(bytesOf(&s.record_hardware, 64), area2);

    // Four groups of left, top, right and bottom: border, margin, padding, shielded. Missing
    // attributes and the absent padding are 0, and -1 keeps its sign.
    std::vector<uint8_t> area3 = le32({10, 20, 30, 40, 1, 0, 0, 0, 0, 0, 0, 0, -1, 5, 6, 7});
    EXPECT_EQ(bytesOf(&s.record_structure, 64), area3);

    // Orientation is the first byte; the side element with type hr leaves the other 336 bytes at
    // 0.
    std::vector<uint8_t> area4(337, 0);
    area4[0] = 2;
    EXPECT_EQ(bytesOf(&s.record_layout, 337), area4);
}

INSTANTIATE_TEST_SUITE_P(Forms, Schemes, ::testing::Values(Form::Pretty, Form::Compact),
                         [](const ::testing::TestParamInfo<Form>& info) {
                             return info.param == Form::Pretty ? "Pretty" : "Compact";
                         });

void load(scheme& s, const std::vector<Element>& elements)
{
    EXPECT_TRUE(s.loadScheme(makeScheme(elements, Form::Compact)));
}

TEST(SchemeValues, Conversions)
{
    // The same text is read as an integer and as a real number. Text that is not wholly a 32-bit
    // integer gives 0, not a part or a clamped value: 4.5 does not become 4, and 2147483648 is 0
    // as an integer but whole as a real. Spaces around a number are allowed.
    struct Case {
        const char* text;
        int64_t integer;
        double real;
    } cases[] = {
        {"42", 42, 42.0},      {" 17 ", 17, 17.0},   {"+7", 7, 7.0},           {"-3", -3, -3.0},
        {"4.5", 0, 4.5},       {"2,5", 0, 0.0},      {"1e-1", 0, 0.1},         {"2147483647", 2147483647, 2147483647.0},
        {"2147483648", 0, 2147483648.0},             {"-2147483649", 0, -2147483649.0},
        {"abc", 0, 0.0},       {"", 0, 0.0},         {"0x10", 0, 0.0},         {"nan", 0, 0.0},
        {"inf", 0, 0.0},
    };
    for (const Case& c : cases) {
        scheme s;
        load(s, {{"/scheme", "infrared", {{"led_x", c.text}}}, {"/scheme", "edge", {{"factor", c.text}}}});
        EXPECT_EQ(s.infrared.led_x, c.integer) << c.text;
        EXPECT_DOUBLE_EQ(s.scanner.values.factor, c.real) << c.text;
    }
}

TEST(SchemeValues, Latin1Names)
{
    // Names are stored as Latin-1, padded with zeros. The UTF-8 bytes C3 A9 become E9, while C4 80
    // is U+0100, which Latin-1 lacks, and becomes a question mark. 32 letters fill the field
    // without a closing zero, and 40 are cut to 32.
    struct Case {
        std::string name;
        std::vector<uint8_t> stored;   // 32 bytes
    } cases[] = {
        {"abc", {'a', 'b', 'c'}},
        {"\xc3\xa9t\xc3\xa9", {0xE9, 't', 0xE9}},
        {"a\xc4\x80z", {'a', '?', 'z'}},
        {std::string(32, 'N'), std::vector<uint8_t>(32, 'N')},
        {std::string(40, 'M'), std::vector<uint8_t>(32, 'M')},
    };
    for (Case& c : cases) {
        c.stored.resize(32, 0);
        scheme s;
        load(s, {{"", "", {{"name", c.name}}}});
        s.populate_specific_record();
        EXPECT_EQ(bytesOf(s.specific.name, 32), c.stored) << c.name;
        EXPECT_EQ(bytesOf(s.record_specific.name, 32), c.stored) << c.name;
    }
}

TEST(SchemeValues, ColonListsAndRepeatedElements)
{
    std::string twenty;
    for (int i = 1; i <= 20; ++i)
        twenty += (i > 1 ? ":" : "") + std::to_string(i);
    scheme s;
    load(s, {
        {"/scheme", "infrared", {{"gap_x", twenty}, {"led_x", "5"}, {"led_y", "6"}}},
        {"/scheme", "infrared", {{"gap_x", "3:4::6"}, {"led_y", "9"}}},
    });
    // The first list fills the 16 places and its items 17 to 20 are dropped. The second overwrites
    // four places, the empty item with 0, and leaves 5 to 16 as they were.
    const int64_t expected[16] = {3, 4, 0, 6, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(s.infrared.gap_x[i], expected[i]) << i;
    EXPECT_EQ(s.infrared.led_x, 5);   // the second element does not carry it
    EXPECT_EQ(s.infrared.led_y, 9);

    scheme empty;
    load(empty, {{"/scheme", "specific", {}}});
    EXPECT_EQ(empty.specific.module_size, 0.0);
    empty.populate_specific_record();
    const auto moduleSize = empty.record_specific.module_size;
    EXPECT_EQ(moduleSize, 0);
}

TEST(SchemeValues, ScannerNamesAndTheKv20Rule)
{
    const std::vector<Element> background = {{"/scheme", "background", {{"compensation", "5"}}},
                                             {"/scheme", "amp", {{"w", "8"}}}};
    // Once the type is kv20, number 16, the scanner's own ratio and the elements after it are
    // ignored, and a later unknown name does not lift this. Names are case-sensitive: KV20R4 is
    // unknown, so type 20 from kv20r4.1 stays while the ratio 2 is still taken.
    struct Case {
        const char* name;
        std::vector<Element> elements;
        int64_t type;
        double ratio;
        int64_t compensation, ampW;
    } cases[] = {
        {"kv20 passes over what follows",
         {{"/scheme", "scanner", {{"name", "kv20"}, {"noise_to_signal_ratio", "1"}}}, background[0], background[1]},
         16, 0.0, 0, 0},
        {"what comes before kv20 is read",
         {background[0], {"/scheme", "scanner", {{"name", "kv20"}}}, background[1]}, 16, 0.0, 5, 0},
        {"kv2f", {{"/scheme", "scanner", {{"name", "kv2f"}, {"noise_to_signal_ratio", "1"}}}, background[0]}, 18, 1.0,
         5, 0},
        {"ratio read as an integer", {{"/scheme", "scanner", {{"name", "kw2"}, {"noise_to_signal_ratio", "0.25"}}}},
         19, 0.0, 0, 0},
        {"no name changes nothing", {{"/scheme", "scanner", {{"noise_to_signal_ratio", "1"}}}}, 0, 0.0, 0, 0},
        {"unknown name keeps the type",
         {{"/scheme", "scanner", {{"name", "kv20r4.1"}}},
          {"/scheme", "scanner", {{"name", "KV20R4"}, {"noise_to_signal_ratio", "2"}}}},
         20, 2.0, 0, 0},
        {"unknown name after kv20", {{"/scheme", "scanner", {{"name", "kv20"}}},
                                     {"/scheme", "scanner", {{"name", "x"}, {"noise_to_signal_ratio", "2"}}}},
         16, 0.0, 0, 0},
    };
    for (const Case& c : cases) {
        scheme s;
        load(s, c.elements);
        EXPECT_EQ(s.scanner.scanner_type, c.type) << c.name;
        EXPECT_EQ(s.scanner.values.noise_to_signal_ratio, c.ratio) << c.name;
        EXPECT_EQ(s.scanner.values.compensation, c.compensation) << c.name;
        EXPECT_EQ(s.scanner.values.amp_w, c.ampW) << c.name;
    }
}

TEST(SchemeRecords, TheScannerPartIsWrittenOnlyForTheControllersModel)
{
    // The scanner must match the controller's version: 2.0.5 takes kv20r4 but not kv2f, and
    // refuses both parts when the fourth byte is 0. 2.2.0 and 2.2.1 take kv2f, 2.2.2 does not. The
    // amp bytes are written in one case, 2.0.7 with kv20r5, and plain kv20 writes nothing.
    struct Case {
        std::vector<uint8_t> version;
        const char* scanner;
        bool first14, amp;
    } cases[] = {
        {{2, 0, 5, 1}, "kv20r4", true, false},   {{2, 0, 5, 0}, "kv20r4", false, false},
        {{2, 0, 5, 1}, "kv2f", false, false},    {{2, 2, 0, 0}, "kv2f", true, false},
        {{2, 2, 1, 9}, "kv2f", true, false},     {{2, 2, 2, 0}, "kv2f", false, false},
        {{2, 1, 0, 3}, "kw2", true, false},      {{2, 0, 6, 0}, "kv20r4.1", true, false},
        {{2, 0, 7, 0}, "kv20r5", true, true},    {{2, 0, 7, 0}, "kv20r4", false, false},
        {{3, 0, 5, 1}, "kv20r4", false, false},  {{2, 0, 5, 1}, "kv20", false, false},
    };
    for (const Case& c : cases) {
        scheme s;
        load(s, {{"/scheme", "infrared", {{"led_x", "1"}}},
                           {"/scheme", "scanner", {{"name", c.scanner}, {"noise_to_signal_ratio", "1"}}},
                           {"/scheme", "amp", {{"w", "258"}, {"h", "259"}}}});
        std::vector<uint8_t> controller(64, 0xEE);
        std::copy(c.version.begin(), c.version.end(), controller.begin());
        s.mergeHardwareArea(controller.data(), controller.size());
        const uint8_t* scanner = reinterpret_cast<const uint8_t*>(&s.record_hardware.scanner);
        const std::string label = std::string(c.scanner) + " " + std::to_string(c.version[2]);
        // Bytes 0 and 13 are the two ends of the 14-byte part: ratio 1 gives 255, and factor is 0
        // because there is no edge element.
        EXPECT_EQ(scanner[0], c.first14 ? 255 : 0xEE) << label;
        EXPECT_EQ(scanner[13], c.first14 ? 0 : 0xEE) << label;
        const std::vector<uint8_t> amp = c.amp ? std::vector<uint8_t>{2, 1, 3, 1} : std::vector<uint8_t>(4, 0xEE);
        EXPECT_EQ(bytesOf(scanner + 14, 4), amp) << label;
        // Read out of the packed record: a reference to it would be misaligned.
        const auto ledX = s.record_hardware.infrared.led_x;
        EXPECT_EQ(ledX, 1) << label;   // the infrared part always
        EXPECT_EQ(bytesOf(&s.record_hardware.version, 4), c.version) << label;
    }
}

TEST(SchemeDocuments, WhatIsNotWellFormedIsRefusedAndLoadedTellsTheLastLoad)
{
    scheme s;
    struct Case {
        const char* name;
        QByteArray document;
    } cases[] = {
        {"empty", QByteArray()},
        {"truncated", "<scheme name=\"x\"><infrared led_x=\"5\"/><specific module_size=\"1"},
        {"crossed tags", "<scheme><hardware></scheme></hardware>"},
        {"no markup", "module_size=5.57"},
        {"two roots", "<scheme/><scheme/>"},
    };
    for (const Case& c : cases) {
        // The good load sets loaded to true first, so the false afterwards comes from the damaged
        // document.
        ASSERT_TRUE(s.loadScheme(makeScheme(kFull, Form::Compact))) << c.name;
        EXPECT_FALSE(s.loadScheme(c.document)) << c.name;
        EXPECT_FALSE(s.loaded) << c.name;
    }
    // The values before the damage stay.
    s.loadScheme("<scheme name=\"x\"><infrared led_x=\"5\"/><specific module_size=\"1");
    EXPECT_EQ(s.infrared.led_x, 5);
    EXPECT_STREQ(s.specific.name, "x");
    // And each load starts from zero.
    EXPECT_TRUE(s.loadScheme("<scheme/>"));
    EXPECT_EQ(s.infrared.led_x, 0);
}

TEST(SchemeDocuments, EveryStartElementIsHandledWhereverItStands)
{
    // Siblings and children with nothing between their tags, under an unknown element.
    scheme s;
    // A reader that takes one token too many after an element would swallow the next sibling here,
    // as no white space stands between them to absorb it.
    ASSERT_TRUE(s.loadScheme("<scheme><unknown><infrared led_x=\"1\"/><edge factor=\"0.5\"/></unknown>"
                             "<structure><border left=\"1\"/><margin left=\"2\"/><!--x--><padding left=\"3\"/>"
                             "</structure><layout orientation=\"4\"/></scheme>"));
    EXPECT_EQ(s.infrared.led_x, 1);
    EXPECT_EQ(s.scanner.values.factor, 0.5);
    EXPECT_EQ(s.structure.border.left, 1);
    EXPECT_EQ(s.structure.margin.left, 2);
    EXPECT_EQ(s.structure.padding.left, 3);
    EXPECT_EQ(s.layout.orientation, 4);

    // parseXML() works on the element the reader stands on, so the reader is moved to the start
    // tag first. The unknown name gives false, the known one below gives true.
    QXmlStreamReader reader("<other/>");
    reader.readNextStartElement();
    EXPECT_FALSE(s.parseXML(reader, "other"));
    QXmlStreamReader side("<side type=\"wt\"/>");
    side.readNextStartElement();
    EXPECT_TRUE(s.parseXML(side, "side"));
}

} // namespace
