// The hotkey tables, the area-12 block and packets, the key mapping and the
// hotkey files; files checked with xmllint and xmlstarlet.
#include "SennicCommandReport.h"
#include "shortcutdata.h"

#include "TestPeers.h"

#include <QFile>
#include <QTextStream>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace {

// Pins the key mapping in both directions, with 0 as the answer for a key or code that has no
// counterpart. Letters run in order from 4 for 'A' to 29 for 'Z', but '0' comes after '9': '1' is
// 30, '9' is 38 and '0' is 39.
TEST(ShortcutKeys, BothWays)
{
    struct Case {
        unsigned int qt, usage;
    } cases[] = {
        {'A', 4}, {'Z', 29}, {'1', 30}, {'9', 38}, {'0', 39}, {0x01000007, 42}, {0x01000030, 58},
        {0x0100003B, 69}, {0x01000010, 74}, {0x01000016, 75}, {0x01000017, 78},
    };
    for (const Case& k : cases) {
        EXPECT_EQ(shortcutdata::convertKeyToCode(k.qt), k.usage) << std::hex << k.qt;
        EXPECT_EQ(shortcutdata::convertCodeToKey(k.usage), k.qt) << k.usage;
    }
    // Mostly neighbours of mapped keys, where an off-by-one in a range would show: 0x01000031 - 2
    // is 0x0100002F, just below the run starting at 0x01000030, and 0x0100003C is just above its
    // end at 0x0100003B. Lower-case 'a' has no code, since letter keys are the upper-case values.
    for (unsigned int qt : {0u, unsigned('\''), unsigned('a'), 0x01000031u - 2, 0x0100003Cu, 0x01000011u})
        EXPECT_EQ(shortcutdata::convertKeyToCode(qt), 0u) << std::hex << qt;
    // The gaps around the mapped codes: 3 lies below 'A', 40 and 41 follow '0', 57 and 70 enclose
    // the run 58 to 69, and 76 and 77 lie between 75 and 78.
    for (unsigned int usage : {0u, 3u, 40u, 41u, 43u, 57u, 70u, 76u, 77u, 79u, 255u})
        EXPECT_EQ(shortcutdata::convertCodeToKey(usage), 0u) << usage;
}

// Takes position and size, whereas the block and the files store start and end coordinates; the
// expected values below differ from the arguments for that reason.
ShortcutInfo zone(int id, int x, int y, int w, int h, unsigned char modifiers, int key)
{
    ShortcutInfo s;
    s.id = id, s.x = x, s.y = y, s.width = w, s.height = h, s.modifiers = modifiers, s.key = key;
    return s;
}

// Reads a 16-bit value with the low byte first: bytes 0x59 0x04 give 89 + 1024 = 1113, the offset
// of packet 21.
int at16(const unsigned char* p)
{
    return p[0] | p[1] << 8;
}

