/*
 * Checks the text protocol of the simulated board bus, from number parsing up to a live link. A
 * LinePeer plays the server on a Unix socket; lines it sends are checked by SimBus and passed as
 * words to the handlers registered for their key, while lines sent by SimBus are read back from
 * the peer. Incoming lines are handled only while the run loop is pumped, so the fixture ends each
 * batch with a "power wake" marker and waits for it. The last tests cover connecting: a server
 * that starts late, and the environment variable that turns the simulation on.
 */
#include "sim/SimBus.h"
#include "sim/SimHex.h"

#include "RunLoop.h"
#include "TestPeers.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>
#include <set>
#include <thread>

using platform::SimBus;
using platform::hexBytes;
using platform::parseHexBytes;

namespace {

std::string join(const std::vector<std::string>& words)
{
    std::string out;
    for (const std::string& w : words)
        out += (out.empty() ? "" : " ") + w;
    return out;
}

// Counts overlapping matches too, because the search resumes one character after the last hit:
// "aa" occurs twice in "aaa".
size_t count(const std::string& text, const std::string& part)
{
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

} // namespace

TEST(SimBusParse, NumbersAndByteStrings)
{
    struct Case {
        const char* text;
        bool ok;
        uint32_t value;
    };
    // Numbers are hexadecimal with or without a 0x prefix. The value must fit 32 bits, not the
    // number of digits: "000000001" has nine digits and is fine, while "100000000" needs a 33rd
    // bit and is refused.
    const Case numbers[] = {
        {"d48", true, 0xd48},        {"0xD48", true, 0xd48},   {"0X1f", true, 0x1f},
        {"0", true, 0},              {"ffffffff", true, 0xffffffffu}, {"000000001", true, 1},
        {"100000000", false, 0},     {"0x", false, 0},         {"", false, 0},
        {"-1", false, 0},            {"12g", false, 0},        {"x12", false, 0},
    };
    for (const Case& c : numbers) {
        uint32_t value = 12345;
        EXPECT_EQ(SimBus::parseNumber(c.text, &value), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(value, c.value) << c.text;
        }
    }

    std::vector<uint8_t> bytes;
    EXPECT_TRUE(parseHexBytes("00ff7A", &bytes));
    EXPECT_EQ(bytes, (std::vector<uint8_t>{0x00, 0xff, 0x7a}));
    EXPECT_TRUE(parseHexBytes("", &bytes));
    EXPECT_TRUE(bytes.empty());
    for (const char* bad : {"abc", "0g", "0x12", "12 34", "12g0"}) {
        // Filled beforehand to show that a failure empties the output. "12g0" is the telling case:
        // its first byte is good, yet nothing of it may remain.
        bytes = {1, 2};
        EXPECT_FALSE(parseHexBytes(bad, &bytes)) << bad;
        EXPECT_TRUE(bytes.empty()) << bad;
    }

    const uint8_t data[] = {0x3a, 0x50, 0xab, 0x0d};
    EXPECT_EQ(hexBytes(data, 4), "3a50ab0d");
    EXPECT_EQ(hexBytes(data, 0), "");
}

class SimBusLink : public ::testing::Test {
protected:
    void SetUp() override
    {
        peer = std::make_unique<LinePeer>(dir.path() + "/bus");
        bus = SimBus::connect(peer->path());
        ASSERT_TRUE(bus);
        ASSERT_TRUE(peer->accept());
        bus->setHandler("power", [this](const std::vector<std::string>&) { ++sentinels; });
    }

    // The handler keeps the bare pointer, so the vector must live as long as lines for this key
    // can still arrive.
    void record(const std::string& key, std::vector<std::string>* into)
    {
        bus->setHandler(key, [into](const std::vector<std::string>& words) { into->push_back(join(words)); });
    }

    // Sends the lines, then a "power wake" that marks their end, and runs the loop until it arrives.
    bool deliver(const std::vector<std::string>& lines)
    {
        std::string text;
        for (const std::string& l : lines)
            text += l + "\n";
        // Fixed before sending, so the wait ends at this batch's own marker. Lines go out in
        // order, so by then the ones before it have been read as well.
        int expected = sentinels + 1;
        return peer->send(text + "power wake\n") && pumpUntil([&] { return sentinels == expected; });
    }

