// The Intel HEX image against srec_cat, srec_cmp and python3-intelhex.
#include "hex_data.h"

#include "TestPeers.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace {

using Runs = std::map<uint32_t, std::vector<unsigned char>>;

// Parses the text through the stream overload of read. Nothing is compacted, so callers see the
// runs just as reading left them.
intelhex::hex_data fromText(const std::string& text)
{
    intelhex::hex_data image;
    std::istringstream in(text);
    image.read(in);
    return image;
}

std::string toText(intelhex::hex_data& image)
{
    std::ostringstream out;
    image.write(out);
    return out.str();
}

// Runs as (start, length) pairs.
std::vector<std::pair<uint32_t, size_t>> shape(const intelhex::hex_data& image)
{
    // The map iterates by rising address, so the list comes out in order and can be compared
    // directly with the segments Python reports.
    std::vector<std::pair<uint32_t, size_t>> out;
    for (const auto& run : image.blocks)
        out.emplace_back(run.first, run.second.size());
    return out;
}

// python3-intelhex's segments of a file, as (start, length) pairs.
std::vector<std::pair<uint32_t, size_t>> pythonSegments(const std::string& path)
{
    // Python's segments are (start, end) with the end excluded, so b - a is the length: 0x1FFF0 to
    // 0x20030 prints as 131056:64. The path sits inside single quotes within a double-quoted shell
    // argument and must contain neither kind of quote.
    std::string text = commandOutput("/usr/bin/python3 -c \"import intelhex; ih = intelhex.IntelHex('" + path +
                                     "'); print(' '.join('%d:%d' % (a, b - a) for a, b in ih.segments()))\"");
    std::vector<std::pair<uint32_t, size_t>> out;
    std::istringstream in(text);
    // Splits at whitespace. Without any output the list stays empty, which matches no case in the
    // table.
    for (std::string item; in >> item;) {
        size_t colon = item.find(':');
        out.emplace_back(uint32_t(std::stoul(item.substr(0, colon))), std::stoul(item.substr(colon + 1)));
    }
    return out;
}

// For tests that work with files or outside tools. The text and run tests below use plain TEST and
// need neither.
class HexImages : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp keeps the test body from running, so a missing tool is reported
        // by name instead of as a wrong image. Python is checked under the full path with which it
        // is later called.
        for (const char* tool : {"srec_cat", "srec_cmp", "/usr/bin/python3"})
            ASSERT_TRUE(programAvailable(tool)) << tool;
    }
    std::string file(const std::string& name) const { return dir.path() + "/" + name; }
    TempDir dir;
};