TEST(ShortcutBlock, EntriesPacketsAndBack)
{
    shortcutdata d;
    for (int i = 0; i < shortcutdata::kEntries; ++i)
        d.currentTable[i] = zone(i, 10 * i, 5 * i, 7, 3, 0, 'A' + i % 26);
    // The id 300 does not fit the single id byte. It is stored as 300 & 0xFF = 44, which is also
    // what comes back from the block further down.
    d.currentTable[1] = zone(300, 100, 200, 50, 30, 9, 0x01000030);
    d.constructShortcutData(d.currentTable);
    // Entries are 18 bytes long, so entry 1 starts at byte 18 of the block.
    const unsigned char* e = d.block + 18;
    EXPECT_EQ(e[0], 300 & 0xFF);
    EXPECT_EQ(e[1], 0);
    EXPECT_EQ(at16(e + 2), 100);
    EXPECT_EQ(at16(e + 4), 200);
    // The block holds end coordinates, not sizes: 100 + 50 = 150 to the right and 200 + 30 = 230
    // at the bottom.
    EXPECT_EQ(at16(e + 6), 150);
    EXPECT_EQ(at16(e + 8), 230);
    EXPECT_EQ(e[10], 9);
    EXPECT_EQ(e[12], 58);
    for (int i : {1, 11, 13, 14, 15, 16, 17})
        EXPECT_EQ(e[i], 0) << i;
    // The 64 entries fill 64 * 18 = 1152 bytes; what follows is padding up to 22 * 53 = 1166 and
    // has to stay zero.
    for (int i = 1152; i < shortcutdata::kBlockLength; ++i)
        EXPECT_EQ(d.block[i], 0) << i;

    // 22 packets of 53; the last carries entries 61 to 63 and the 14 zero bytes.
    for (int index : {0, 1, 21, 22}) {
        unsigned char record[sennic::kRecordLength];
        // A non-zero fill makes bytes that the packet builder leaves unwritten visible, because
        // the tail of the record is expected to be zero.
        std::memset(record, 0xEE, sizeof record);
        d.constructShortcutPacket(static_cast<unsigned char>(index), record);
        EXPECT_EQ(record[sennic::kCode], sennic::WriteConfigurationArea);
        EXPECT_EQ(at16(record + sennic::kArea), sennic::AreaHotkeys);
        EXPECT_EQ(at16(record + sennic::kOffset), index * 53);
        EXPECT_EQ(at16(record + sennic::kLength), 53);
        // Index 22 starts at 22 * 53 = 1166, past the last block byte. Its header still announces
        // 53 bytes, but there is nothing to compare with the block, so the loop below checks that
        // the whole data part is zero.
        const int n = index < 22 ? 53 : 0;
        EXPECT_EQ(std::memcmp(record + sennic::kData, d.block + std::min(index * 53, 1166), size_t(n)), 0) << index;
        for (int i = sennic::kData + n; i < int(sennic::kRecordLength); ++i)
            EXPECT_EQ(record[i], 0) << index << " byte " << i;
    }

    // Back into a table: widths and heights from the end coordinates, keys mapped back.
    ShortcutInfo back[shortcutdata::kEntries];
    ASSERT_TRUE(d.blockToTable(back));
    EXPECT_EQ(back[1], zone(44, 100, 200, 50, 30, 9, 0x01000030));
    for (int i = 2; i < shortcutdata::kEntries; ++i)
        EXPECT_EQ(back[i], d.currentTable[i]) << i;

    // An id above 100 ends the conversion; the later entries keep what they held.
    ShortcutInfo kept[shortcutdata::kEntries];
    kept[7] = zone(1, 2, 3, 4, 5, 6, 'B');
    // Byte 90 is the id of entry 5. Entries 0 to 4 are converted before the bad id is met, entry 5
    // stays zeroed and entry 7 keeps the value set above.
    d.block[5 * 18] = 101;
    EXPECT_FALSE(d.blockToTable(kept));
    EXPECT_EQ(kept[4], d.currentTable[4]);
    EXPECT_TRUE(kept[5].isZero());
    EXPECT_EQ(kept[7], zone(1, 2, 3, 4, 5, 6, 'B'));
}

