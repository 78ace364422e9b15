// The version readers of firmware images and the image loaders, over byte
// fixtures and real files.
#include <QByteArray>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "Firmware.h"
#include "FirmwareVersion.h"

namespace {

// Checks how firmware versions are read, by scanning an image's bytes, from a tagged trailer and
// by splitting numbers or device texts, and then how images are loaded from disk. The version
// tests are tables of inputs and expected results. The loader tests write real files or a pipe and
// inspect the image's data, name and information block. Their order of loads matters, since a
// refused load keeps what the image held before. A scan row's letter, number and revision are
// compared only where a version is expected.
struct ScanCase {
    const char* name;
    std::string bytes;
    bool found;
    char letter;
    unsigned int number;
    int revision;
};

// Gives a view of the string's own bytes, valid only while the string lives unchanged.
const unsigned char* u(const std::string& s)
{
    return reinterpret_cast<const unsigned char*>(s.data());
}

// The bytes on the heap, exactly as long as the file, so that a read past
// them shows under the address sanitizer.
FirmwareFileVersion scan(const std::string& bytes, bool* found)
{
    std::vector<unsigned char> exact(bytes.begin(), bytes.end());
    FirmwareFileVersion v;
    *found = scanEmbeddedVersion(exact.data(), exact.size(), v);
    return v;
}

// In these rows a version is V or T, a digit, then a point with two digits or a colon with three:
// V3.05 reads as 305, T7:123 as 7123. A minus sign counts as 5 in the first place and 0 in later
// ones, so V-.-- is 500.
TEST(FirmwareVersionScan, Table)
{
    // The number decides where the revision lies. For 3xx it is the fourth byte after the version,
    // so B gives 66. For 7xx and 7xxx it is the three digits that follow. For 5xx it is up to
    // three digits starting two bytes after an underscore, or at byte 1 without one: in _x4yV5.12
    // the 4 is read and the y ends it.
    const std::vector<ScanCase> cases = {
        {"3xx revision is the fourth byte after", "hdrV3.05abcBzz", true, 'V', 305, 66},
        {"7xxx with three digits", "xxT7:123045", true, 'T', 7123, 45},
        {"7xx with three digits", "V7.10123", true, 'V', 710, 123},
        {"minus signs count as 5 and 0", "ab_x12 V-.--", true, 'V', 500, 12},
        {"5xx without underscore reads bytes 1 to 3", "q987V5.10", true, 'V', 510, 987},
        {"5xx stops at the first non-digit", "_x4yV5.12", true, 'V', 512, 4},
        {"other numbers end with revision 0", "zzV2.10V3.05abcd", true, 'V', 210, 0},
        {"a failed candidate's byte starts a new one", "VVT8.05", true, 'T', 805, 0},
        {"the last 3xx byte starts a later candidate", "V3.05abcV7.01123", true, 'V', 701, 123},
        {"a later candidate that fails keeps the result", "V3.05abcVx", true, 'V', 305, 'V'},
        {"colon needs a real third digit", "V7:12-V8.01", true, 'V', 801, 0},
        {"no letter", "abc_1.23", false, 0, 0, 0},
        {"separator missing", "V305", false, 0, 0, 0},
        {"empty", "", false, 0, 0, 0},
        // Cut short inside a candidate or its revision bytes.
        {"cut inside the minor", "V3.0", false, 0, 0, 0},
        {"cut after the colon digits", "T7:12", false, 0, 0, 0},
        {"3xx revision byte absent", "V3.05abc", true, 'V', 305, 0},
        {"7xx revision digits absent", "T7:1230", true, 'T', 7123, 0},
        {"5xx bytes may lie in the candidate itself", "_V5.1-", true, 'V', 510, 5},
    };
    // The rows also fix when the scan ends. After a 3xx version it goes on and a later one
    // replaces it, so V3.05abcV7.01123 gives 701; V2.10 ends it, although V3.05 follows.
    for (const ScanCase& c : cases) {
        bool found = false;
        const FirmwareFileVersion v = scan(c.bytes, &found);
        EXPECT_EQ(found, c.found) << c.name;
        if (!c.found)
            continue;
        EXPECT_EQ(v.letter, c.letter) << c.name;
        EXPECT_EQ(v.number, c.number) << c.name;
        EXPECT_EQ(v.revision, c.revision) << c.name;
    }
}

// The byte 0xF0 is 240 unsigned, but read as a signed char it is 240 - 256 = -16.
TEST(FirmwareVersionScan, ARevisionByteAboveSevenBitsIsSigned)
{
    bool found = false;
    const FirmwareFileVersion v = scan(std::string("V3.05abc\xF0", 9), &found);
    ASSERT_TRUE(found);
    EXPECT_EQ(v.revision, -16);
}

TEST(FirmwareVersionTrailer, Table)
{
    struct Case {
        const char* name;
        std::string tail;
        bool found;
        char letter;
        unsigned int number;
        int revision;
    };
    // The tag alone makes the read succeed, and parts that are missing stay 0. The padded row
    // passes its length, 31, because the string would otherwise end at its first zero byte. Too
    // large a number stops at 2147483647 instead of wrapping.
    const std::vector<Case> cases = {
        {"the pattern", "VERSION: V 305 : 7", true, 'V', 305, 7},
        {"without blanks", "VERSION:T805:12", true, 'T', 805, 12},
        {"padded with zeros", std::string("VERSION: V 512 : 3\0\0\0garbage 9", 31), true, 'V', 512, 3},
        {"revision missing", "VERSION: V 512", true, 'V', 512, 0},
        {"number missing", "VERSION: V x", true, 'V', 0, 0},
        {"tag only", "VERSION:", true, 0, 0, 0},
        {"huge numbers saturate", "VERSION: V 99999999999999 : 5", true, 'V', 2147483647u, 5},
        {"other text", "VERSIO: V 305 : 7", false, 0, 0, 0},
        {"shorter than the tag", "VERS", false, 0, 0, 0},
    };
    for (const Case& c : cases) {
        std::vector<unsigned char> exact(c.tail.begin(), c.tail.end());
        FirmwareFileVersion v;
        EXPECT_EQ(readVersionTrailer(exact.data(), exact.size(), v), c.found) << c.name;
        if (!c.found)
            continue;
        EXPECT_EQ(v.letter, c.letter) << c.name;
        EXPECT_EQ(v.number, c.number) << c.name;
        EXPECT_EQ(v.revision, c.revision) << c.name;
    }
}

TEST(FirmwareVersionTrailer, NeverReadsPastItsFiftyBytes)
{
    // The revision's digits go on after byte 50: only those inside count.
    const std::string tail = "VERSION: V 305 :" + std::string(50 - 16 - 1, ' ') + "4" + "99999";
    // The prefix has 16 characters and 33 blanks follow, so the 4 is byte 50, the last one that
    // counts. Reading on into the five nines would give 499999.
    ASSERT_EQ(tail.size(), 55u);
    FirmwareFileVersion v;
    ASSERT_TRUE(readVersionTrailer(u(tail), tail.size(), v));
    EXPECT_EQ(v.revision, 4);
}

TEST(FirmwareVersionSplit, NumbersAndDeviceTexts)
{
    // Numbers below 1000 and from 1400 to 1499 split by 100, the others here by 1000: 1499 gives
    // 14 and 99, but 1500 gives 1 and 500.
    const std::vector<std::array<unsigned int, 3>> numbers = {
        {305, 3, 5}, {1405, 14, 5}, {1234, 1, 234}, {7123, 7, 123}, {999, 9, 99}, {1499, 14, 99}, {1500, 1, 500}};
    for (const auto& n : numbers) {
        unsigned int major = 0, minor = 0;
        splitVersionNumber(n[0], major, minor);
        EXPECT_EQ(major, n[1]) << n[0];
        EXPECT_EQ(minor, n[2]) << n[0];
    }

    struct Text {
        const char* text;
        bool ok;
        unsigned int major, minor, build;
    };
    // The build is read behind a D or d and a blank, in texts of 13 or 14 characters. In 5x the 5
    // stands in the tens place and x adds nothing, hence 50.
    const std::vector<Text> texts = {
        {"V1.23", true, 1, 23, 0},
        {"v2.07 abcdD 45", true, 2, 7, 45},
        {"V1.23 abcdD 5x", true, 1, 23, 50},   // place value counted from the end
        {"V1.23 abcdd 7", true, 1, 23, 7},
        {"V1.23 abcdD 123", true, 1, 23, 0},   // 15 characters: no build
        {"V1.23 abcdDx45", true, 1, 23, 0},    // no blank after the D
        {"V1.2", true, 1, 2, 0},
        {"V1.xy", true, 1, 0, 0},
        {"V1", false, 0, 0, 0},
        {"X1.23", false, 0, 0, 0},
        {"V1,23", false, 0, 0, 0},
    };
    for (const Text& t : texts) {
        // Many rows expect 0, so starting at 99 tells a written zero from a variable left
        // untouched.
        unsigned int major = 99, minor = 99, build = 99;
        EXPECT_EQ(splitDeviceVersionText(QString::fromLatin1(t.text), major, minor, build), t.ok) << t.text;
        if (!t.ok)
            continue;
        EXPECT_EQ(major, t.major) << t.text;
        EXPECT_EQ(minor, t.minor) << t.text;
        EXPECT_EQ(build, t.build) << t.text;
    }
}

class FirmwareLoad : public ::testing::Test {
protected:
    // Fills the file with x and writes 1, 2, 3 and so on from offset 0x200, so that info[0] must
    // be 1 and info[35] must be 36 if the block is read from the right place. A shorter file gets
    // only the part that fits.
    QString file(const QString& name, int size)
    {
        const QString path = dir.filePath(name);
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        QByteArray bytes(size, 'x');
        for (int i = 0; i < Firmware::kInfoSize && 0x200 + i < size; ++i)
            bytes[0x200 + i] = char(i + 1);
        f.write(bytes);
        return path;
    }
    QTemporaryDir dir;
};

// The limit is exclusive and the suffix must be lower case: 1048576 bytes are refused, 1048575
// accepted.
TEST_F(FirmwareLoad, LimitsSuffixesAndTheInformationBlock)
{
    Firmware image;
    EXPECT_TRUE(image.load(file("limit.bin", 1048576), 1048576).isEmpty());
    EXPECT_TRUE(image.load(file("upper.BIN", 1000), 1048576).isEmpty());
    EXPECT_TRUE(image.load(dir.filePath("missing.bin"), 1048576).isEmpty());
    EXPECT_TRUE(image.load(QString(), 1048576).isEmpty());   // no current file either

    const QString below = file("below.bin", 1048575);
    image.load(below, 1048576);
    ASSERT_FALSE(image.isEmpty());
    EXPECT_EQ(image.data.size(), 1048575);
    EXPECT_EQ(image.fileName, below);
    EXPECT_EQ(image.info[0], 1);
    EXPECT_EQ(image.info[35], 36);

    // A refusal keeps what the image held; an empty name reloads it.
    image.load(file("other.BIN", 10), 1048576);
    EXPECT_EQ(image.fileName, below);
    // 547 bytes are one short of 0x200 + 36 = 548, so the data is accepted but the information
    // block is all zeros.
    image.load(file("short.bin", 547), 1048576);
    EXPECT_EQ(image.data.size(), 547);
    for (unsigned char b : image.info)
        EXPECT_EQ(b, 0);
    QFile::remove(dir.filePath("short.bin"));
    file("short.bin", 600);
    // The file on disk now has 600 bytes, so the new size and the filled block prove a fresh read.
    image.load(QString(), 1048576);
    EXPECT_EQ(image.data.size(), 600);
    EXPECT_EQ(image.info[0], 1);

    Firmware family;
    EXPECT_FALSE(family.loadQB3_5xx(file("max.bin", 262399)).isEmpty());
    EXPECT_EQ(family.data.size(), 262399);
    for (unsigned char b : family.info)
        EXPECT_EQ(b, 0);   // no information block for the board family
    // This loader has a fixed limit of its own, also exclusive: 262399 bytes pass and 262400 do
    // not.
    Firmware over;
    EXPECT_TRUE(over.loadQB3_5xx(file("over.bin", 262400)).isEmpty());
    EXPECT_TRUE(over.loadQB3_5xx(file("upper2.BIN", 100)).isEmpty());
}

TEST_F(FirmwareLoad, AFileThatGrowsAfterTheSizeCheckIsReadNoFurtherThanTheLimit)
{
    // A pipe has size 0 when checked and then delivers more than the limit.
    const QString path = dir.filePath("growing.bin");
    ASSERT_EQ(mkfifo(path.toLocal8Bit().constData(), 0600), 0);
    // Opening a pipe blocks until the other end is opened too, so writer and loader need separate
    // threads.
    std::thread writer([&] {
        QFile out(path);
        if (!out.open(QIODevice::WriteOnly))
            return;
        out.write(QByteArray(300000, 'y'));
    });
    Firmware image;
    image.loadQB3_5xx(path);
    // A thread has to be joined before its object is destroyed, and the next writer must find the
    // pipe free.
    writer.join();
    EXPECT_TRUE(image.isEmpty());

    // A checked size of 0 is no reason to refuse: with less than the limit, all 1000 bytes are
    // kept.
    std::thread smallWriter([&] {
        QFile out(path);
        if (out.open(QIODevice::WriteOnly))
            out.write(QByteArray(1000, 'z'));
    });
    image.load(path, 1048576);
    smallWriter.join();
    EXPECT_EQ(image.data.size(), 1000);
}

} // namespace
