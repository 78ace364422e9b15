// The touch-board engine on the fake hidapi, the test playing the board with
// its firmware-update mode; the file's identity and the reports as tables.
#include "QBTouchFirmwareUpdate.h"

#include <cstring>

#include "HidEngineFixture.h"
#include "TouchBoardDfuModel.h"

namespace {

// An image of size bytes with the information block at 0x200: vendor, version, identity.
QByteArray touchImage(int size, const QByteArray& identity, unsigned short vendor = 0x28E1, unsigned char major = 2,
                      unsigned char minor = 5)
{
    // Below 0x200 + 36 = 548 bytes the image is the bare pattern with no information block.
    // Otherwise the block takes 36 bytes: vendor low byte first at 0, minor at 4, major at 5 and
    // up to 30 bytes of identity from 6. The defaults give E1 28 for the vendor and version 2.05.
    QByteArray image;
    for (int i = 0; i < size; ++i)
        image.append(char(i * 13 + 1));
    if (size >= 0x200 + 36) {
        // Clearing the pattern first leaves a zero byte after an identity shorter than 30 bytes,
        // which ends its text.
        std::memset(image.data() + 0x200, 0, 36);
        image[0x200] = char(vendor & 0xFF);
        image[0x201] = char(vendor >> 8);
        image[0x204] = char(minor);
        image[0x205] = char(major);
        std::memcpy(image.data() + 0x206, identity.constData(), size_t(qMin(30, identity.size())));
    }
    return image;
}

TEST(TouchEngineEncoding, IdentityTextsChecksumsAndReports)
{
    QTemporaryDir dir;
    // The expected fields hold for refused files too: NAME_B12 has no size, so load() fails, yet
    // revision B and number 12 remain readable and the size is 0.
    struct Case {
        QByteArray identity;
        bool valid;
        const char* revision;
        int number, size;
        bool bluetooth;
        QChar model;
    } cases[] = {
        {"NAME_B12_78_A+X", true, "B", 12, 78, false, QLatin1Char('A')},
        {"NAME_B12_78_BT", true, "B", 12, 78, true, QLatin1Char(' ')},
        {"NAME_B12_78_x", true, "B", 12, 78, false, QLatin1Char(' ')},
        {"NAME_12_65", true, "", 12, 65, false, QLatin1Char(' ')},
        {"NAME_B12", false, "B", 12, 0, false, QLatin1Char(' ')},
        // Thirty bytes with no zero byte: the text ends with the block.
        {"NAME_C3_88_D" + QByteArray(18, 'z'), true, "C", 3, 88, false, QLatin1Char('D')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.identity.constData());
        const QString path = dir.filePath(QStringLiteral("t.bin"));
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(touchImage(0x400, c.identity));
        // Closed before load(), since QFile buffers writes and the engine opens the same path on
        // its own.
        f.close();
        QBTouchFirmwareUpdate engine;
        EXPECT_EQ(engine.load(path), c.valid);
        EXPECT_EQ(engine.fileHardwareRevision, QLatin1String(c.revision));
        EXPECT_EQ(engine.fileRevisionNumber, c.number);
        EXPECT_EQ(engine.fileBoardSize, c.size);
        EXPECT_EQ(engine.fileBluetooth, c.bluetooth);
        EXPECT_EQ(engine.fileModel, c.model);
        if (c.valid) {
            EXPECT_EQ(engine.fileVersion, QStringLiteral("2.05"));
        }
        // The 0xB001 board takes any loaded file; a matching board too, without a question.
        EXPECT_TRUE(engine.validate(0x1234, 0xB001));
        // The board is given the file's own revision, size and model, so the 0xB002 check below
        // compares equal values and passes without a prompt.
        engine.storeHardwareInfo(QLatin1String(c.revision), c.size, c.model);
        if (c.valid) {
            EXPECT_TRUE(engine.validate(0x28E1, 0xB002));
        }
    }
    // With no file loaded even the 0xB001 board is refused.
    QBTouchFirmwareUpdate empty;
    EXPECT_FALSE(empty.validate(0x28E1, 0xB001));

    // The sum runs over 32-bit words, low byte first, with a short tail filled up with zeros: 01
    // 00 00 00 is 1 and the lone 05 is 5, giving 6. It wraps at 32 bits, so twice 0xFFFFFFFF gives
    // 0xFFFFFFFE.
    EXPECT_EQ(QBTouchFirmwareUpdate::wordChecksum(QByteArray("\x01\x00\x00\x00\x05", 5)), 6u);
    EXPECT_EQ(QBTouchFirmwareUpdate::wordChecksum(QByteArray(8, '\xFF')), 0xFFFFFFFEu);
    // The block count goes out low byte first: 0x0102 becomes 02 01 after the four-byte tag.
    const QByteArray start = QBTouchFirmwareUpdate::startReport(0x0102);
    EXPECT_EQ(start.size(), 64);
    EXPECT_EQ(str(start.left(6)), std::string(":SF\r\x02\x01", 6));
    const QByteArray block = QBTouchFirmwareUpdate::blockReport(3, "ab", 2);
    EXPECT_EQ(block.size(), 64);
    // The explicit length 10 keeps the embedded zero bytes in the comparison. The literal is split
    // before ab because a and b are hex digits and would otherwise be read as part of \x02.
    EXPECT_EQ(str(block.left(10)), std::string(":FU\r\x03\x00\x02" "ab\0", 10));
    // Eight bytes are not zero: the four of the tag, index 3, length 2, a and b. The other 56 must
    // be zero padding.
    EXPECT_EQ(block.count('\0'), 64 - 8);
    const QByteArray end = QBTouchFirmwareUpdate::endReport(0x04030201);
    EXPECT_EQ(end.size(), 62);
    EXPECT_EQ(str(end.left(8)), std::string(":FF\r\x01\x02\x03\x04", 8));
}

using TouchEngine = HidEngineTest;

// All three boards are attached from the start, so the first setDfuMode() has to choose the first
// id pair among them. Detaching the board just served leaves the next pair for a new engine.
TEST_F(TouchEngine, SwitchThroughEachIdThenBlocksWordSumAndReset)
{
    const unsigned short ids[][2] = {{0x0D48, 0x000B}, {0x28E1, 0xB001}, {0x28E1, 0xB002}};
    std::vector<std::unique_ptr<TouchBoardDfuModel>> boards;
    for (int i = 0; i < 3; ++i) {
        // The bus is handed raw pointers; holding the models through unique_ptr keeps their
        // addresses fixed while the vector grows.
        boards.push_back(std::make_unique<TouchBoardDfuModel>("t" + std::to_string(i), ids[i][0], ids[i][1], 0x28E1,
                                                              0xDF11 + i));
        bus->attach(boards.back().get());
    }
    connect();
    // One board at a time: each id pair reaches its own board's switch.
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        QBTouchFirmwareUpdate engine;
        ASSERT_TRUE(engine.setDfuMode());
        EXPECT_TRUE(engine.dfuRequested);
        ASSERT_TRUE(bus->sync());
        const auto reports = boards[size_t(i)]->reports();
        ASSERT_EQ(reports.size(), 1u);
        // The length includes the report ID that hidapi expects as the first byte, here 6.
        EXPECT_EQ(reports[0].size(), 63u);
        EXPECT_EQ(std::vector<uint8_t>(reports[0].begin(), reports[0].begin() + 4),
                  (std::vector<uint8_t>{6, 0x55, 0xDF, 0xFF}));
        EXPECT_TRUE(boards[size_t(i)]->inDfuMode());
        bus->detach(boards[size_t(i)].get());
        ASSERT_TRUE(bus->sync());
    }
}

