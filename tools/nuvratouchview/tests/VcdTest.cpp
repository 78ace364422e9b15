// The value recorder and its file, read back by a line checker and by an
// independent reader (gtkwave's vcd2fst and fst2vcd). Each test runs in a
// process of its own, so the recorder's statics start empty.
#include "TestPeers.h"
#include "Vcd.h"
#include "VcdHeader.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <thread>

namespace {

std::string slurp(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    // A file that is empty or cannot be opened puts nothing into the stream, so the result is an
    // empty string.
    s << in.rdbuf();
    return s.str();
}

// The fixed start of a file, compared byte for byte. The date is constant text, so the comparison
// does not depend on the clock.
const char* const kHeader =
    "$date It's a new day. $end\n"
    "$version VCD generator V1.0. $end\n"
    "$comment Touch and pen events of nuvratouchview $end\n"
    "$timescale 1 ns $end\n"
    "$scope module logic $end\n";

std::string checked(const std::string& path)
{
    std::string out = commandOutput("python3 " + shellQuoted(NUVRA_SOURCE_DIR "/tests/support/vcd_check.py") + " " + shellQuoted(path));
    // Keeps the first line of the checker's output; without a line end, find gives npos and the
    // whole output is kept.
    return out.substr(0, out.find('\n'));
}

// The value part: every line after "$enddefinitions $end".
std::vector<std::string> values(const std::string& text)
{
    std::vector<std::string> out;
    // 21 is the length of the marker with its line end, so reading starts at the first value line.
    // The text must contain the marker.
    std::stringstream in(text.substr(text.find("$enddefinitions $end\n") + 21));
    std::string line;
    while (std::getline(in, line))
        out.push_back(line);
    return out;
}

TEST(VcdIdentifier, BaseNinetyThreeLeastSignificantFirst)
{
    // The digits are the characters from '!' (33) to '}' (125). 93 = 0 + 1 * 93 gives "!\"", low
    // digit first; 8648 = 92 + 92 * 93 is the last number with two digits and 8649 the first with
    // three. The numbers passed in start at 33.
    const std::pair<uint32_t, std::string> cases[] = {
        {0, "!"}, {1, "\""}, {92, "}"}, {93, "!\""}, {8648, "}}"}, {8649, "!!\""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Vcd::identifier(c.first + 33), c.second) << c.first;
}

TEST(VcdHeader, LinesInOrderWithTheOptionalOnesLeftOut)
{
    VcdHeader h;
    h.version = "V";
    h.timescale = "1000 ps";
    h.scope = "logic";
    // One variable comes without a line end and one with it; the expected text has exactly one
    // after each.
    h.variables = {"$var wire 1 ! a $end", "$var real 64 \" b $end\n"};
    EXPECT_EQ(vcdHeaderText(h), "$version V $end\n$timescale 1000 ps $end\n$scope module logic $end\n"
                                "$var wire 1 ! a $end\n$var real 64 \" b $end\n$upscope $end\n$enddefinitions $end\n");
    h.date = "today";
    h.comment = "c";
    // 33 characters are the date line (17) and the version line (16).
    EXPECT_EQ(vcdHeaderText(h).substr(0, 33), "$date today $end\n$version V $end\n");
    EXPECT_NE(vcdHeaderText(h).find("$timescale 1000 ps $end\n$scope"), std::string::npos);
    EXPECT_NE(vcdHeaderText(h).find("$version V $end\n$comment c $end\n"), std::string::npos);
}

TEST(Vcd, NothingRecordedGivesTheHeaderOnly)
{
    TempDir dir;
    const std::string path = dir.path() + "/empty.vcd";
    Vcd::write_vcd(path);
    EXPECT_EQ(slurp(path), std::string(kHeader) + "$upscope $end\n$enddefinitions $end\n");
    EXPECT_EQ(checked(path), "ok 0 0");
}

TEST(Vcd, ChangesKindsAndTheFile)
{
    Vcd a("a", 1.5);
    a.update(1.5);   // no change
    Vcd b("b", 1);
    b.update(2);
    b.update(3);
    Vcd big("big", 1234567.0);
    Vcd c("c", 'A');
    Vcd space("space", ' ');
    Vcd newline("newline", '\n');
    Vcd high("high", char(0xE9));
    Vcd u("u", 4000000000u);
    Vcd again("a", 2);   // the same variable, an int change

    TempDir dir;
    const std::string path = dir.path() + "/trace.vcd";
    // The temporary stream closes at the end of this statement, so the old contents are on disk
    // before write_vcd runs.
    std::ofstream(path) << "old contents that are replaced";
    Vcd::write_vcd(path);
    const std::string text = slurp(path);
    EXPECT_EQ(text.compare(0, std::string(kHeader).size(), kHeader), 0) << text;
    EXPECT_NE(text.find("$var real 64 ! a $end\n$var real 64 \" b $end\n$var real 64 # big $end\n"), std::string::npos);
    EXPECT_EQ(text.find("old contents"), std::string::npos);
    // Eight variables, since the second "a" joins the first, and eleven value lines, since the
    // repeated 1.5 leaves none.
    EXPECT_EQ(checked(path), "ok 8 11");

    // The value lines, without their time lines.
    std::vector<std::string> lines;
    std::vector<long long> times;
    for (const std::string& line : values(text)) {
        // The first character alone tells a time line: the identifier of big is '#' too, but it
        // stands at the end of its line.
        if (line[0] == '#')
            times.push_back(std::stoll(line.substr(1)));
        else
            lines.push_back(line);
    }
    // A printable character is written as a string, space and the others as their code, and
    // numbers with six significant digits.
    EXPECT_EQ(lines, (std::vector<std::string>{"r1.5 !", "r1 \"", "r2 \"", "r3 \"", "r1.23457e+06 #", "sA $",
                                               "r32 %", "r10 &", "r233 '", "r4e+09 (", "r2 !"}));
    // Sorted and without equal neighbours means strictly increasing.
    EXPECT_TRUE(std::is_sorted(times.begin(), times.end()));
    EXPECT_EQ(std::adjacent_find(times.begin(), times.end()), times.end()) << "each time line once";
}

TEST(Vcd, TimesOfAVariableIncreaseStrictlyFromManyThreads)
{
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t] {
            Vcd v("shared", 0);
            Vcd own("thread" + std::to_string(t), 0);
            for (int i = 1; i <= 500; ++i) {
                // The threads write separate ranges, from 1 to 500 up to 3001 to 3500, so no two
                // of these updates of "shared" carry the same value.
                v.update(t * 1000 + i);
                own.update(i);
            }
        });
    for (std::thread& t : threads)
        t.join();
    TempDir dir;
    const std::string path = dir.path() + "/threads.vcd";
    Vcd::write_vcd(path);
    EXPECT_EQ(checked(path).compare(0, 3, "ok "), 0) << checked(path);
}

