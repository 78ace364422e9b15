// The board-family engine on the fake hidapi, the test playing a QB3_5xx
// board with its firmware-update mode: the file's bounds, the switch, the
// transfer with the descrambled header word, and its failures as a table.
#include "QB3_5xxFirmwareUpdate.h"

#include <QDir>
#include <functional>

#include "FamilyImage.h"
#include "HidEngineFixture.h"
#include "TouchBoardDfuModel.h"

namespace {

// Takes the engine through the order a run needs: load(), validate(), setDfuMode(),
// initialiseDfuMode() and upgrade(). validate() judges the loaded file against the board's version
// and fills headerWord, which the transfer sends as its end value. The descramble table is read
// from a file at that point, so SetUp() installs one before each test. The update and
// updateComplete signals tell how the run goes, while the model board keeps the reports it
// received, which the tests read after bus->sync().
class FamilyEngine : public HidEngineTest {
protected:
    void SetUp() override
    {
        HidEngineTest::SetUp();
        ASSERT_TRUE(installTestTable());
    }
    // A board 3.05 build 12 takes a 3.06 file without a question.
    bool loadValid(QB3_5xxFirmwareUpdate& engine, const QString& path)
    {
        QString message;
        engine.load(path);
        return engine.validate(0x0D48, 0x0011, 3, 5, 12, message, nullptr);
    }
};

// familyImage() puts the trailer at size - 50, after a header of 256 bytes, so 306 bytes is the
// shortest file in which the two don't overlap: at 305 the trailer starts at offset 255, inside
// the header. The upper limit is 262399 bytes. A good image under the name UPPER.BIN is refused
// too, so the suffix is matched by letter case.
TEST_F(FamilyEngine, FilesTooShortForHeaderAndTrailerAreRefusedAndTheHeaderWordIsDescrambled)
{
    const QByteArray trailer = versionTrailer(3, 6, "1");
    struct Case {
        const char* name;
        QByteArray contents;
        const char* fileName;
        bool valid;
    } cases[] = {
        {"empty", QByteArray(), nullptr, false},
        {"trailer only", trailer, nullptr, false},
        {"255 bytes", familyImage(255, trailer), nullptr, false},
        {"256 bytes: the trailer lies in the header", familyImage(256, trailer), nullptr, false},
        {"305 bytes", familyImage(305, trailer), nullptr, false},
        {"306 bytes", familyImage(306, trailer), nullptr, true},
        {"no trailer", familyImage(4000, "VERSION: 306 1"), nullptr, false},
        {"largest file", familyImage(262399, trailer), nullptr, true},
        {"one byte more", familyImage(262400, trailer), nullptr, false},
        {"upper-case suffix", familyImage(4000, trailer), "UPPER.BIN", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QB3_5xxFirmwareUpdate engine;
        // Loading succeeds for each row, the empty file included; length and trailer are not
        // judged until validate().
        EXPECT_TRUE(engine.load(file(c.contents, c.fileName ? QLatin1String(c.fileName) : QString())));
        QString message;
        EXPECT_EQ(engine.validate(0x0D48, 0x0011, 3, 5, 12, message, nullptr), c.valid);
        if (c.valid) {
            EXPECT_TRUE(message.isEmpty());
            EXPECT_EQ(engine.getFileVersion(), QStringLiteral("3.06 Build 1"));
            EXPECT_EQ(engine.headerWord, 0x12345678u);
            EXPECT_EQ(engine.productId, 0x0011u);
        } else {
            EXPECT_EQ(message, QStringLiteral("This device cannot be upgraded."));
        }
    }
    QB3_5xxFirmwareUpdate engine;
    QString message;
    EXPECT_FALSE(engine.validate(0x0D48, 0x0011, 3, 5, 12, message, nullptr));
    EXPECT_EQ(message, QStringLiteral("This device cannot be upgraded."));
    // A failed load empties the image the engine held.
    EXPECT_TRUE(loadValid(engine, file(familyImage(1000, trailer))));
    // The image accepted just before must not survive, or a later run could write a file the user
    // no longer chose.
    engine.load(dir.filePath(QStringLiteral("missing.bin")));
    EXPECT_TRUE(engine.firmware.isEmpty());
}

// The descramble table is the administrator's file, read at each check: a
// missing, unreadable, short or long one refuses every file with a message
// naming the file; any 256 bytes are a table.
TEST_F(FamilyEngine, TheDescrambleTableComesFromItsFileAtEachCheck)
{
    const QString image = file(familyImage(1000, versionTrailer(3, 6, "1"), 0x12345678));
    const QString table = dir.filePath(QStringLiteral("tables/qb3_5xx.table"));
    quint32 scrambled = 0;   // the header word under a table of zeros: the file's own bytes
    // familyImage() stored each byte xored with table entry 4 + i, so the same xor gives the
    // stored bytes back. The word goes low byte first: 0x78 belongs to offset 4, 0x12 to offset 7.
    for (int i = 0; i < 4; ++i)
        scrambled |= quint32(((0x12345678u >> (8 * i)) & 0xFF) ^ testDescrambleTable()[size_t(4 + i)]) << (8 * i);
    struct Case {
        const char* name;
        // The rows share one path and run in order, each changing what the last one left: the
        // folder row deletes the file first, and the row after it deletes the folder before
        // writing.
        std::function<void()> place;
        bool valid;
        // Compared as a beginning of the text after the fixed sentence, so the folder row can
        // leave the rest of its line open.
        const char* problem;
        quint32 word;
    } cases[] = {
        {"missing", [&] { QFile::remove(table); }, false, "The table file is missing.", 0},
        {"255 bytes", [&] { writeTableFile(table, testTableBytes().left(255)); }, false,
         "The table file holds 255 bytes, not 256.", 0},
        {"257 bytes", [&] { writeTableFile(table, testTableBytes() + 'x'); }, false,
         "The table file holds more than 256 bytes.", 0},
        {"empty", [&] { writeTableFile(table, QByteArray()); }, false, "The table file holds 0 bytes, not 256.", 0},
        {"a folder in its place", [&] { QFile::remove(table); QDir().mkpath(table); }, false,
         "The table file cannot be read", 0},
        {"the test table", [&] { QDir(table).removeRecursively(); writeTableFile(table, testTableBytes()); }, true,
         nullptr, 0x12345678},
        {"another table", [&] { writeTableFile(table, QByteArray(256, '\0')); }, true, nullptr, scrambled},
    };
    QB3_5xxFirmwareUpdate engine;
    EXPECT_EQ(engine.tableFile, QStringLiteral("/etc/halvane/firmware/qb3_5xx.table")) << "the default place";
    engine.tableFile = table;
    // Loaded once for all rows: only the table changes between checks, so a different result shows
    // that validate() read the table again.
    engine.load(image);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.place();
        // Reset so that a word from an earlier row can't hide a check that failed to set it; a
        // refused row has to leave it at 0.
        engine.headerWord = 0;
        QString message;
        EXPECT_EQ(engine.validate(0x0D48, 0x0011, 3, 5, 12, message, nullptr), c.valid);
        EXPECT_EQ(engine.headerWord, c.word);
        if (!c.valid) {
            EXPECT_TRUE(message.startsWith(QStringLiteral("This board's firmware cannot be installed without the "
                                                          "descramble table of its family.\n") +
                                           QLatin1String(c.problem)))
                << message.toStdString();
            EXPECT_TRUE(message.endsWith(QStringLiteral("installs the family's table (256 bytes) in this file:\n") + table))
                << message.toStdString();
        }
    }
}

// The file has 57 × 7 + 1 = 400 bytes, sent as seven blocks of 57 and an eighth of one byte. The
// test follows the run from the switch to the reset and compares the reports the board recorded.
TEST_F(FamilyEngine, AWholeUpdateSwitchesWritesTheFileAndEndsWithTheHeaderWord)
{
    auto board = TouchBoardDfuModel::boardFamily("b");
    bus->attach(board.get());
    connect();
    // 3 × 57 + 1 bytes: the last block carries one byte.
    const QByteArray image = familyImage(57 * 7 + 1, versionTrailer(3, 6, "1"), 0xA1B2C3D4);
    QB3_5xxFirmwareUpdate engine;
    ASSERT_TRUE(loadValid(engine, file(image)));
    std::vector<int> progress;
    std::vector<bool> completions;
    QObject::connect(&engine, &QB3_5xxFirmwareUpdate::update, [&](int p, int) { progress.push_back(p); });
    QObject::connect(&engine, &QB3_5xxFirmwareUpdate::updateComplete, [&](bool ok) { completions.push_back(ok); });

    ASSERT_TRUE(engine.setDfuMode());
    EXPECT_TRUE(engine.dfuRequested);
    ASSERT_TRUE(bus->sync());
    auto reports = board->reports();
    ASSERT_EQ(reports.size(), 1u);
    // The switch report is 62 bytes long; comparing it whole also requires zeros after the first
    // four bytes.
    std::vector<uint8_t> expectedSwitch(62, 0);
    expectedSwitch[0] = 6;
    expectedSwitch[1] = 0x55;
    expectedSwitch[2] = 0xDF;
    expectedSwitch[3] = 0xFF;
    EXPECT_EQ(reports[0], expectedSwitch);
    ASSERT_TRUE(board->inDfuMode());
    ASSERT_TRUE(bus->sync());

    ASSERT_TRUE(engine.initialiseDfuMode());
    engine.upgrade();
    EXPECT_EQ(completions, std::vector<bool>{true});
    EXPECT_FALSE(engine.dfuRequested);
    // One update signal for each of the eight blocks, the last at 100.
    EXPECT_EQ(progress.size(), 8u);
    EXPECT_EQ(progress.back(), 100);
    // The board gets the file byte for byte, with its header still scrambled; only the end value
    // carries the descrambled word.
    EXPECT_EQ(board->image(), std::string(image.constData(), size_t(image.size())));
    EXPECT_EQ(board->endValue(), 0xA1B2C3D4);
    ASSERT_TRUE(bus->sync());
    reports = board->reports();
    // switch, :INFO2, :SF, 8 blocks, :FF, :RESET
    ASSERT_EQ(reports.size(), 13u);
    // Byte 0 is left out of the comparison; the command text fills bytes 1 to 7.
    EXPECT_EQ(std::string(reports[1].begin() + 1, reports[1].begin() + 8), ":INFO2\r");
    EXPECT_EQ(reports[2][5] | (reports[2][6] << 8), 8);
    // Blocks are reports 3 to 10, so this is the last one, with its data length in byte 7.
    EXPECT_EQ(reports[10][7], 1);
    EXPECT_EQ(reports[11].size(), 63u);
    EXPECT_EQ(std::string(reports.back().begin() + 1, reports.back().begin() + 8), ":RESET\r");
}

TEST_F(FamilyEngine, WithoutTheBoardNothingIsRequestedAndTheFirmwareUpdateModeIsNotReached)
{
    connect();
    QB3_5xxFirmwareUpdate engine;
    ASSERT_TRUE(loadValid(engine, file(familyImage(1000, versionTrailer(3, 6, "1")))));
    EXPECT_FALSE(engine.setDfuMode());
    EXPECT_FALSE(engine.dfuRequested);
    EXPECT_FALSE(engine.initialiseDfuMode());
    // No board to reset: the run fails without a report.
    std::vector<bool> completions;
    QObject::connect(&engine, &QB3_5xxFirmwareUpdate::updateComplete, [&](bool ok) { completions.push_back(ok); });
    engine.upgrade();
    EXPECT_EQ(completions, std::vector<bool>{false});
}

TEST_F(FamilyEngine, EveryTransferFailureEndsWithTheResetReport)
{
    using Answer = TouchBoardDfuModel::Answer;
    struct Case {
        const char* name;
        Answer start, end;
        // Chooses the answer by block number; 600 bytes make eleven blocks (10 × 57 + 30), so
        // blocks 1, 2 and 3 fall inside the transfer.
        std::function<Answer(size_t)> block;
        int writeFailure;   // the next report written returns this (0: none)
    } cases[] = {
        {"start refused", Answer::Refuse, Answer::Ack, [](size_t) { return Answer::Ack; }, 0},
        {"start silent", Answer::Silent, Answer::Ack, [](size_t) { return Answer::Ack; }, 0},
        {"block of the previous index", Answer::Ack, Answer::Ack,
         [](size_t n) { return n == 3 ? Answer::WrongIndex : Answer::Ack; }, 0},
        {"short block reply", Answer::Ack, Answer::Ack, [](size_t n) { return n == 1 ? Answer::Short : Answer::Ack; },
         0},
        {"silent block", Answer::Ack, Answer::Ack, [](size_t n) { return n == 2 ? Answer::Silent : Answer::Ack; }, 0},
        {"end refused", Answer::Ack, Answer::Refuse, [](size_t) { return Answer::Ack; }, 0},
        {"end short", Answer::Ack, Answer::Short, [](size_t) { return Answer::Ack; }, 0},
        {"short write", Answer::Ack, Answer::Ack, [](size_t) { return Answer::Ack; }, 20},
        {"failed write", Answer::Ack, Answer::Ack, [](size_t) { return Answer::Ack; }, -1},
    };
    connect();
    const QString path = file(familyImage(600, versionTrailer(3, 6, "1")));
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        auto board = TouchBoardDfuModel::boardFamily("f" + std::to_string(i));
        board->startInDfuMode();
        board->startAnswer = c.start;
        board->endAnswer = c.end;
        board->blockPolicy = c.block;
        bus->attach(board.get());
        ASSERT_TRUE(bus->sync());
        QB3_5xxFirmwareUpdate engine;
        ASSERT_TRUE(loadValid(engine, path));
        std::vector<bool> completions;
        QObject::connect(&engine, &QB3_5xxFirmwareUpdate::updateComplete, [&](bool ok) { completions.push_back(ok); });
        ASSERT_TRUE(engine.initialiseDfuMode());
        // Set after initialiseDfuMode(), so that the failure falls on the first report upgrade()
        // writes. 20 stands for a write cut short, -1 for one that failed.
        if (c.writeFailure)
            bus->failNextWrite(board->location(), c.writeFailure);
        ASSERT_TRUE(bus->sync());
        engine.upgrade();
        EXPECT_EQ(completions, std::vector<bool>{false});
        ASSERT_TRUE(bus->sync());
        const auto reports = board->reports();
        ASSERT_FALSE(reports.empty());
        // Holds for the rows with a failed write as well: the run goes on to the reset after the
        // error.
        EXPECT_EQ(std::string(reports.back().begin() + 1, reports.back().begin() + 8), ":RESET\r");
        // The bus was given a plain pointer and the board dies with this row, so it has to leave
        // the bus first.
        bus->detach(board.get());
        ASSERT_TRUE(bus->sync());
    }
}

} // namespace