TEST_F(TouchEngine, ATransferOfBlocksOfFiftySevenBytesEndsWithTheWordSumAndTheReset)
{
    TouchBoardDfuModel board("d", 0x28E1, 0xB002, 0x28E1, 0xDF11);
    board.startInDfuMode();
    bus->attach(&board);
    connect();
    // 606 bytes make ten full blocks of 57 and a last one of 36. The size is no multiple of four
    // either, so the word sum has a two-byte tail to fill up.
    const QByteArray image = touchImage(0x200 + 36 + 58, "NAME_B12_78_A");
    QBTouchFirmwareUpdate engine;
    ASSERT_TRUE(engine.load(file(image)));
    std::vector<int> progress;
    std::vector<bool> completions;
    QObject::connect(&engine, &QBTouchFirmwareUpdate::update, [&](int p, int state) {
        progress.push_back(p);
        EXPECT_EQ(state, 0);
    });
    QObject::connect(&engine, &QBTouchFirmwareUpdate::updateComplete, [&](bool ok) { completions.push_back(ok); });
    ASSERT_TRUE(engine.initialiseDfuMode());
    engine.upgrade();
    // Comparing the whole vector also catches a completion signalled twice.
    EXPECT_EQ(completions, std::vector<bool>{true});
    // Division rounded up: (606 + 56) / 57 = 11 blocks, with one progress signal for each.
    const int count = (image.size() + 56) / 57;
    ASSERT_EQ(progress.size(), size_t(count));
    EXPECT_EQ(progress.back(), 100);
    EXPECT_EQ(board.image(), str(image));
    ASSERT_TRUE(bus->sync());
    const auto reports = board.reports();
    // :INFO2, :SF, the blocks, :FF, :RESET
    ASSERT_EQ(reports.size(), size_t(count) + 4);
    for (const auto& r : reports)
        EXPECT_EQ(r[0], 0);
    EXPECT_EQ(std::string(reports[0].begin() + 1, reports[0].begin() + 8), ":INFO2\r");
    // 64 bytes plus the leading report ID 0. That ID moves every field up by one, so the count at
    // offset 4 of the start report is read from bytes 5 and 6.
    EXPECT_EQ(reports[1].size(), 65u);
    EXPECT_EQ(reports[1][5] | (reports[1][6] << 8), count);
    // Blocks occupy indexes 2 to count + 1, here 2 to 12. Byte 7 is the length field, 36 for this
    // last block.
    const auto& last = reports[size_t(count) + 1];
    EXPECT_EQ(last[7], image.size() % 57);
    const auto& end = reports[size_t(count) + 2];
    EXPECT_EQ(end.size(), 63u);
    const quint32 sum = QBTouchFirmwareUpdate::wordChecksum(image);
    // Built by appending single characters so that a zero byte in the sum does not cut the
    // expected text short.
    EXPECT_EQ(std::string(end.begin() + 1, end.begin() + 9), std::string(":FF\r") + char(sum & 0xFF)
                                                                + char((sum >> 8) & 0xFF) + char((sum >> 16) & 0xFF)
                                                                + char(sum >> 24));
    EXPECT_EQ(std::string(reports.back().begin() + 1, reports.back().begin() + 8), ":RESET\r");
}