TEST(Vcd, AnUnwritablePathWritesNothing)
{
    Vcd v("x", 1);
    Vcd::write_vcd("/nonexistent-folder/x.vcd");
    TempDir dir;
    Vcd::write_vcd(dir.path());   // a folder
    EXPECT_EQ(slurp(dir.path() + "/x.vcd"), "");
}

TEST(Vcd, AnIndependentReaderTakesTheFile)
{
    if (!programAvailable("vcd2fst") || !programAvailable("fst2vcd"))
        GTEST_SKIP() << "gtkwave's vcd2fst and fst2vcd are not installed";
    Vcd a("pen_x", 100);
    a.update(250.5);
    Vcd c("key", 'k');
    c.update('\t');
    TempDir dir;
    const std::string path = dir.path() + "/t.vcd";
    Vcd::write_vcd(path);
    ASSERT_EQ(std::system(("vcd2fst '" + path + "' '" + dir.path() + "/t.fst' >/dev/null 2>&1").c_str()), 0);
    const std::string back = commandOutput("fst2vcd '" + dir.path() + "/t.fst' 2>/dev/null");
    EXPECT_NE(back.find("pen_x"), std::string::npos) << back;
    EXPECT_NE(back.find("key"), std::string::npos) << back;
    EXPECT_NE(back.find("r250.5"), std::string::npos) << back;
    // A tab is not printable, so it comes back as the number 9.
    EXPECT_NE(back.find("r9"), std::string::npos) << back;
}

} // namespace