// The pos attribute is ordered top, bottom, left, right: (200,230,100,150) gives y 200, height 30,
// x 100 and width 50. Fields are filled as id, modify, code, pos whatever their order in the line,
// and the first failure stops there with the earlier fields kept. A missing modify means no
// modifiers, "|2|x|4|" keeps the 2 read before the x, and "|x|" alone fails. Element names are
// case-sensitive.
TEST(ShortcutFileLines, Rules)
{
    struct Case {
        const char* line;
        bool complete;
        ShortcutInfo entry;   // after the line, from a zeroed entry
    } cases[] = {
        {"    <Hotkey id=\"25\" modify=\"|1|8|\" code=\"14\" pos=\"(200,230,100,150)\"/>", true,
         zone(25, 100, 200, 50, 30, 9, 'K')},
        {"<Hotkey pos=\"(1,2,3,4)\" code=\"39\" modify=\"|\" id=\"7\" extra=\"x\"/>", true, zone(7, 3, 1, 1, 1, 0, '0')},
        {"<Hotkey id=\"3\" code=\"4\" pos=\"(0,10,0,20)\"/>", true, zone(3, 0, 0, 20, 10, 0, 'A')},
        {"<Hotkey id=\"3\" modify=\"|2|x|4|\" code=\"4\" pos=\"(0,10,0,20)\"/>", true, zone(3, 0, 0, 20, 10, 2, 'A')},
        {"<Hotkey id=\"3\" modify=\"|1|2|4|8|\" code=\"0\" pos=\"(0,0,0,0)\"/>", true, zone(3, 0, 0, 0, 0, 15, 0)},
        {"<Hotkey id=\"3\" modify=\"|x|\" code=\"4\" pos=\"(0,10,0,20)\"/>", false, zone(3, 0, 0, 0, 0, 0, 0)},
        {"<Hotkey id=\"\" code=\"4\" pos=\"(0,10,0,20)\"/>", false, {}},
        {"<Hotkey id=\"3\" pos=\"(0,10,0,20)\"/>", false, zone(3, 0, 0, 0, 0, 0, 0)},
        {"<Hotkey id=\"3\" code=\"k\" pos=\"(0,10,0,20)\"/>", false, zone(3, 0, 0, 0, 0, 0, 0)},
        {"<Hotkey id=\"3\" code=\"4\" pos=\"(0,10,0)\"/>", false, zone(3, 0, 0, 0, 0, 0, 'A')},
        {"<Hotkey id=\"3\" code=\"4\"/>", false, zone(3, 0, 0, 0, 0, 0, 'A')},
        {"<?xml version=\"1.0\" encoding=\"UTF-8\"?>", false, {}},
        {"<ravhotkey version=\"1.1.0\">", false, {}},
        {"<hotkey id=\"3\" code=\"4\" pos=\"(0,10,0,20)\"/>", false, {}},
    };
    for (const Case& k : cases) {
        // A fresh entry per case, so that the partly filled result of a rejected line can be
        // compared exactly.
        ShortcutInfo e;
        EXPECT_EQ(shortcutdata::parseShortcutXMLLine(QString::fromUtf8(k.line), &e), k.complete) << k.line;
        EXPECT_EQ(e, k.entry) << k.line;
    }
}

std::string fileText(const shortcutdata& d)
{
    QString text;
    QTextStream out(&text);
    d.writeShortcutXMLFile(&out);
    return text.toStdString();
}

// The table must have room for kEntries entries, as the reader fills up to that many; the first
// one is returned for convenience.
ShortcutInfo readBack(const std::string& text, ShortcutInfo* table)
{
    QString t = QString::fromStdString(text);
    QTextStream in(&t);
    shortcutdata::readShortcutXMLFile(&in, table);
    return table[0];
}