    TempDir dir;
    std::unique_ptr<LinePeer> peer;
    std::unique_ptr<SimBus> bus;
    int sentinels = 0;
};

TEST_F(SimBusLink, MalformedLinesAreReportedOnceAndDropped)
{
    std::vector<std::string> got;
    for (const char* key : {"add usb", "add hid", "add serial", "add bluetooth", "remove", "in"})
        record(key, &got);
    record("remove", &got);   // a second handler of the same key

    // Each line breaks one rule. Among them are values just out of range: 10000 is one more than
    // ffff, 1ffffffff needs more than 32 bits, and 100 is one more than ff. Others have an odd
    // number of hex digits, a missing or extra word, or a control character.
    const std::vector<std::string> bad = {
        "bogus 1",
        "add floppy 1",
        "add",
        "add usb 10 zz 1",
        "add usb 10 d48",
        "add usb 10 d48 1 extra",
        "add usb 10 10000 1",
        "add hid 3 d48 1 ff00 1",
        "add hid 3 d48 1 ff00 1 0501a",
        "remove",
        "remove 1ffffffff",
        "in 10 1 abc",
        "in 10 100 00",
        "in 10 1",
        "power nap",
        "remove 5\x01",
    };
    // The handlers get the words as they were written, so 0x10 and 0D48 keep their form; only the
    // carriage return at the end of the last line is removed.
    const std::vector<std::string> good = {
        "add usb 0x10 0D48 1",
        "add hid 3 d48 1 ff00 1 0501",
        "add serial 4 /dev/pts/7",
        "add bluetooth 0x5 /dev/pts/8",
        "in 10 1 0102ff",
        "remove 10\r",
    };
    std::vector<std::string> all = bad;
    all.insert(all.end(), good.begin(), good.end());
    // Empty and blank lines are skipped in silence: they are neither delivered nor reported.
    all.push_back("");
    all.push_back("   ");

    testing::internal::CaptureStderr();
    ASSERT_TRUE(deliver(all));
    std::string errors = testing::internal::GetCapturedStderr();

    // "remove 10" appears twice because two handlers are registered for its key; the two that
    // follow the order of the good lines show that nothing was rearranged.
    EXPECT_EQ(got, (std::vector<std::string>{"add usb 0x10 0D48 1", "add hid 3 d48 1 ff00 1 0501",
                                             "add serial 4 /dev/pts/7", "add bluetooth 0x5 /dev/pts/8",
                                             "in 10 1 0102ff", "remove 10", "remove 10"}));
    for (const std::string& line : bad) {
        // The report prints control characters as question marks, so the line ending in \x01 is
        // looked for as "remove 5?".
        std::string shown = line;
        for (char& c : shown)
            if (static_cast<unsigned char>(c) < 0x20)
                c = '?';
        // The closing quote is part of the search text, which keeps the report for "add" from
        // matching those for longer lines that start the same way.
        EXPECT_EQ(count(errors, "Halvane: malformed line on the simulated board bus dropped: \"" + shown + "\""), 1u)
            << line << "\n" << errors;
    }
    // The total equals the number of bad lines, so no good or blank line was reported.
    EXPECT_EQ(count(errors, "Halvane: "), bad.size()) << errors;
}

TEST_F(SimBusLink, LinesBeforeTheirFirstHandlerAreReplayedInOrder)
{
    // None of these keys has a handler yet, so the bus must keep the lines until one is
    // registered.
    ASSERT_TRUE(deliver({"add serial 1 /dev/a", "remove 5", "add serial 2 /dev/b", "in 3 0 aa",
                         "add serial 3 /dev/c"}));

    std::vector<std::string> first, second, removals;
    record("add serial", &first);
    EXPECT_EQ(first, (std::vector<std::string>{"add serial 1 /dev/a", "add serial 2 /dev/b", "add serial 3 /dev/c"}))
        << "replayed before setHandler returns";
    record("add serial", &second);
    EXPECT_TRUE(second.empty()) << "lines are replayed to the first handler only";
    record("remove", &removals);
    EXPECT_EQ(removals, (std::vector<std::string>{"remove 5"}));

    // Replay is for the first handler only, but a line that arrives now goes to both.
    ASSERT_TRUE(deliver({"add serial 4 /dev/d"}));
    EXPECT_EQ(first.back(), "add serial 4 /dev/d");
    EXPECT_EQ(second, (std::vector<std::string>{"add serial 4 /dev/d"}));
}

TEST_F(SimBusLink, ServiceLinesHaveTheHarnessFormat)
{
    const uint8_t pw0[] = {':', 'P', 'W', '0', '\r'};
    const uint8_t report[] = {0x02, 0xff};
    ASSERT_TRUE(bus->sendReady());
    ASSERT_TRUE(bus->sendOut(0x1a2b, pw0, sizeof pw0));
    ASSERT_TRUE(bus->sendFeature(0x1000000, report, sizeof report));

    std::string line;
    ASSERT_TRUE(peer->readLine(&line));
    EXPECT_EQ(line, "ready");
    ASSERT_TRUE(peer->readLine(&line));
    // The middle number varies from run to run, so only its form is checked. The data is ":PW0\r"
    // in hex: 3a 50 57 30 0d.
    EXPECT_TRUE(std::regex_match(line, std::regex("out 1a2b [0-9]+ 3a5057300d"))) << line;
    ASSERT_TRUE(peer->readLine(&line));
    EXPECT_EQ(line, "feature 1000000 02ff");

    // Lines written by several threads at once arrive whole.
    constexpr int kThreads = 4;
    constexpr int kLines = 200;
    std::vector<std::thread> writers;
    for (int t = 0; t < kThreads; ++t)
        writers.emplace_back([&, t] {
            for (int i = 0; i < kLines; ++i) {
                uint8_t data[40];
                for (uint8_t& b : data)
                    b = uint8_t(t);
                bus->sendOut(uint32_t(t), data, sizeof data);
            }
        });
    // Thread 2 sends forty bytes of value 2, which must read "out 2", a number and then "02" forty
    // times. The check below compares the last pair with the thread number, so a line that starts
    // as one thread's and ends as another's is caught.
    const std::regex whole("out ([0-3]) [0-9]+ (0[0-3]){40}");
    std::set<std::string> bad;
    int received = 0;
    // Reads while the writers are still running; joining them first could block for good once the
    // socket's buffer is full.
    for (; received < kThreads * kLines && peer->readLine(&line); ++received) {
        std::smatch m;
        if (!std::regex_match(line, m, whole) || line.substr(line.size() - 2) != "0" + m[1].str())
            bad.insert(line);
    }
    for (std::thread& w : writers)
        w.join();
    EXPECT_EQ(received, kThreads * kLines);
    // The message is evaluated only when the check fails, so begin() is not dereferenced on an
    // empty set.
    EXPECT_TRUE(bad.empty()) << *bad.begin();
}

TEST_F(SimBusLink, ClosedLinkEndsTheWatchAndKeepsTheLastLine)
{
    std::vector<std::string> removals;
    record("remove", &removals);
    ASSERT_TRUE(peer->send("remove 9"));   // no line end before the hang-up
    peer->hangUp();

    testing::internal::CaptureStderr();
    bool closed = pumpUntil([&] { return !bus->connected(); });
    std::string errors = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(closed);
    // Input left without a line end is treated as a complete line when the link closes.
    EXPECT_EQ(removals, (std::vector<std::string>{"remove 9"}));
    EXPECT_NE(errors.find("Halvane: the simulated board bus closed the link"), std::string::npos);
    EXPECT_FALSE(bus->send("ready"));
    platform::RunLoop::main().runOnce(0);   // nothing left to watch
}

TEST_F(SimBusLink, OverlongLineIsDroppedAndTheNextOneKept)
{
    std::vector<std::string> removals;
    record("remove", &removals);
    testing::internal::CaptureStderr();
    // The 70000 digits exceed what the bus accepts as one line. It must skip to the next line end
    // and carry on there, so "remove 2" and the marker still arrive.
    bool delivered = deliver({"remove " + std::string(70000, '1'), "remove 2"});
    std::string errors = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(delivered);
    EXPECT_EQ(removals, (std::vector<std::string>{"remove 2"}));
    EXPECT_EQ(count(errors, "Halvane: overlong line on the simulated board bus dropped"), 1u) << errors;
}

TEST(SimBusConnect, WaitsForTheServerToListen)
{
    TempDir dir;
    const std::string path = dir.path() + "/late";
    std::unique_ptr<LinePeer> peer;
    // The socket does not exist for the first 300 ms, so connect() has to keep trying instead of
    // failing at once.
    std::thread server([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        peer = std::make_unique<LinePeer>(path);
    });
    std::unique_ptr<SimBus> bus = SimBus::connect(path);
    // The peer is created on the other thread; joining makes it complete and visible here before
    // it is used.
    server.join();
    ASSERT_TRUE(bus);
    EXPECT_TRUE(bus->connected());
    ASSERT_TRUE(peer->accept());
    ASSERT_TRUE(bus->send("ready"));
    std::string line;
    ASSERT_TRUE(peer->readLine(&line));
    EXPECT_EQ(line, "ready");
}

TEST(SimBusConnect, FromTheEnvironmentNeedsHalvaneSim)
{
    const char* saved = std::getenv("HALVANE_SIM");
    // Copied because the pointer from getenv() may become invalid once the variable is changed.
    std::string keep = saved ? saved : "";
    unsetenv("HALVANE_SIM");
    EXPECT_FALSE(SimBus::connectFromEnvironment());
    // An empty value counts the same as an unset variable: no bus.
    setenv("HALVANE_SIM", "", 1);
    EXPECT_FALSE(SimBus::connectFromEnvironment());
    // Restores an unset variable as unset, not as an empty string.
    if (saved)
        setenv("HALVANE_SIM", keep.c_str(), 1);
    else
        unsetenv("HALVANE_SIM");
}
