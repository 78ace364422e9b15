// Sennic firmware packages made with srec_cat and zip, enciphered by the test's
// own TEA writer: member rules, the key setting, broken and damaged packages.
#include "QtTestSupport.h"
#include "SennicPackageWriter.h"
#include "TestPeers.h"
#include "sennicfirmwareupdate.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

using namespace sennicpackage;

namespace {

// The argument count and strings are static because QCoreApplication keeps references to them for
// its whole life. The instance is static too: a process may have only one, and every later call
// returns the one built first. It is never deleted.
QCoreApplication* app()
{
    static int argc = 1;
    static char name[] = "firmware_package_tests";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* instance = new QCoreApplication(argc, argv);
    return instance;
}

const char kScheme[] = "<scheme name=\"demo\"><specific module_size=\"5.5\" contacts=\"10\" fps=\"120\"/></scheme>";

// Fills n bytes with seed + 13 * i modulo 256. Since 13 is odd, 256 values pass before the
// sequence repeats. pattern(300, 1) starts 1, 14, 27 and wraps at index 20, where 261 becomes 5.
std::vector<uint8_t> pattern(size_t n, uint8_t seed)
{
    std::vector<uint8_t> out(n);
    for (size_t i = 0; i < n; ++i)
        out[i] = uint8_t(seed + i * 13);
    return out;
}

class Packages : public ::testing::Test {
protected:
    void SetUp() override
    {
        app();
        // The manager's settings live in a private configuration folder.
        setenv("XDG_CONFIG_HOME", (dir.path() + "/config").c_str(), 1);
        // setKeySetting writes through std::ofstream, which creates a file but no folders, so the
        // folder must exist before a test sets a key.
        QDir().mkpath(QString::fromStdString(dir.path() + "/config/Halvane"));
        QFile::remove(settingsFile());
        // Capturing starts here and ends in TearDown. The two must stay paired, or the capture
        // outlasts the test.
        qttest::captureLog();
    }
    void TearDown() override { qttest::releaseLog(); }

    // Must name the same folder that SetUp creates below XDG_CONFIG_HOME, otherwise the key tests
    // write a file into a folder that isn't there.
    QString settingsFile() const { return QString::fromStdString(dir.path() + "/config/Halvane/Nuvramanager.ini"); }
    void setKeySetting(const std::string& key)
    {
        // Opening the stream truncates the file, so each call replaces the earlier key. The stream
        // is a temporary, so the text is flushed and closed when this statement ends, before any
        // updater is built.
        std::ofstream(settingsFile().toStdString()) << "[General]\nteaPvKey=" << key << "\n";
    }
    std::string hexOf(const std::vector<uint8_t>& bytes, uint32_t address)
    {
        return intelHex(bytes, address, dir.path());
    }
    // Returns the path of a new archive. Each call gets its own number, so packages made earlier
    // in a test stay on disk and can be loaded again. Tests that patch member bytes in the archive
    // pass stored = true, because they search for the plain member content.
    QString package(const std::vector<Member>& members, bool stored = false)
    {
        const std::string path = dir.path() + "/p" + std::to_string(++count) + ".zip";
        EXPECT_TRUE(makeZip(path, members, dir.path(), stored));
        return QString::fromStdString(path);
    }
    // Builds a firmware member in two steps: the bytes become Intel HEX text at the given address,
    // then that text is enciphered. What the updater deciphers is therefore text, not the raw
    // bytes.
    Member image(const std::vector<uint8_t>& bytes, uint32_t address, const std::string& name = "fw.dat",
                 const std::string& key = kDefaultKey)
    {
        return {name, encipher(hexOf(bytes, address), key)};
    }
    // The scheme goes into the package as plain text; only the image member is enciphered.
    static Member schemeMember(const std::string& name = "board.scheme", const std::string& text = kScheme)
    {
        return {name, bytesOf(text)};
    }
    // Finds a run only by its exact start address. A missing run gives an empty vector, so a case
    // that expects no image can compare against {}.
    static std::vector<uint8_t> stored(const intelhex::hex_data& image, uint32_t address)
    {
        auto it = image.blocks.find(address);
        return it == image.blocks.end() ? std::vector<uint8_t>() : it->second;
    }

