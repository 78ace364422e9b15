/*
 * Checks the reading of device texts, which are rows of key=<value> pairs, and the board table
 * that is matched against them. The vendor and product ids in a text decide which board families
 * it belongs to, and the table then answers for calibration points and touch counts. Static
 * readers each pull one field out of a text and fall back to an empty, zero or false result. The
 * last tests pin down what the parser underneath accepts as a pair.
 */
#include "NuvraBoardInfo.h"

#include <QStringList>
#include <gtest/gtest.h>

namespace {

// Device texts as the library formats them for an HID board and for a board
// of the device service.
const char* kHidText = "len=<153> hid=<true> vid=<28e1> pid=<b002> hwv=<V6.7.1> hwsn=<00A1> xp=<2> xt=<10> "
                       "xl=<0> hr=<B> bs=<86> bt=<1> hk=<0> mod=<P> ges=<1>";
// This text has no hwv, bs or bt key and its hid value is a word other than true, so it exercises
// the fallbacks of the readers.
const char* kServiceText = "len=<061> hid=<nuvra> vid=<d48> pid=<11> xp=<2> xt=<-1>";

} // namespace

TEST(NuvraBoardInfo, FamilyByVendorAndProductId)
{
    const NuvraBoardInfo table;
    // Ids are read as hexadecimal, and neither letter case nor leading zeros matter: 0D48 and d48
    // are the same vendor. Both ids have to fit the family, so 28e1 with b002 is type 102 but not
    // 101, while the products c and d share type 103.
    const struct {
        const char* text;
        int type;
        bool match;
    } cases[] = {
        {"vid=<28e1> pid=<b002>", 102, true},
        {"vid=<28e1> pid=<b002>", 101, false},
        {"vid=<d48> pid=<11>", 104, true},
        {"vid=<0D48> pid=<000A>", 100, true},
        {"vid=<595a> pid=<b000>", 101, true},
        {"vid=<2309> pid=<1005>", 105, true},
        {"vid=<d48> pid=<10>", 105, true},
        {"vid=<d48> pid=<c>", 103, true},
        {"vid=<d48> pid=<d>", 103, true},
        {"vid=<d48> pid=<d>", 106, false},        // no id list
        {"vid=<d48>", 100, false},                 // pid reads as 0
        {"vid=<zz> pid=<a>", 100, false},          // unreadable vid reads as 0
        {"", 101, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(table.isBoard(BOARD_TYPE(c.type), QString::fromLatin1(c.text)), c.match)
            << c.text << " as " << c.type;
    // This query takes the ids as numbers, without a text to parse. The same pair is known for one
    // family and unknown for the other.
    EXPECT_TRUE(table.isBoardInKnownBoardList(BOARD_QBTOUCH, 0x28E1, 0xB001));
    EXPECT_FALSE(table.isBoardInKnownBoardList(BOARD_OTHER, 0x28E1, 0xB001));
}

TEST(NuvraBoardInfo, CalibrationPointCounts)
{
    const NuvraBoardInfo table;
    EXPECT_EQ(table.getFirstSupportedPoints(BOARD_OTHER), 5);
    EXPECT_EQ(table.getFirstSupportedPoints(BOARD_CORVEL), 0);
    EXPECT_EQ(table.getFirstSupportedPoints(BOARD_IDS_ONLY), 0);
    EXPECT_EQ(table.getFirstSupportedPoints(BOARD_SENNIC), 9);
    // Support is decided per family: 5 points are accepted for type 104 but refused for 105, 103
    // and 100. A count of 0 is a valid question too, and type 103 accepts it.
    const struct {
        int type;
        int points;
        bool supported;
    } cases[] = {
        {105, 9, true}, {105, 5, false}, {106, 36, true}, {106, 4, false}, {101, 16, true},
        {102, 9, false}, {104, 5, true}, {103, 0, true}, {103, 5, false}, {100, 5, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(table.isSupportedPoints(BOARD_TYPE(c.type), c.points), c.supported)
            << c.type << " with " << c.points;
}

TEST(NuvraBoardInfo, TouchCount)
{
    const NuvraBoardInfo table;
    EXPECT_EQ(NuvraBoardInfo::getSupportedTouchCount("xt=<10>"), 10u);
    // The result is unsigned, so -1 must become 0 and not wrap round to a huge count. A missing xt
    // gives 0 as well, and xp must not be taken in its place.
    EXPECT_EQ(NuvraBoardInfo::getSupportedTouchCount("xt=<-1>"), 0u);
    EXPECT_EQ(NuvraBoardInfo::getSupportedTouchCount("xp=<2>"), 0u);
    // Family and touch count must both fit. The 2 tried next is the xp value of the same text, so
    // reading the wrong key would be noticed, and the last check has the right count but the wrong
    // family.
    EXPECT_TRUE(table.isBoardWithTouches(BOARD_QBTOUCH_SECOND, kHidText, 10));
    EXPECT_FALSE(table.isBoardWithTouches(BOARD_QBTOUCH_SECOND, kHidText, 2));
    EXPECT_FALSE(table.isBoardWithTouches(BOARD_QBTOUCH, kHidText, 10));
}

TEST(NuvraBoardInfo, ReadsEveryKeyOfAnHidText)
{
    const QString text = QString::fromLatin1(kHidText);
    unsigned int vid = 0, pid = 0;
    NuvraBoardInfo::getVendorAndProductId(text, vid, pid);
    EXPECT_EQ(vid, 0x28E1u);
    EXPECT_EQ(pid, 0xB002u);
    EXPECT_EQ(NuvraBoardInfo::getVersion(text), "V6.7.1");
    EXPECT_EQ(NuvraBoardInfo::getHardwareRevision(text), "B");
    EXPECT_EQ(NuvraBoardInfo::getBoardSize(text), 86);
    EXPECT_EQ(NuvraBoardInfo::getModel(text), "P");
    EXPECT_TRUE(NuvraBoardInfo::isBluetoothSupported(text));
    EXPECT_FALSE(NuvraBoardInfo::isHotkeysSupported(text));
    EXPECT_TRUE(NuvraBoardInfo::isGesturesSupported(text));
    EXPECT_EQ(NuvraBoardInfo::getLength(text), 153);
    EXPECT_TRUE(NuvraBoardInfo::isHID(text));
}

TEST(NuvraBoardInfo, ReadsAServiceBoardText)
{
    const QString text = QString::fromLatin1(kServiceText);
    EXPECT_FALSE(NuvraBoardInfo::isHID(text));
    // The keys for these three readers are absent from the text, which gives an empty version,
    // size 0 and no Bluetooth.
    EXPECT_EQ(NuvraBoardInfo::getVersion(text), "");
    EXPECT_EQ(NuvraBoardInfo::getBoardSize(text), 0);
    EXPECT_FALSE(NuvraBoardInfo::isBluetoothSupported(text));
    // The leading zero does not make the number octal: 061 is 61, not 49.
    EXPECT_EQ(NuvraBoardInfo::getLength(text), 61);
}

TEST(NuvraBoardInfo, ValueReadingRules)
{
    // hid counts only as the exact lower-case word true. A flag such as bt is read as a number, so
    // 2 is on while yes is unreadable and off. A size that cannot be read becomes 0, but a
    // negative one is passed through as it is.
    const struct {
        const char* text;
        bool hid, bluetooth;
        int size;
    } cases[] = {
        {"hid=<True>", false, false, 0},
        {"hid=<nuvra>", false, false, 0},
        {"hid=<true>", true, false, 0},
        {"bt=<2> bs=<x>", false, true, 0},
        {"bt=<yes> bs=<-3>", false, false, -3},
        {"bt=<0>", false, false, 0},
    };
    for (const auto& c : cases) {
        const QString t = QString::fromLatin1(c.text);
        EXPECT_EQ(NuvraBoardInfo::isHID(t), c.hid) << c.text;
        EXPECT_EQ(NuvraBoardInfo::isBluetoothSupported(t), c.bluetooth) << c.text;
        EXPECT_EQ(NuvraBoardInfo::getBoardSize(t), c.size) << c.text;
    }
}

TEST(NuvraBoardInfo, ParsesPairsShortestFirst)
{
    QHash<QString, QString> pairs;
    NuvraBoardInfo::parseAdditionalDeviceInfo("len=<047> hid=<true>  vid=<28e1>", pairs);
    EXPECT_EQ(pairs.size(), 3);
    // The parser keeps values as text, so the leading zero is still there.
    EXPECT_EQ(pairs.value("len"), "047");
    EXPECT_EQ(pairs.value("hid"), "true");
    EXPECT_EQ(pairs.value("vid"), "28e1");

    // White space is trimmed and folded; a later key wins; a space value is empty.
    pairs.clear();
    NuvraBoardInfo::parseAdditionalDeviceInfo("  my   key=<a  b >  hr=< > vid=<1> vid=<2>", pairs);
    EXPECT_EQ(pairs.value("my key"), "a b");
    EXPECT_EQ(pairs.value("hr"), "");
    // value() gives an empty text for a missing key too, so only this check shows that the pair
    // was stored.
    EXPECT_TRUE(pairs.contains("hr"));
    EXPECT_EQ(pairs.value("vid"), "2");

    pairs.clear();
    NuvraBoardInfo::parseAdditionalDeviceInfo("no pairs here", pairs);
    EXPECT_TRUE(pairs.isEmpty());
}

TEST(NuvraBoardInfo, EmptyValuesAdjacentPairsAndMissingFields)
{
    using Pairs = QHash<QString, QString>;
    // A key is all the text before "=<", which is why "xp=2 xt" is one key. A value ends at the
    // first ">", so a<b is kept whole. An empty value must close at once: running on from hwsn=<>
    // to the next ">" would swallow the xp pair.
    const struct {
        const char* text;
        Pairs pairs;   // exactly these keys
    } cases[] = {
        // The optical board without a serial number: the pen count after it stays.
        {"hwv=<V1.3> hwsn=<> xp=<2> xt=<10>", {{"hwv", "V1.3"}, {"hwsn", ""}, {"xp", "2"}, {"xt", "10"}}},
        {"hwsn=<>xp=<2>", {{"hwsn", ""}, {"xp", "2"}}},
        {"a=<1>b=<2>c=<>", {{"a", "1"}, {"b", "2"}, {"c", ""}}},
        {"hwv=<> hwsn=<00A1>", {{"hwv", ""}, {"hwsn", "00A1"}}},
        {"hr=<> bs=<> bt=<1>", {{"hr", ""}, {"bs", ""}, {"bt", "1"}}},
        // An unclosed last value is no pair; a pair without a key is passed over.
        {"vid=<28e1> pid=<b0", {{"vid", "28e1"}}},
        {"=<5> xp=<2>", {{"xp", "2"}}},
        {"xp=2 xt=<3>", {{"xp=2 xt", "3"}}},
        {"<> xp=<2>", {{"xp", "2"}}},
        {"vid=<a<b> pid=<c>", {{"vid", "a<b"}, {"pid", "c"}}},
        {"", {}},
    };
    // Sorted "key=<value>" lines, for a readable comparison.
    const auto shown = [](const Pairs& pairs) {
        // QHash gives no fixed order, so two equal tables could list their pairs differently;
        // sorting makes the texts comparable.
        QStringList lines;
        for (auto it = pairs.begin(); it != pairs.end(); ++it)
            lines << it.key() + "=<" + it.value() + ">";
        lines.sort();
        return lines.join('\n').toStdString();
    };
    for (const auto& c : cases) {
        Pairs pairs;
        NuvraBoardInfo::parseAdditionalDeviceInfo(QString::fromLatin1(c.text), pairs);
        EXPECT_EQ(shown(pairs), shown(c.pairs)) << c.text;
    }

    // The readers over the text the library writes for an HID board without a serial number.
    const QString text = QString::fromLatin1("len=<141> hid=<true> vid=<d48> pid=<c> hwv=<V1.3> hwsn=<> xp=<2> "
                                             "xt=<10> xl=<0> hr=<B> bs=<86> bt=<1> hk=<0> mod=<P> ges=<0>");
    Pairs pairs;
    NuvraBoardInfo::parseAdditionalDeviceInfo(text, pairs);
    // The empty hwsn stands before xp, xt and bs, so a parser that ran past it would spoil the
    // reads that follow.
    EXPECT_EQ(pairs.value("hwsn"), "");
    EXPECT_EQ(pairs.value("xp"), "2");
    EXPECT_EQ(NuvraBoardInfo::getVersion(text), "V1.3");
    EXPECT_EQ(NuvraBoardInfo::getSupportedTouchCount(text), 10u);
    EXPECT_EQ(NuvraBoardInfo::getBoardSize(text), 86);
    EXPECT_TRUE(NuvraBoardInfo::isHID(text));
    EXPECT_TRUE(NuvraBoardInfo().isBoard(BOARD_CORVEL, text));
}