// Each image is judged three ways: its runs against the table, the same runs against Python's
// reading of both files, and the data of both files by srec_cmp. An error shared by reading and
// writing would survive a plain round trip but not these.
TEST_F(HexImages, SrecCatImagesReadCompactAndWriteBackEqual)
{
    struct Case {
        const char* name;
        std::string generate;   // srec_cat arguments before -o
        int recordSize;
        // The end address given to -generate is excluded, so 0x100 to 0x900 becomes a run of 0x800
        // bytes, which 64 records of 32 bytes fill.
        std::vector<std::pair<uint32_t, size_t>> runs;   // after compact
    } cases[] = {
        {"long run below 64 KiB", "-generate 0 0x3000 -repeat-string firmware", 16, {{0, 0x3000}}},
        {"32-byte records into one run", "-generate 0x100 0x900 -repeat-data 1 2 3 5 8", 32, {{0x100, 0x800}}},
        {"data above and across 64 KiB",
         "-generate 0 0x40 -constant 0x11 -generate 0x1FFF0 0x20030 -repeat-data 0xA5 0x5A -generate 0x50000 0x50100 "
         "-repeat-string high",
         16,
         {{0, 0x40}, {0x1FFF0, 0x40}, {0x50000, 0x100}}},
        {"odd record size", "-generate 0x7FF0 0x8123 -repeat-data 9", 13, {{0x7FF0, 0x133}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both names are reused by every case, so a case must be finished with its files before
        // the next one overwrites them.
        const std::string original = file("original.hex"), ours = file("ours.hex");
        ASSERT_EQ(std::system(("srec_cat " + c.generate + " -o " + original + " -intel -output_block_size=" +
                               std::to_string(c.recordSize)).c_str()),
                  0);
        intelhex::hex_data image;
        image.load(original);
        EXPECT_TRUE(image.complete());
        // Reading keeps touching records as separate runs. Without this step the shape would list
        // the pieces and not the joined runs that the table and Python give.
        image.compact();
        EXPECT_EQ(shape(image), c.runs);
        EXPECT_EQ(shape(image), pythonSegments(original));
        image.write(ours.c_str());
        // srec_cmp compares addresses and data, not the division into records, so an original with
        // 13-byte records still equals our file.
        EXPECT_EQ(std::system(("srec_cmp " + original + " -intel " + ours + " -intel").c_str()), 0);
        EXPECT_EQ(pythonSegments(ours), c.runs);

        // Our records: at most 32 bytes, none across 64 KiB, an address record at every boundary.
        const std::string check = commandOutput(
            "/usr/bin/python3 - " + ours + " <<'EOF'\n"
            "import sys\n"
            "upper, bad = 0, 0\n"
            "for line in open(sys.argv[1]):\n"
            "    b = bytes.fromhex(line.strip()[1:])\n"
            "    n, addr, kind = b[0], b[1] << 8 | b[2], b[3]\n"
            "    if sum(b) & 0xFF: bad += 1\n"
            "    if kind == 4: upper = b[4] << 8 | b[5]\n"
            "    if kind == 0 and (n > 32 or addr + n > 0x10000): bad += 1\n"
            "print('bad', bad)\n"
            "EOF");
        // The bytes of a record including its checksum add up to 0 modulo 256. The script counts
        // lines that break this and data records that are too long or cross 64 KiB. If it stops on
        // a line it cannot parse, the final count is never printed and the comparison fails too.
        EXPECT_EQ(check, "bad 0\n");
    }
}

TEST_F(HexImages, TheWrittenTextIsUpperCaseWithAddressRecordsWhereNeeded)
{
    struct Case {
        const char* name;
        Runs runs;
        // Stands for an image whose source had a linear address record. Such an image starts with
        // one again even if all its bytes lie below 64 KiB.
        bool linearSeen;
        // The full expected output, checksums included: 02 + 00 + 10 + 00 + DE + AD is 0x19D, and
        // 0x63 brings the low byte to 0. In the last case the two-byte run at 0xFFFF is split, the
        // second byte going to offset 0000 after the address record for 0001.
        std::string text;
    } cases[] = {
        {"empty", {}, false, ":00000001FF\n"},
        {"one run", {{0x0010, {0xDE, 0xAD}}}, false, ":02001000DEAD63\n:00000001FF\n"},
        {"linear flag from reading", {{0x0010, {0xDE, 0xAD}}}, true,
         ":020000040000FA\n:02001000DEAD63\n:00000001FF\n"},
        {"above 64 KiB", {{0x10000, {0x01}}}, false, ":020000040000FA\n:020000040001F9\n:0100000001FE\n:00000001FF\n"},
        {"across 64 KiB", {{0xFFFF, {0x01, 0x02}}}, false,
         ":020000040000FA\n:01FFFF000100\n:020000040001F9\n:0100000002FD\n:00000001FF\n"},
    };
    for (Case& c : cases) {
        intelhex::hex_data image;
        image.blocks = c.runs;
        image.linearAddressSeen = c.linearSeen;
        EXPECT_EQ(toText(image), c.text) << c.name;
    }
    // 40 bytes: one record of 32 and one of 8.
    intelhex::hex_data image;
    image.blocks[0] = std::vector<unsigned char>(40, 0);
    std::string text = toText(image);
    // Count 20, address 0000, type 00. The next record has count 08 and starts at 0020, 32 bytes
    // further on.
    EXPECT_EQ(text.substr(0, 9), ":20000000");
    EXPECT_NE(text.find("\n:08002000"), std::string::npos);
    // A failed stream gets nothing.
    std::ostringstream failed;
    failed.setstate(std::ios::failbit);
    image.write(failed);
    EXPECT_TRUE(failed.str().empty());
}

// Reading stops at the first bad line: what was stored before it stays, and good records after it
// are not taken. A caller must therefore ask complete() before using the bytes, since size() alone
// looks plausible for a damaged text.
TEST(HexText, DamagedTextsKeepWhatCameBeforeAndAreMarkedIncomplete)
{
    const std::string a = ":10000000000102030405060708090A0B0C0D0E0F78\n";
    const std::string b = ":10001000101112131415161718191A1B1C1D1E1F68\n";
    const std::string end = ":00000001FF\n";
    struct Case {
        const char* name;
        std::string text;
        // True needs an end record as well as sound lines: two good records without one are stored
        // in full but remain incomplete. An end record does not stop the reading, so data after it
        // still counts.
        bool complete;
        unsigned long size;
        // Two touching records of 16 bytes still count as two runs here.
        size_t runs;   // before compact
    } cases[] = {
        {"whole", a + b + end, true, 32, 2},
        {"CR LF lines", ":10000000000102030405060708090A0B0C0D0E0F78\r\n:00000001FF\r\n", true, 16, 1},
        {"no final newline", a + ":00000001FF", true, 16, 1},
        {"blank line after the end", a + end + "\n", true, 16, 1},
        {"end record in the middle", a + end + b + end, true, 32, 2},
        {"checksum error", ":10000000000102030405060708090A0B0C0D0E0F79\n" + b + end, false, 0, 0},
        {"checksum error after one", a + ":10001000101112131415161718191A1B1C1D1E1F69\n" + end, false, 16, 1},
        {"no end record", a + b, false, 32, 2},
        {"truncated line", a + ":1000100010111213\n" + end, false, 16, 1},
        {"count beyond its line", a + ":20001000101112131415161718191A1B1C1D1E1F58\n" + end, false, 16, 1},
        {"line without colon", a + "10001000101112131415161718191A1B1C1D1E1F68\n" + end, false, 16, 1},
        {"letters beyond F", a + ":0100000GG9\n" + end, false, 16, 1},
        {"empty", "", false, 0, 0},
    };
    // The line with the excessive count carries a matching checksum: raising the count from 10 to
    // 20 lowers the sum byte from 68 to 58. It can only be refused by comparing the count with the
    // data present.
    for (const Case& c : cases) {
        intelhex::hex_data image = fromText(c.text);
        EXPECT_EQ(image.complete(), c.complete) << c.name;
        EXPECT_EQ(image.size(), c.size) << c.name;
        EXPECT_EQ(image.blocks.size(), c.runs) << c.name;
    }
    intelhex::hex_data missing;
    // An unreadable path raises no error of its own; the image looks the same as one read from
    // empty text.
    missing.load("/nonexistent/image.hex");
    EXPECT_EQ(missing.size(), 0u);
    EXPECT_FALSE(missing.complete());
}

TEST(HexText, RecordTypes)
{
    // An extended linear address moves what follows; a segment record only sets its flag.
    intelhex::hex_data image = fromText(":020000040001F9\n:0100000042BD\n:020000021000EC\n:0100010043BB\n:00000001FF\n");
    EXPECT_TRUE(image.complete());
    // The address record holds 0001 as the upper 16 bits, so offset 0000 lands at 0x10000.
    EXPECT_EQ(image.get(0x10000), 0x42);
    EXPECT_EQ(image.get(0x10001), 0x43);
    EXPECT_TRUE(image.linearAddressSeen);
    EXPECT_TRUE(image.segmentAddressSeen);
    // A record at an address seen before replaces it.
    image = fromText(":0100000011EE\n:0100000022DD\n:00000001FF\n");
    EXPECT_EQ(image.get(0), 0x22);
    // The second record overwrote the byte instead of adding another, so the size stays at 1.
    EXPECT_EQ(image.size(), 1u);
}

TEST(HexText, Hex2BinaryTakesLettersBeyondFAndStopsAtTheFirstOtherCharacter)
{
    struct Case {
        std::string line;
        std::vector<unsigned char> bytes;
        // Sum of the decoded bytes modulo 256. A record with a correct checksum gives 0, as 01 +
        // 02 + FD = 0x100 does.
        unsigned char sum;
    } cases[] = {
        {"0102FD", {0x01, 0x02, 0xFD}, 0x00},
        {"0a0B\r", {0x0A, 0x0B}, 0x15},
        {"G1", {0x01}, 0x01},   // G is 16: shifted out of the byte
        {"123", {0x12}, 0x12},  // a lone last digit is dropped
        {"12 34", {0x12}, 0x12},
    };
    for (Case& c : cases) {
        // New for each line, so bytes from one case cannot show up in the next.
        std::vector<unsigned char> out;
        EXPECT_EQ(intelhex::hex2binary(out, c.line), c.sum) << c.line;
        EXPECT_EQ(out, c.bytes) << c.line;
    }
}

TEST(HexRuns, ByteAccessErasingAndSizes)
{
    intelhex::hex_data image;
    image.blocks = {{0x100, {1, 2, 3}}, {0x200, {4, 5}}};
    EXPECT_EQ(image.get(0x101), 2);
    EXPECT_EQ(image.get(0x103), 0);   // fill
    // Set before the table runs, so every copy inherits it. Setting a byte to 0xFF therefore means
    // erasing it, and gaps read as 0xFF.
    image.fill = 0xFF;
    EXPECT_EQ(image.get(0x150), 0xFF);

    struct Case {
        const char* name;
        std::function<void(intelhex::hex_data&)> op;
        // Erase bounds are both included and may come in either order: erase(0x201, 0x102) removes
        // the bytes at 0x102, 0x200 and 0x201 and leaves {1, 2}. When a run loses its first byte,
        // the rest is stored under the next address. operator[] stores the fill value where
        // nothing was, so even reading through it enlarges the image, which get does not.
        Runs after;
    } cases[] = {
        {"set inside", [](auto& h) { h.set(0x101, 9); }, {{0x100, {1, 9, 3}}, {0x200, {4, 5}}}},
        {"set at the end appends", [](auto& h) { h.set(0x103, 7); }, {{0x100, {1, 2, 3, 7}}, {0x200, {4, 5}}}},
        {"set elsewhere starts a run", [](auto& h) { h.set(0x180, 7); },
         {{0x100, {1, 2, 3}}, {0x180, {7}}, {0x200, {4, 5}}}},
        {"set of fill erases", [](auto& h) { h.set(0x100, 0xFF); }, {{0x101, {2, 3}}, {0x200, {4, 5}}}},
        {"erase the middle", [](auto& h) { h.erase(0x101); }, {{0x100, {1}}, {0x102, {3}}, {0x200, {4, 5}}}},
        {"erase the last", [](auto& h) { h.erase(0x201); }, {{0x100, {1, 2, 3}}, {0x200, {4}}}},
        {"erase unstored", [](auto& h) { h.erase(0x150); }, {{0x100, {1, 2, 3}}, {0x200, {4, 5}}}},
        {"erase a range over two runs", [](auto& h) { h.erase(0x201, 0x102); }, {{0x100, {1, 2}}}},
        {"erase a range holding a run's start", [](auto& h) { h.erase(0x1F0, 0x200); }, {{0x100, {1, 2, 3}}, {0x201, {5}}}},
        {"erase a range inside one", [](auto& h) { h.erase(0x101, 0x101); },
         {{0x100, {1}}, {0x102, {3}}, {0x200, {4, 5}}}},
        {"erase everything", [](auto& h) { h.erase(0, 0xFFFFFFFFu); }, {}},
        {"operator[] stores fill first", [](auto& h) { h[0x300] = 6; },
         {{0x100, {1, 2, 3}}, {0x200, {4, 5}}, {0x300, {6}}}},
        {"operator[] at a run's end", [](auto& h) { EXPECT_EQ(h[0x202], 0xFF); },
         {{0x100, {1, 2, 3}}, {0x200, {4, 5, 0xFF}}}},
        {"tidy", [](auto& h) { h.tidy(2); }, {{0x100, {1, 2}}, {0x102, {3}}, {0x200, {4, 5}}}},
        {"tidy of 0 does nothing", [](auto& h) { h.tidy(0); }, {{0x100, {1, 2, 3}}, {0x200, {4, 5}}}},
        {"compact touching runs", [](auto& h) { h.blocks[0x103] = {8}; h.blocks[0x104] = {9}; h.compact(); },
         {{0x100, {1, 2, 3, 8, 9}}, {0x200, {4, 5}}}},
    };
    for (const Case& c : cases) {
        // Works on a copy, so each case starts from the same two runs whatever the one before it
        // did.
        intelhex::hex_data h = image;
        c.op(h);
        EXPECT_EQ(h.blocks, c.after) << c.name;
    }

    intelhex::hex_data big;
    big.blocks[0] = std::vector<unsigned char>(0x100, 1);
    big.blocks[0x1000] = std::vector<unsigned char>(0x10, 1);
    // The upper bound is excluded here, unlike in erase: 0x10 to 0x20 covers 16 bytes. Reversed
    // bounds are not swapped either but give 0.
    EXPECT_EQ(big.size_in_range(0x10, 0x20), 16u);
    EXPECT_EQ(big.size_in_range(0x20, 0x10), 0u);
    // All 0x100 bytes of the first run plus the eight at 0x1000 to 0x1007.
    EXPECT_EQ(big.size_below_addr(0x1008), 0x108u);
    EXPECT_EQ(big.size(), 0x110u);
    EXPECT_EQ(big.min_address(), 0u);
    EXPECT_EQ(big.max_address(), 0x100Fu);
    // The limit itself counts if a byte is stored there, despite the name. A limit in the gap,
    // such as 0x800, falls back to the last byte before it, 0xFF.
    EXPECT_EQ(big.max_addr_below(0x80), 0x80u);
    EXPECT_EQ(big.max_addr_below(0x800), 0xFFu);
    EXPECT_EQ(big.max_addr_below(0x2000), 0x100Fu);
    intelhex::hex_data empty;
    // 0 is also a valid address, so this result alone does not tell an empty image from one with a
    // byte at 0.
    EXPECT_EQ(empty.max_addr_below(5), 0u);
    image.clear();
    EXPECT_TRUE(image.blocks.empty());
    // clear resets the fill value along with the runs, so a caller who wants another fill must set
    // it again.
    EXPECT_EQ(image.fill, 0);
}

// Only addresses stored in the first image are examined, and the second supplies its fill value
// where it stores nothing. The arguments are therefore not interchangeable: with a first, b's byte
// at 0x40 goes unnoticed.
TEST(HexRuns, CompareLooksAtTheMaskedBitsOfWhatTheFirstStores)
{
    intelhex::hex_data a, b;
    a.blocks = {{0x10, {0x0F, 0xF0}}};
    b.blocks = {{0x10, {0x1F}}, {0x40, {0x99}}};
    b.fill = 0xF0;
    struct Case {
        // Bits cleared here are ignored: under 0x0F the bytes 0x0F and 0x1F both become 0x0F and
        // count as equal.
        unsigned char mask;
        // Both ends are included, so 0x10 to 0x10 still examines one byte and finds the
        // difference.
        unsigned low, high;
        bool equal;
    } cases[] = {
        {0xFF, 0x00, 0xFF, false},  // 0x0F against 0x1F
        {0x0F, 0x00, 0xFF, true},   // 0xF0 against b's fill
        {0xFF, 0x11, 0x11, true},
        {0xFF, 0x10, 0x10, false},
        {0xFF, 0x20, 0x50, true},   // b's own bytes are not examined
    };
    for (const Case& c : cases)
        EXPECT_EQ(intelhex::compare(a, b, c.mask, c.low, c.high), c.equal) << int(c.mask) << " " << c.low;
}

} // namespace