    TempDir dir;
    int count = 0;
};

// The writer is first held against a known vector, then the updater against the writer. Without
// the first half, the same mistake on both sides would cancel out and every package test would
// still pass.
TEST(TeaWriter, ReproducesThePublishedAllZeroVectorAndTheUpdaterReversesIt)
{
    app();
    uint32_t v[2] = {0, 0};
    const uint32_t k[4] = {0, 0, 0, 0};
    // Works in place: v holds the plain block before the call and the enciphered one after it.
    teaEncipher(v, k);
    EXPECT_EQ(v[0], 0x41EA3A0Au);
    EXPECT_EQ(v[1], 0x94BAA940u);

    sennicfirmwareupdate updater;
    unsigned int block[2] = {v[0], v[1]}, key[4] = {0, 0, 0, 0};
    updater.tea_decrypt(block, key);
    EXPECT_EQ(block[0], 0u);
    EXPECT_EQ(block[1], 0u);

    // Little-endian words from the key digits in storage order.
    unsigned int words[4];
    // Each group of eight digits is read as four bytes, lowest first: digits 00112233 would give
    // 0x33221100. The assertion is fatal because the words below are unset if parsing fails.
    ASSERT_TRUE(sennicfirmwareupdate::parseTeaKey(kDefaultKey, words));
    EXPECT_EQ(words[0], 0x7EA0523Fu);
    EXPECT_EQ(words[3], 0xE0C42D16u);
}

TEST_F(Packages, ATwentyByteMemberHasTwoBlocksDecipheredAndItsLastFourCopied)
{
    sennicfirmwareupdate updater;
    updater.setTeaKey(kDefaultKey);
    const std::string plain = "0123456789abcdef";
    std::vector<uint8_t> member = encipher(plain);
    member.insert(member.end(), {0xDE, 0xAD, 0xBE, 0xEF});
    // Sixteen characters of text must encipher to exactly two 8-byte blocks. If the writer padded
    // them, the four extra bytes would no longer be the incomplete block this test is about.
    ASSERT_EQ(member.size(), 20u);
    // Starts as zeros, so a tail that decrypt left untouched would not match the four bytes
    // expected at the end.
    std::vector<char> out(20, 0);
    updater.decrypt(reinterpret_cast<const char*>(member.data()), out.data(), 20);
    EXPECT_EQ(std::string(out.data(), 16), plain);
    EXPECT_EQ(std::vector<uint8_t>(out.begin() + 16, out.end()), std::vector<uint8_t>({0xDE, 0xAD, 0xBE, 0xEF}));
}

TEST_F(Packages, MemberRules)
{
    // The two images differ in length and seed, and the cases give them different addresses, so a
    // leftover of the wrong one cannot pass for the right one.
    const auto a = pattern(300, 1), b = pattern(64, 9);
    struct Case {
        const char* name;
        std::vector<Member> members;
        // Expected from both loadFile and validate.
        bool loads;
        uint32_t address;   // where the image's run starts
        // What the updater holds after the load, including a refused one: without a usable scheme
        // the load fails, yet the deciphered image is still there.
        std::vector<uint8_t> bytes;
    };
    const std::vector<Case> cases = {
        {"image and scheme", {image(a, 0x4000), schemeMember()}, true, 0x4000, a},
        {"scheme first, other members ignored",
         {schemeMember(), {"readme.txt", bytesOf("hello")}, image(a, 0x4000)}, true, 0x4000, a},
        {"upper-case DAT is no image", {image(a, 0x4000, "fw.DAT"), schemeMember()}, false, 0, {}},
        {"upper-case SCHEME is no scheme", {image(a, 0x4000), schemeMember("board.SCHEME")}, false, 0x4000, a},
        {"two images: the later wins", {image(a, 0x4000, "a.dat"), image(b, 0x8000, "b.dat"), schemeMember()}, true,
         0x8000, b},
        {"no image", {schemeMember()}, false, 0, {}},
        {"no scheme", {image(a, 0x4000)}, false, 0x4000, a},
        {"scheme not well-formed", {image(a, 0x4000), schemeMember("board.scheme", "<scheme><specific>")}, false,
         0x4000, a},
        {"two schemes: the later one counts",
         {image(a, 0x4000), schemeMember("a.scheme"), schemeMember("b.scheme", "<scheme><")}, false, 0x4000, a},
    };
    for (const Case& c : cases) {
        sennicfirmwareupdate updater;
        EXPECT_EQ(updater.loadFile(package(c.members)), c.loads) << c.name;
        QString message;
        EXPECT_EQ(updater.validate(message), c.loads) << c.name;
        // The text is the same whether validate accepts or refuses, so only the return value tells
        // the outcome.
        EXPECT_EQ(message, "The device cannot be upgraded with the selected file (Incompatible).");
        EXPECT_EQ(stored(updater.image(), c.address), c.bytes) << c.name;
        // The 300 bytes exceed the 255 that one Intel HEX record can carry, so a single run proves
        // that records were joined. With two images it also proves that nothing of the first
        // remains.
        EXPECT_EQ(updater.image().blocks.size(), c.bytes.empty() ? 0u : 1u) << c.name << ": touching runs merged";
    }
}

TEST_F(Packages, TheKeyComesFromTheSettingAndAnythingButThirtyTwoHexDigitsIsNoKey)
{
    const std::string other = "00112233445566778899aabbccddeeff";
    const auto bytes = pattern(120, 3);
    const QString underDefault = package({image(bytes, 0), schemeMember()});
    const QString underOther = package({image(bytes, 0, "fw.dat", other), schemeMember()});
    struct Case {
        const char* name;
        // Null and "" are different cases: null removes the settings file, while "" writes the
        // entry with no value.
        const char* setting;   // null: no setting, the default key
        bool defaultLoads, otherLoads;
    };
    // A malformed setting must open neither package. If the updater fell back to the default key,
    // the first package would load and defaultLoads would have to be true.
    const Case cases[] = {
        {"default", nullptr, true, false},
        {"another key", "00112233445566778899aabbccddeeff", false, true},
        {"upper-case digits", "00112233445566778899AABBCCDDEEFF", false, true},
        {"31 digits", "3f52a07e6d14c2b85e09f7a3162dc4e", false, false},
        {"33 digits", "3f52a07e6d14c2b85e09f7a3162dc4e00", false, false},
        {"not hexadecimal", "3f52a07e6d14c2b85e09f7a3162dc4eg", false, false},
        {"signs and spaces", "+f52a07e6d14c2b85e09f7a3162dc4e ", false, false},
        {"empty", "", false, false},
    };
    for (const Case& c : cases) {
        if (c.setting)
            setKeySetting(c.setting);
        else
            QFile::remove(settingsFile());
        // Naming std::pair in the first element fixes the element type, which lets the second be
        // written in bare braces.
        for (const auto& [path, expected] : {std::pair{underDefault, c.defaultLoads}, {underOther, c.otherLoads}}) {
            // Built after the setting is in place and anew for each package, so no key or image
            // carries over from the previous load.
            sennicfirmwareupdate updater;
            EXPECT_EQ(updater.loadFile(path), expected) << c.name;
            QString message;
            EXPECT_EQ(updater.validate(message), expected) << c.name;
        }
    }
    // Read after the loop, so it covers the loads of every case, refused ones included.
    const std::string logText = qttest::logText();
    EXPECT_EQ(logText.find(kDefaultKey), std::string::npos);
    EXPECT_EQ(logText.find(other), std::string::npos);
    // The search is case-sensitive; this one catches the key as the upper-case setting spells it.
    EXPECT_EQ(logText.find("AABBCCDD"), std::string::npos);
}

TEST_F(Packages, MissingBrokenOrDamagedPackagesAreRefusedWholly)
{
    const auto bytes = pattern(500, 7);
    const std::string hex = hexOf(bytes, 0x1000);
    // A record in the middle with a wrong checksum, and an image cut before its end record.
    std::string badRecord = hex;
    // The nested searches step over the first and second line ends to the third, so the two
    // records before the damage are intact.
    const size_t third = badRecord.find('\n', badRecord.find('\n', badRecord.find('\n') + 1) + 1);
    // Swaps the last checksum digit for another valid digit, so the record fails on its sum and
    // not on an unreadable character.
    badRecord[third - 1] = badRecord[third - 1] == '0' ? '1' : '0';
    // Takes half the text, rounded down to an even length: a half of 651 characters becomes 650.
    const std::string cut = hex.substr(0, hex.size() / 2 - hex.size() / 2 % 2);
    const std::string noEnd = hex.substr(0, hex.rfind(":00000001FF"));

    // A stored member with one byte changed after zipping fails its CRC.
    const QString crc = package({image(bytes, 0x1000), schemeMember()}, true);
    {
        QFile f(crc);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        QByteArray all = f.readAll();
        // The first match is the name in the member's local header. Adding 6 skips the name, and
        // 40 more must clear any extra field that the zip tool puts between name and data.
        const int at = all.indexOf("fw.dat") + 6 + 40;   // inside the member's data
        all[at] = char(all[at] ^ 0x5A);
        // readAll leaves the position at the end, so without this the changed copy would be
        // appended instead of replacing the archive.
        f.seek(0);
        f.write(all);
    }
    // The same in the scheme: it would still parse, but the member is not what was zipped.
    const QString schemeCrc = package({image(bytes, 0x1000), schemeMember()}, true);
    {
        QFile f(schemeCrc);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        QByteArray all = f.readAll();
        const int at = all.indexOf("\"demo\"");
        ASSERT_GT(at, 0);
        // Turns demo into dEmo, which keeps the length and the XML intact, so only the CRC can
        // give the change away.
        all[at + 2] = 'E';
        f.seek(0);
        f.write(all);
    }
    const QString whole = package({image(bytes, 0x1000), schemeMember()});
    const QString truncated = QString::fromStdString(dir.path() + "/truncated.zip");
    {
        QFile in(whole), out(truncated);
        ASSERT_TRUE(in.open(QIODevice::ReadOnly) && out.open(QIODevice::WriteOnly));
        // A zip archive keeps its central directory at the end, so the first half has none.
        out.write(in.readAll().left(int(in.size() / 2)));
    }
    const QString notZip = QString::fromStdString(dir.path() + "/fw.hex");
    {
        QFile f(notZip);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(hex.c_str());
    }
    struct Case {
        const char* name;
        QString path;
    };
    const Case cases[] = {
        {"empty path", QString()},
        {"missing file", QString::fromStdString(dir.path() + "/none.zip")},
        {"not a zip archive", notZip},
        {"truncated archive", truncated},
        {"image member failing its CRC", crc},
        {"scheme member failing its CRC", schemeCrc},
        {"record with a bad checksum", package({{"fw.dat", encipher(badRecord)}, schemeMember()})},
        {"image cut halfway", package({{"fw.dat", encipher(cut)}, schemeMember()})},
        {"image without its end record", package({{"fw.dat", encipher(noEnd)}, schemeMember()})},
        {"image not enciphered", package({{"fw.dat", bytesOf(hex)}, schemeMember()})},
        {"image of no record at all", package({{"fw.dat", encipher("hello\n")}, schemeMember()})},
    };
    for (const Case& c : cases) {
        sennicfirmwareupdate updater;
        EXPECT_FALSE(updater.loadFile(c.path)) << c.name;
        QString message;
        EXPECT_FALSE(updater.validate(message)) << c.name;
        // Stricter than a missing or malformed scheme, which leaves the image in place: here even
        // a good image must go when the scheme fails its CRC.
        EXPECT_TRUE(updater.image().blocks.empty()) << c.name << ": nothing left to flash";
    }

    // An image without a byte loads but is refused.
    sennicfirmwareupdate updater;
    // The two answers part here: the text is complete, so loading succeeds, and only validate
    // notices that there is nothing to program. A caller must not skip validate after a successful
    // load.
    EXPECT_TRUE(updater.loadFile(package({{"fw.dat", encipher(":00000001FF\n")}, schemeMember()})));
    QString refused;
    EXPECT_FALSE(updater.validate(refused));

    // A failed load leaves nothing of the package loaded before it.
    ASSERT_TRUE(updater.loadFile(whole));
    // Uses the same updater on purpose, unlike the table above, since leftovers can only show up
    // in an object that has already loaded a good package.
    EXPECT_FALSE(updater.loadFile(crc));
    QString message;
    EXPECT_FALSE(updater.validate(message));
}

} // namespace
