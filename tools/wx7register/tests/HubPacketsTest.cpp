// The hub's replies and the registration write, over bytes.
#include "CommandLine.h"
#include "HubPackets.h"

#include <QTranslator>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace hubpackets;

namespace {

// A literal converted to std::string ends at its first zero byte, so this suits text such as the
// write's prefix but not packets containing zeros.
std::vector<uint8_t> bytes(const std::string& s)
{
    return std::vector<uint8_t>(s.begin(), s.end());
}

} // namespace

// Runs each packet through the readers, so a packet meant for one reader also shows that the
// others refuse it.
TEST(HubPackets, ReadersInBothLengthFormsAndOnlyWithinTheLength)
{
    struct Case {
        const char* name;
        std::vector<uint8_t> packet;
        int type;
        bool count;
        int countValue;
        bool info;
        bool registration;
    };
    const std::vector<uint8_t> q = {10, 'Q', 0x12, 0x34, 0, 0, 0, 0x77, 0, 0x99};
    // The same fields as q, three places later: 0x77 moves from index 7 to 10 and 0x99 from 9 to
    // 12, the last of 13 bytes.
    const std::vector<uint8_t> qLong = {0, 0, 0, 13, 'Q', 0x12, 0x34, 0, 0, 0, 0x77, 0, 0x99};
    // Drops index 9, the byte that holds 0x99. Byte 0 still says 10, so the refusal must come from
    // the length passed in.
    std::vector<uint8_t> qShort(q.begin(), q.begin() + 9);
    const Case cases[] = {
        {"count", {4, 'S', 0x01, 0x02}, 'S', true, 0x102, false, false},
        {"count, long form", {0, 0, 0, 7, 'S', 0x00, 0x03}, 'S', true, 3, false, false},
        {"count cut short", {3, 'S', 0x01}, 'S', false, 0, false, false},
        {"clear done", {2, '2'}, '2', false, 0, false, false},
        {"information", q, 'Q', false, 0, true, false},
        {"information, long form", qLong, 'Q', false, 0, true, false},
        {"information of nine bytes", qShort, 'Q', false, 0, false, false},
        {"registration 0x67", {9, 0x67, 0, 0, 0, 0, 0, 0, 8}, 0x67, false, 0, false, true},
        {"registration 0x90", {9, 0x90, 0, 0, 0, 0, 0, 0, 8}, 0x90, false, 0, false, true},
        {"registration, long form", {0, 0, 0, 9, 0x90, 0, 0, 0, 8}, 0x90, false, 0, false, true},
        {"registration of another kind", {9, 0x90, 0, 0, 0, 0, 0, 0, 7}, 0x90, false, 0, false, false},
        {"registration of eight bytes", {8, 0x67, 0, 0, 0, 0, 0, 0}, 0x67, false, 0, false, false},
        {"one byte", {1}, -1, false, 0, false, false},
        {"long form without its type", {0, 0, 0, 9}, -1, false, 0, false, false},
        {"empty", {}, -1, false, 0, false, false},
    };
    for (const Case& c : cases) {
        // The empty case passes a null pointer, which covers the null check as well as the length
        // check.
        const uint8_t* p = c.packet.empty() ? nullptr : c.packet.data();
        EXPECT_EQ(packetType(p, c.packet.size()), c.type) << c.name;
        int count = -1;
        EXPECT_EQ(readCount(p, c.packet.size(), &count), c.count) << c.name;
        // A refused packet leaves count untouched, so the value is compared only where the reader
        // accepted.
        if (c.count) {
            EXPECT_EQ(count, c.countValue) << c.name;
        }
        HubInformation info;
        EXPECT_EQ(readInformation(p, c.packet.size(), &info), c.info) << c.name;
        if (c.info) {
            EXPECT_EQ(info.value, 0x1234) << c.name;
            EXPECT_EQ(info.byte7, 0x77) << c.name;
            EXPECT_EQ(info.byte9, 0x99) << c.name;
        }
        EXPECT_EQ(isRegistrationReply(p, c.packet.size()), c.registration) << c.name;
    }
    // The table has no column for this reader, so its accepted packet is checked here.
    EXPECT_TRUE(isClearDone(std::vector<uint8_t>{2, '2'}.data(), 2));
}

// The five variable bytes before the letters all differ, so a swapped pair or a wrong byte order
// would show: 0xABCD must come out as 0xAB, 0xCD.
TEST(HubPackets, RegistrationWrite)
{
    HubInformation info;
    info.value = 0xABCD;
    info.byte7 = 0x11;
    info.byte9 = 0x22;
    const auto w = registrationWrite(info, "DAF");
    std::vector<uint8_t> expected = bytes(":WB001\r");
    for (int b : {8, 0xAB, 0xCD, 0x11, 0x22, int('D'), int('A'), int('F')})
        expected.push_back(uint8_t(b));
    // Comparing whole vectors checks the length too: 7 prefix bytes and 8 more make 15.
    EXPECT_EQ(std::vector<uint8_t>(w.begin(), w.end()), expected);
}

// Exactly one character is dropped: "--close" leaves "-close" and "close" leaves "lose", so
// neither counts, while "-closed" fails on its tail. The case starting with "-close" shows that
// the first element, normally the program path, is examined like the others.
TEST(CommandLine, CloseBehindOneLeadingCharacterInAnyCase)
{
    struct Case {
        QStringList arguments;
        int messages;
    };
    const Case cases[] = {
        {{"/usr/bin/wx7register", "-close"}, 1},
        {{"/usr/bin/wx7register", "/CLOSE"}, 1},
        {{"/usr/bin/wx7register", "xClOsE"}, 1},
        {{"/usr/bin/wx7register", "--close"}, 0},
        {{"/usr/bin/wx7register", "close"}, 0},
        {{"/usr/bin/wx7register", "-close", "+close"}, 2},
        {{"-close", "-closed"}, 1},
        {{"/usr/bin/wx7register", "-quit"}, 0},
    };
    for (const Case& c : cases) {
        const QStringList m = commandline::closeMessages(c.arguments);
        EXPECT_EQ(m.size(), c.messages) << c.arguments.join(' ').toStdString();
        for (const QString& s : m)
            EXPECT_EQ(s, "!close");
    }
}

TEST(Translations, HebrewFileFromLreleaseTranslatesTheBoxes)
{
    QTranslator translator;
    ASSERT_TRUE(translator.load("wx7register_he", NUVRA_WX7REGISTER_QM_DIR));
    // The translator is asked directly, without being installed. The first argument is the context
    // and must match the one in the .qm file.
    const QString text = translator.translate("wx7registerWidget", "Do you want to calibrate your board ?");
    // An entry that is not found gives an empty string, while the next check catches a translation
    // that merely repeats the source text.
    EXPECT_FALSE(text.isEmpty());
    EXPECT_NE(text, "Do you want to calibrate your board ?");
    EXPECT_TRUE(text.contains(QChar(0x05DC))) << "Hebrew letters";
}
