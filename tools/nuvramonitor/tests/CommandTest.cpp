// The command parser and the report texts.
#include "MonitorCommand.h"
#include "MonitorReports.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>

namespace {

using K = MonitorCommand::Kind;

// A row of the parser table. `position` counts devices from zero, so "@2" in the line expects 1,
// and it is compared in the rows that expect None too, where it must be 0.
struct Case {
    const char* line;
    int devices;
    K kind;
    int position;
    const char* text;   // nullptr: not checked
};

// Rows differ in how much of the line must match. "pens " fails because of one trailing space,
// while "timer offline" passes on its first nine characters, and ":GD08 more" sends just ":GD08"
// with a carriage return added. Case counts: "LATE off" is a command and "late off" is not. An
// unaddressed ":TC" turns into "\TC", but "@1:TC" keeps its colon even with a single device.
TEST(CommandParser, PicksTheFirstMatchingPatternAndTheDevice)
{
    // 99999999999 does not fit a 32-bit int, so that row checks that an overflowing device number
    // gives None instead of wrapping to some valid device.
    const Case cases[] = {
        {":Q1", 2, K::Send, 0, ":Q1\r"},
        {":GD08", 1, K::Send, 0, ":GD08\r"},
        {":GD08 more", 1, K::Send, 0, ":GD08\r"},
        {"\\DR", 1, K::Send, 0, "\\DR\r"},
        {"say :Q1 now", 1, K::Send, 0, ":Q1\r"},
        {"@2:Q1", 2, K::Send, 1, ":Q1\r"},
        {"@1:Q1", 2, K::Send, 0, ":Q1\r"},
        {"@2:Q1", 1, K::None, 0, nullptr},
        {"@0:Q1", 2, K::None, 0, nullptr},
        {"@99999999999:Q1", 2, K::None, 0, nullptr},
        {":TC", 1, K::Send, 0, "\\TC\r"},
        {"@1:TC", 1, K::Send, 0, ":TC\r"},
        {"hello", 1, K::None, 0, nullptr},
        {"", 1, K::None, 0, nullptr},
        {"pens", 1, K::Pens, 0, nullptr},
        {"pens ", 1, K::None, 0, nullptr},
        {"@2pens", 2, K::Pens, 1, nullptr},
        {"devices", 1, K::Devices, 0, nullptr},
        {"timer off", 1, K::TimerOff, 0, nullptr},
        {"timer offline", 1, K::TimerOff, 0, nullptr},
        {"inject:/tmp/a b", 1, K::Inject, 0, "/tmp/a b"},
        {"file:/tmp/x.bin", 1, K::File, 0, "/tmp/x.bin"},
        {"@2file:/tmp/x.bin", 2, K::File, 1, "/tmp/x.bin"},
        {"touch:/tmp/r.touch", 1, K::Touch, 0, "/tmp/r.touch"},
        {"systemtouch on", 1, K::SystemTouch, 0, nullptr},
        {"LATE off", 1, K::Late, 0, nullptr},
        {"late off", 1, K::None, 0, nullptr},
    };
    for (const Case& c : cases) {
        // The device count is an input because it bounds "@n": "@2:Q1" is a Send with two devices
        // and None with one.
        const MonitorCommand m = MonitorCommand::parse(c.line, c.devices);
        EXPECT_EQ(m.kind, c.kind) << c.line;
        EXPECT_EQ(m.position, c.position) << c.line;
        if (c.text) {
            EXPECT_EQ(m.text, c.text) << c.line;
        }
    }
}

// Destinations are the codes that `MonitorReports::destinationName` turns into words: 0 system, 1
// private, 2 dual, 3 disabled. In "coords", the letter before the number picks slate or pen and
// the word after it picks the destination.
TEST(CommandParser, RoutingDebugAndSwitches)
{
    MonitorCommand m = MonitorCommand::parse("coords s 3 n", 1);
    EXPECT_EQ(m.kind, K::Coords);
    EXPECT_TRUE(m.slate);
    EXPECT_EQ(m.pen, 3);
    EXPECT_EQ(m.destination, 3);
    // 258 is 256 + 2, so 2 is left after the cut to 8 bits.
    m = MonitorCommand::parse("coords p 258 dual", 1);
    EXPECT_FALSE(m.slate);
    EXPECT_EQ(m.pen, 2) << "reduced to 8 bits";
    EXPECT_EQ(m.destination, 2);
    // The number is larger than 64 bits can hold, so a plain integer conversion would fail here.
    // 256 divides 100000000, so the last eight digits decide: 45678901 - 178433 * 256 = 53.
    EXPECT_EQ(MonitorCommand::parse("coords p 123456789012345678901 s", 1).pen, 53) << "any length";
    EXPECT_EQ(MonitorCommand::parse("coords p 100000000000000000001 p", 1).pen, 1);

    const std::pair<const char*, int> routes[] = {{"private", 1}, {"system", 0}, {"dual", 2}};
    for (const auto& r : routes) {
        m = MonitorCommand::parse(r.first, 1);
        EXPECT_EQ(m.kind, K::Routing) << r.first;
        EXPECT_EQ(m.destination, r.second) << r.first;
    }
    // "dbg" is a second spelling of "debug", "info" equals "information", and "max" equals
    // "megaverbose".
    const std::pair<const char*, int> levels[] = {{"debug off", 0},        {"debug release", 1}, {"dbg information", 4},
                                                  {"debug info", 4},       {"debug verbose", 5}, {"debug megaverbose", 6},
                                                  {"dbg max", 6}};
    for (const auto& l : levels) {
        m = MonitorCommand::parse(l.first, 1);
        EXPECT_EQ(m.kind, K::Debug) << l.first;
        EXPECT_EQ(m.level, l.second) << l.first;
    }
    // The table test above checks the kind of such lines but not the `on` flag, which is why it is
    // checked here.
    EXPECT_TRUE(MonitorCommand::parse("systemtouch on", 1).on);
    EXPECT_FALSE(MonitorCommand::parse("systemtouch off", 1).on);
    EXPECT_TRUE(MonitorCommand::parse("LATE on", 1).on);
}

// Numbers out of range are treated in two ways: a timer period is moved into its range, whereas a
// repeat count that does not fit makes the whole line None.
TEST(CommandParser, TimerAndRepeat)
{
    MonitorCommand m = MonitorCommand::parse("timer 100 :Q1", 1);
    EXPECT_EQ(m.kind, K::Timer);
    EXPECT_EQ(m.period, 250) << "at least 250 ms";
    EXPECT_EQ(m.text, ":Q1\r");
    // 1000 is above the minimum and stays as typed. The word after the command is dropped, as it
    // is for a plain send.
    m = MonitorCommand::parse("@2timer 1000 :SN extra", 2);
    EXPECT_EQ(m.period, 1000);
    EXPECT_EQ(m.text, ":SN\r");
    EXPECT_EQ(m.position, 1);
    EXPECT_EQ(MonitorCommand::parse("timer 99999999999 :Q1", 1).period, INT_MAX);
    EXPECT_EQ(MonitorCommand::parse("timer 100 Q1", 1).kind, K::None) << "no ':' and no '\\'";

    m = MonitorCommand::parse("repeat 2 :Q1:SN", 1);
    EXPECT_EQ(m.kind, K::Repeat);
    EXPECT_EQ(m.count, 2);
    // The parts come without their colons, unlike the text of a send or a timer, so whoever sends
    // them has to put the colon back.
    EXPECT_EQ(m.parts, QStringList({"Q1", "SN"}));
    // Doubled and trailing colons make no empty parts.
    EXPECT_EQ(MonitorCommand::parse("repeat 1 ::Q1::", 1).parts, QStringList({"Q1"}));
    EXPECT_EQ(MonitorCommand::parse("repeat 99999999999 :Q1", 1).kind, K::None) << "never ends: ignored";
}

// The callback is asked with pen numbers that start at 1, and neighbours with the same code share
// one line.
TEST(Reports, RoutingLinesGroupRunsOfPens)
{
    auto routing = [](int pen) { return pen <= 4 ? 0 : 1; };
    EXPECT_EQ(MonitorReports::routingLines("Pen", 16, routing),
              QStringList({"Pen 1 to 4: System", "Pen 5 to 16: Private"}));
    // Pens 1 and 3 have the same code, but pen 2 between them breaks the run, so they stay apart.
    // A run of one is still written as "1 to 1". 255 has no name and prints as Unknown.
    auto alone = [](int pen) { return pen == 2 ? 255 : 3; };
    EXPECT_EQ(MonitorReports::routingLines("Slate", 3, alone),
              QStringList({"Slate 1 to 1: Disabled", "Slate 2 to 2: Unknown", "Slate 3 to 3: Disabled"}));
    EXPECT_EQ(MonitorReports::touchLine(5, true, false), "Touch: Exclusive, Enabled: 1, System Redirect: 0");
    // The index is the destination code. Codes 3 and 4 share a name, so a code can't be recovered
    // from its text.
    const char* names[] = {"System", "Private", "Dual", "Disabled", "Disabled", "Exclusive", "Multiple", "Unknown"};
    for (int code = 0; code < 8; ++code)
        EXPECT_EQ(MonitorReports::destinationName(code), names[code]);
    EXPECT_EQ(MonitorReports::destinationName(-1), "Unknown");
}

TEST(Reports, DeviceText)
{
    _NUVRA_DEVICE_INFO info = {};
    info.deviceSubClass = 2;
    info.versionLetter = 'V';
    // The last two digits go behind the point: 341 prints as 3.41, and 1305 below as 13.05, which
    // keeps its zero.
    info.versionNumber = 341;
    info.revisionNumber = 123;
    info.serialHigh = 0xbc9a;
    info.serialLow = 0x78563412;
    EXPECT_EQ(MonitorReports::deviceText(info), "USB V3.41:123, SN bc9a78563412");
    info.versionNumber = 1305;
    // Small values show the padding: 7 becomes "0007" and 0x102 becomes "00000102", so the serial
    // number has twelve hex digits.
    info.serialHigh = 7;
    info.serialLow = 0x102;
    const std::pair<int, const char*> kinds[] = {{0, "Disconnected Serial "}, {1, "Serial "}, {3, "Wireless "},
                                                 {4, "Network "}, {9, "Unknown "}, {-1, "Unknown "}};
    for (const auto& k : kinds) {
        info.deviceSubClass = k.first;
        EXPECT_EQ(MonitorReports::deviceText(info), QString(k.second) + "V13.05:123, SN 000700000102");
    }
}

} // namespace