TEST(ShortcutFiles, TheWritersFormPassesXmllintAndReadsBack)
{
    shortcutdata d;
    // Taking i % 16 as modifiers runs through each combination of the four modifier bits, so the
    // round trip covers them all.
    for (int i = 0; i < shortcutdata::kEntries; ++i)
        d.currentTable[i] = zone(i + 1, 3 * i, 2 * i, 10, 20, static_cast<unsigned char>(i % 16), 'A' + i % 26);
    // Entry 24 has id 25 and is written on line index 26, after the XML declaration and the
    // opening root element.
    d.currentTable[24] = zone(25, 100, 200, 50, 30, 9, 0x01000017);
    const std::string text = fileText(d);
    std::istringstream lines(text);
    std::vector<std::string> all;
    for (std::string l; std::getline(lines, l);)
        all.push_back(l);
    // One declaration, one opening root tag, 64 hotkeys and one closing root tag make 67 lines.
    ASSERT_EQ(all.size(), 67u);
    EXPECT_EQ(all[0], "<?xml version=\"1.0\" encoding=\"UTF-8\"?>");
    EXPECT_EQ(all[1], "<ravhotkey version=\"1.1.0\">");
    EXPECT_EQ(all[2], "    <Hotkey id=\"1\" modify=\"|\" code=\"4\" pos=\"(0,20,0,10)\"/>");
    EXPECT_EQ(all[26], "    <Hotkey id=\"25\" modify=\"|1|8|\" code=\"78\" pos=\"(200,230,100,150)\"/>");
    EXPECT_EQ(all[66], "</ravhotkey>");
    // std::getline drops line ends, so the count above would be the same without a final newline;
    // it needs its own check.
    EXPECT_EQ(text.back(), '\n');

    TempDir dir;
    const std::string path = dir.path() + "/hotkeys.xml";
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before xmllint opens it.
    std::ofstream(path) << text;
    EXPECT_EQ(std::system(("xmllint --noout " + path).c_str()), 0);
    EXPECT_EQ(commandOutput("xmlstarlet sel -t -v \"count(//Hotkey)\" " + path), "64");
    EXPECT_EQ(commandOutput("xmlstarlet sel -t -v \"//Hotkey[@id='25']/@modify\" " + path), "|1|8|");

    ShortcutInfo table[shortcutdata::kEntries];
    readBack(text, table);
    for (int i = 0; i < shortcutdata::kEntries; ++i)
        EXPECT_EQ(table[i], d.currentTable[i]) << i;

    // Rewritten by xmlstarlet: attribute added, indentation changed; a line
    // with nothing but spaces is no empty line.
    const std::string edited = dir.path() + "/edited.xml";
    // Fatal on failure, because the comparison below reads the file this command produces.
    ASSERT_EQ(std::system(("xmlstarlet ed -i \"//Hotkey\" -t attr -n note -v x " + path +
                           " | xmlstarlet fo -s 2 > " + edited).c_str()),
              0);
    std::ifstream e(edited);
    std::stringstream editedText;
    editedText << e.rdbuf();
    ShortcutInfo again[shortcutdata::kEntries];
    readBack(editedText.str(), again);
    for (int i = 0; i < shortcutdata::kEntries; ++i)
        EXPECT_EQ(again[i], d.currentTable[i]) << i;
}

TEST(ShortcutFiles, ReadingStopsAtAnEmptyLineAndAfter64Hotkeys)
{
    const std::string hotkey = "<Hotkey id=\"5\" modify=\"|2|\" code=\"5\" pos=\"(1,2,3,4)\"/>\n";
    ShortcutInfo table[shortcutdata::kEntries];
    // A stale entry, to show that reading clears the table even when no hotkey is found.
    table[0] = zone(9, 9, 9, 9, 9, 9, 9);

    // The writer's form with its third line empty: nothing.
    readBack("<?xml version=\"1.0\"?>\n<ravhotkey version=\"1.1.0\">\n\n" + hotkey, table);
    EXPECT_TRUE(table[0].isZero());

    // Two hotkeys stand before the empty line and one after it, so slots 0 and 1 are filled and
    // slot 2 stays zero.
    readBack(hotkey + hotkey + "\n" + hotkey, table);
    EXPECT_EQ(table[1], zone(5, 3, 1, 1, 1, 2, 'B'));
    EXPECT_TRUE(table[2].isZero());

    std::string many;
    // Six lines more than the table holds. Slot 63 must keep id 63, the 64th line, and the rest
    // must not be stored.
    for (int i = 0; i < 70; ++i)
        many += "<Hotkey id=\"" + std::to_string(i) + "\" code=\"4\" pos=\"(0,1,0,1)\"/>\n";
    readBack(many, table);
    EXPECT_EQ(table[63].id, 63);

    // A rejected line leaves nothing for the next: its modifiers are not added.
    readBack("<Hotkey id=\"1\" modify=\"|8|\" code=\"x\"/>\n" + hotkey, table);
    // The rejected line takes no slot, so the good one lands in slot 0 with modifiers 2, not 2 + 8
    // = 10. Slot 1 being zero also shows that the 64 entries of the previous read are gone.
    EXPECT_EQ(table[0], zone(5, 3, 1, 1, 1, 2, 'B'));
    EXPECT_TRUE(table[1].isZero());
}

} // namespace