// Each case breaks one point of the exchange on a fresh board and engine. Whatever fails,
// upgrade() must signal exactly one false completion and the last report the board receives must
// be the reset.
TEST_F(TouchEngine, EveryTransferFailureEndsWithTheResetReport)
{
    using Answer = TouchBoardDfuModel::Answer;
    struct Case {
        const char* name;
        Answer start, end;
        std::function<Answer(size_t)> block;
        int writeFailure;   // the n-th report written fails (0: none)
    } cases[] = {
        {"start refused", Answer::Refuse, Answer::Ack, [](size_t) { return Answer::Ack; }, 0},
        {"start silent", Answer::Silent, Answer::Ack, [](size_t) { return Answer::Ack; }, 0},
        {"block of the previous index", Answer::Ack, Answer::Ack,
         [](size_t n) { return n == 2 ? Answer::WrongIndex : Answer::Ack; }, 0},
        {"short block reply", Answer::Ack, Answer::Ack, [](size_t n) { return n == 1 ? Answer::Short : Answer::Ack; },
         0},
        {"end refused", Answer::Ack, Answer::Refuse, [](size_t) { return Answer::Ack; }, 0},
        {"short write", Answer::Ack, Answer::Ack, [](size_t) { return Answer::Ack; }, 20},
        {"failed write", Answer::Ack, Answer::Ack, [](size_t) { return Answer::Ack; }, -1},
    };
    std::vector<std::unique_ptr<TouchBoardDfuModel>> boards;
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        boards.push_back(std::make_unique<TouchBoardDfuModel>("f" + std::to_string(i), 0x28E1, 0xB002, 0x28E1,
                                                              0xDF11));
        boards.back()->startInDfuMode();
    }
    // One board at a time under the DFU ids.
    connect();
    // 748 bytes make 14 blocks, enough for the cases that spoil an early block to reach it.
    const QString path = file(touchImage(0x200 + 36 + 200, "NAME_B12_78_A"));
    for (size_t i = 0; i < boards.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        TouchBoardDfuModel& board = *boards[i];
        // The answers are set before the board is attached, so it behaves as the case asks from
        // its first report.
        board.startAnswer = c.start;
        board.endAnswer = c.end;
        board.blockPolicy = c.block;
        bus->attach(&board);
        ASSERT_TRUE(bus->sync());
        QBTouchFirmwareUpdate engine;
        ASSERT_TRUE(engine.load(path));
        std::vector<bool> completions;
        QObject::connect(&engine, &QBTouchFirmwareUpdate::updateComplete, [&](bool ok) { completions.push_back(ok); });
        ASSERT_TRUE(engine.initialiseDfuMode());
        // Armed after initialiseDfuMode() has succeeded, so that the failure falls within
        // upgrade(). Zero leaves the writes alone.
        if (c.writeFailure)
            bus->failNextWrite(board.location(), c.writeFailure);
        ASSERT_TRUE(bus->sync());
        engine.upgrade();
        EXPECT_EQ(completions, std::vector<bool>{false});
        ASSERT_TRUE(bus->sync());
        const auto reports = board.reports();
        ASSERT_FALSE(reports.empty());
        EXPECT_EQ(std::string(reports.back().begin() + 1, reports.back().begin() + 8), ":RESET\r");
        // The boards share the same firmware-update ids, so this one has to be gone before the
        // next engine searches for them.
        bus->detach(&board);
        ASSERT_TRUE(bus->sync());
    }
}

} // namespace
