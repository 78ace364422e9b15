// The optical board engine on the fake hidapi, the test playing the board's
// loader; the device list in the test's own mount namespace. Packets, device
// list lines, report sizes and transfer failures as tables.
#include "CorvelFirmwareUpdate.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <gtest/gtest.h>
#include <hidapi/hidapi.h>
#include <memory>

#include "CorvelBoardModel.h"
#include "HidEngineFixture.h"

namespace {

using Reply = CorvelBoardModel::LoaderReply;

// Drives CorvelFirmwareUpdate against a model of the optical board whose loader answers by policy
// and records every report it sees. A run needs a device list line for the board, then load(),
// validate(), which opens the board, and upgrade(), which sends start, blocks, end and reset and
// closes it again. The encoding and device list tests need no board; the later ones compare the
// recorded reports with the file sent. bus->sync() comes before the record is read or a changed
// bus is relied on.
QByteArray image(int size, int seed = 1)
{
    QByteArray bytes;
    for (int i = 0; i < size; ++i)
        bytes.append(char(i * 31 + seed));
    return bytes;
}

void writeDeviceList(const std::string& content)
{
    // The assertion leaves only this helper: a failed write marks the test as failed, but the
    // caller goes on with whatever list is there.
    ASSERT_TRUE(CorvelBoardModel::writeDeviceList(CorvelFirmwareUpdate::THIRD_PARTY_DEVICES_FILE, content));
}

TEST(CorvelEngineEncoding, PacketsAndReplies)
{
    // Numbers go low byte first. A block carries a four-byte number and a one-byte length before
    // its data; the end packet carries the digest as 32 hex characters.
    EXPECT_EQ(str(CorvelFirmwareUpdate::startPacket(0x01020304)), std::string("\x06:SL\r\x04\x03\x02\x01", 9));
    EXPECT_EQ(str(CorvelFirmwareUpdate::blockPacket(0x0A0B0C0D, "xyz", 3)),
              std::string("\x0F:FL\r\x0D\x0C\x0B\x0A\x03xyz", 13));
    EXPECT_EQ(str(CorvelFirmwareUpdate::endPacket("0123456789abcdef0123456789abcdef")),
              "\x06:LL\r0123456789abcdef0123456789abcdef");

    // Replies with the byte count the read returned. An OK needs all six bytes counted, and a
    // block number comes as three bytes, low first, so 1, 0, 1 means 0x010001 and not block 1.
    struct Case {
        const char* name;
        std::vector<uint8_t> reply;
        unsigned long count;
        bool ok;
        bool acksBlock1;
        // Only the low 24 bits can match, since the reply has room for no more: 0x1000001 loses
        // its top byte and is acknowledged by a reply for block 1.
        bool acksBlock0x1000001;   // compared as 24 bits
    } cases[] = {
        {"OK", {3, 5, ':', 'S', 'O', 'K'}, 6, true, false, false},
        {"OK in a short read", {3, 5, ':', 'S', 'O', 'K'}, 5, false, false, false},
        {"busy", {3, 5, ':', 'S', 'B', 'Y'}, 64, false, false, false},
        {"block 1", {3, 5, '3', 1, 0, 0}, 64, false, true, true},
        {"block 1 in a short read", {3, 5, '3', 1, 0, 0}, 4, false, false, false},
        {"block 2", {3, 5, '3', 2, 0, 0}, 64, false, false, false},
        {"block 1 of another kind", {3, 6, '3', 1, 0, 0}, 64, false, false, false},
        {"block 1 without '3'", {3, 5, '4', 1, 0, 0}, 64, false, false, false},
        {"block 0x010001", {3, 5, '3', 1, 0, 1}, 64, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The whole reply is copied whatever the count says, so the short-read rows find the right
        // bytes in the buffer and must be refused by the count alone.
        unsigned char buffer[CorvelFirmwareUpdate::kMaxReportSize] = {};
        std::copy(c.reply.begin(), c.reply.end(), buffer);
        EXPECT_EQ(CorvelFirmwareUpdate::isOk(buffer, c.count), c.ok);
        EXPECT_EQ(CorvelFirmwareUpdate::acknowledges(buffer, c.count, 1), c.acksBlock1);
        EXPECT_EQ(CorvelFirmwareUpdate::acknowledges(buffer, c.count, 0x1000001), c.acksBlock0x1000001);
    }
}

// Firmware files of this engine are tar archives, never read as such.
class CorvelEngine : public HidEngineTest {
protected:
    // The counter gives each call a new name, so a file written later does not overwrite one
    // already loaded. The qualified call is needed because this function hides the base's version.
    QString file(const QByteArray& contents) { return HidEngineTest::file(contents, QStringLiteral("fw%1.tar").arg(++files)); }
};

TEST_F(CorvelEngine, DeviceListLinesAsTheEngineReadsThem)
{
    // Fields are hexadecimal with or without 0x, and a line needs exactly eleven of them. An
    // unusable line is passed over and the search goes on; the first usable match wins. A value
    // too wide is refused, not cut: 100000040 would otherwise pass as 0x40.
    struct Case {
        const char* name;
        std::string content;
        quint32 outputSize;   // of the line found; 0: none
    } cases[] = {
        {"eleven fields", "d48|c|ff01|1|0|8|0|4|40|3|40\n", 0x40},
        {"ten fields", "d48|c|ff01|1|0|8|0|4|40|3\n", 0},
        {"twelve fields", "d48|c|ff01|1|0|8|0|4|40|3|40|0\n", 0},
        {"commented", "#d48|c|ff01|1|0|8|0|4|40|3|40\n", 0},
        {"a comment, a short line, then the line", "# boards\nd48|c|ff01|1|0|8\nd48|c|ff01|1|0|8|0|4|20|3|40\n", 0x20},
        {"the first of two lines", "d48|c|ff01|1|0|8|0|4|30|3|40\nd48|c|ff01|1|0|8|0|4|40|3|40\n", 0x30},
        {"another product first", "d48|d|ff01|1|0|8|0|4|30|3|40\nd48|c|ff01|1|0|8|0|4|3f|3|40\n", 0x3f},
        {"0x, upper case, blanks and CR LF", "0xD48 | 0xC |FF01|1|0|8|0|4|0x2A|3|40\r\n", 0x2a},
        {"a field that is no number", "d48|c|ff01|1|0|8|0|4|4g|3|40\n", 0},
        {"a value beyond 32 bits", "d48|c|ff01|1|0|8|0|4|100000040|3|40\n", 0},
        {"no line end", "d48|c|ff01|1|0|8|0|4|40|3|40", 0x40},
        {"empty", "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeDeviceList(c.content);
        CorvelFirmwareUpdate engine;
        const CorvelFirmwareUpdate::DeviceEntry e = engine.getTPDInfo(0xD48, 0xC);
        EXPECT_EQ(e.outputReportSize, c.outputSize);
        // Each field the engine keeps has its own value where the line allows, so a shifted column
        // shows. The fifth and seventh fields are not checked.
        if (c.outputSize) {
            EXPECT_EQ(e.vendorId, 0xD48u);
            EXPECT_EQ(e.productId, 0xCu);
            EXPECT_EQ(e.usagePage, 0xFF01u);
            EXPECT_EQ(e.usage, 1u);
            EXPECT_EQ(e.field6, 8u);
            EXPECT_EQ(e.outputReportId, 4u);
            EXPECT_EQ(e.inputReportId, 3u);
            EXPECT_EQ(e.inputReportSize, 0x40u);
        } else {
            // A zero vendor id is how the caller recognises that no line was found.
            EXPECT_EQ(e.vendorId, 0u);
            EXPECT_EQ(e.productId, 0u);
        }
    }
    QFile::remove(QString::fromLatin1(CorvelFirmwareUpdate::THIRD_PARTY_DEVICES_FILE));
    // A missing list gives the same empty entry as a list without a matching line.
    EXPECT_EQ(CorvelFirmwareUpdate().getTPDInfo(0xD48, 0xC).vendorId, 0u);
}

TEST_F(CorvelEngine, LinesWithReportSizesTheBuffersCannotTakeAreRefused)
{
    CorvelBoardModel board("c");
    bus->attach(&board);
    connect();
    // Output sizes from 13 to 65 are accepted. A block report needs 12 bytes besides its data, so
    // 13 leaves one byte to send and 12 leaves none. The input size may be as small as 1 but also
    // ends at 65.
    struct Case {
        unsigned output, input;
        bool accepted;
    } cases[] = {
        {0x40, 0x40, true}, {13, 0x40, true},   {65, 65, true},  {0x40, 1, true},
        {12, 0x40, false},  {0, 0x40, false},   {66, 0x40, false}, {0x40, 66, false},
        {0xFFFFFFFF, 0x40, false}, {0x40, 0xFFFFFFFF, false},
    };
    const QString path = file(image(200));
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.output) + " " + std::to_string(c.input));
        char line[96];
        // Sizes are printed in hexadecimal, as the list is read: 13 is written as d.
        std::snprintf(line, sizeof line, "d48|c|ff01|1|0|8|0|4|%x|3|%x\n", c.output, c.input);
        writeDeviceList(line);
        CorvelFirmwareUpdate engine;
        ASSERT_TRUE(engine.load(path));
        EXPECT_EQ(engine.validate(0xD48, 0xC), c.accepted);
        EXPECT_EQ(engine.hid != nullptr, c.accepted);
        // The entry stays in the engine after a refusal, so the size check can be repeated on
        // exactly what was read from the line.
        EXPECT_EQ(CorvelFirmwareUpdate::reportSizesUsable(engine.deviceEntry), c.accepted);
    }
    // Refused lines opened nothing, so nothing reached the board.
    ASSERT_TRUE(bus->sync());
    // The accepted lines did open the board, so the empty list also shows that validate() alone
    // sends no report.
    EXPECT_TRUE(board.loaderRun().reports.empty());

    // A line for another collection of the board, or no line at all: refused.
    writeDeviceList("d48|c|ff02|1|0|8|0|4|40|3|40\n");
    CorvelFirmwareUpdate engine;
    EXPECT_FALSE(engine.validate(0xD48, 0xC));
    EXPECT_EQ(engine.hid, nullptr);
    EXPECT_FALSE(engine.validate(0xD48, 0xD));
    EXPECT_FALSE(engine.load(dir.filePath(QStringLiteral("missing.tar"))));
}

TEST_F(CorvelEngine, AWholeUpdateSendsTheFileInNumberedBlocksAndEndsWithItsDigest)
{
    CorvelBoardModel board("c");
    bus->attach(&board);
    connect();
    writeDeviceList(board.thirdPartyLine() + "\n");
    // With 64-byte reports each block carries 52 bytes.
    struct Case {
        // 104 fills two blocks exactly, and 105 needs a third for one byte. 2000 = 38 * 52 + 24
        // gives 39 blocks.
        int size;
        uint32_t blocks;
    } cases[] = {{104, 2}, {105, 3}, {1, 1}, {2000, 39}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        CorvelFirmwareUpdate engine;
        // A second load replaces the first file: only the file sent counts.
        ASSERT_TRUE(engine.load(file(image(77, 9))));
        const QByteArray data = image(c.size);
        ASSERT_TRUE(engine.load(file(data)));
        ASSERT_TRUE(engine.validate(0xD48, 0xC));
        std::vector<int> progress;
        std::vector<bool> completions;
        QObject::connect(&engine, &CorvelFirmwareUpdate::update, [&](int p, int state) {
            progress.push_back(p);
            EXPECT_EQ(state, 0);
        });
        QObject::connect(&engine, &CorvelFirmwareUpdate::updateComplete,
                         [&](bool ok) { completions.push_back(ok); });
        engine.upgrade();
        // The comparison also fixes the number of signals: exactly one completion for each
        // upgrade(), after which the handle is closed.
        EXPECT_EQ(completions, std::vector<bool>{true});
        EXPECT_EQ(engine.hid, nullptr);
        ASSERT_EQ(progress.size(), size_t(c.blocks));
        for (size_t j = 0; j < progress.size(); ++j)
            EXPECT_EQ(progress[j], int((j + 1) * 100 / c.blocks));
        ASSERT_TRUE(bus->sync());

        // The model puts the image together from the blocks, so the digest it was sent is checked
        // against the file's own MD5 and not against the engine's idea of it.
        const CorvelBoardModel::LoaderRun run = board.loaderRun();
        EXPECT_EQ(run.announced, c.blocks);
        std::vector<uint32_t> numbers;
        for (uint32_t j = 1; j <= c.blocks; ++j)
            numbers.push_back(j);
        EXPECT_EQ(run.blockNumbers, numbers);
        EXPECT_EQ(run.image, str(data));
        EXPECT_EQ(run.digest, str(QCryptographicHash::hash(data, QCryptographicHash::Md5).toHex()));
        EXPECT_TRUE(run.reset);
        // Start, blocks, end and reset, each a whole 64-byte report.
        ASSERT_EQ(run.reports.size(), c.blocks + 3);
        for (const auto& r : run.reports)
            EXPECT_EQ(r.size(), 64u);
        // The first report goes out under the list line's output report id, 4; the reset uses id
        // 0.
        EXPECT_EQ(run.reports.front()[0], 4);
        EXPECT_EQ(run.reports.back()[0], 0);
        // Report 0 is the start, so block n is report n. In a block the length stands at index 10,
        // after the report id, one byte, the four command characters and the four-byte number.
        const auto& last = run.reports[c.blocks];
        // What is left after the full blocks: 105 - 2 * 52 = 1. Even a full block of 52 ends at
        // index 62 and leaves one zero in a 64-byte report.
        const int tail = c.size - int(c.blocks - 1) * 52;
        EXPECT_EQ(last[10], tail);
        // Zeros after the data, to the report's end.
        EXPECT_EQ(std::count(last.begin() + 11 + tail, last.end(), 0), 64 - 11 - tail);
    }
}

TEST_F(CorvelEngine, TransferFailuresEndWithTheReset)
{
    struct Case {
        const char* name;
        // Called with the kind of packet, S for start, F for block or L for end, and the block
        // number. Reply holds how many unfitting replies come first and whether the right one
        // follows. Nine such replies are endured, the tenth ends the transfer.
        CorvelBoardModel::LoaderPolicy policy;
        int writeResult;   // of the report after the first block's progress (0: none)
        bool removed;      // the board goes after the first block's progress
        bool success;
        // A full run makes six: start, three blocks, end and reset. Giving up at block 2 makes
        // four, or three if that block never reached the board.
        size_t reports;    // reports the loader saw, the reset included
    } cases[] = {
        {"start unanswered", [](char k, uint32_t) { return Reply{0, k != 'S'}; }, 0, false, false, 2},
        {"ten busy replies to the start", [](char k, uint32_t) { return Reply{k == 'S' ? 10 : 0, true}; }, 0, false,
         false, 2},
        {"nine busy replies to the start, then OK", [](char k, uint32_t) { return Reply{k == 'S' ? 9 : 0, true}; }, 0,
         false, true, 6},
        {"the board stops answering at block 2",
         [](char k, uint32_t n) { return Reply{0, !(k == 'F' && n >= 2)}; }, 0, false, false, 4},
        {"block 2 answered ten times for block 1",
         [](char k, uint32_t n) { return Reply{k == 'F' && n == 2 ? 10 : 0, true}; }, 0, false, false, 4},
        {"block 2 answered nine times for block 1, then acknowledged",
         [](char k, uint32_t n) { return Reply{k == 'F' && n == 2 ? 9 : 0, true}; }, 0, false, true, 6},
        {"end unanswered", [](char k, uint32_t) { return Reply{0, k != 'L'}; }, 0, false, false, 6},
        {"ten busy replies to the end", [](char k, uint32_t) { return Reply{k == 'L' ? 10 : 0, true}; }, 0, false,
         false, 6},
        // The loader answers what reached it: only the write's own result shows the cut.
        {"a short write of block 2",
         [](char, uint32_t) {
             // With this set the loader takes and acknowledges the cut report too, so an engine
             // that trusted the reply alone would go on to block 3.
             Reply r;
             r.partialToo = true;
             return r;
         },
         20, false, false, 4},
        {"a failed write of block 2", nullptr, -1, false, false, 3},
        {"a write of block 2 that sends nothing", nullptr, 0, false, false, 3},
        {"the board leaves after block 1", nullptr, 0, true, false, 2},
    };
    connect();
    // 150 bytes split into 52, 52 and 46.
    const QByteArray data = image(150);   // three blocks
    const QString path = file(data);
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every row gets a board with a name of its own, so the failure injected by location and
        // the recorded reports belong to this row only.
        CorvelBoardModel board("f" + std::to_string(index++));
        board.setLoaderPolicy(c.policy);
        bus->attach(&board);
        ASSERT_TRUE(bus->sync());
        writeDeviceList(board.thirdPartyLine() + "\n");
        CorvelFirmwareUpdate engine;
        ASSERT_TRUE(engine.load(path));
        ASSERT_TRUE(engine.validate(0xD48, 0xC));
        std::vector<bool> completions;
        bool injected = false;
        // The handler runs inside the engine's first progress signal, after block 1 and before
        // block 2 is written, so whatever it arranges hits block 2.
        QObject::connect(&engine, &CorvelFirmwareUpdate::update, [&](int, int) {
            if (injected)
                return;
            injected = true;
            // A write result of 0 has two meanings in the table. In rows with a policy it means no
            // injected failure; in rows without one it is the result to inject. Removal is tested
            // first because its row also has neither.
            if (c.removed)
                bus->detach(&board);
            else if (c.writeResult || !c.policy)
                bus->failNextWrite(board.location(), c.writeResult);
            // Makes sure that the removal or the failure is in force before the handler returns
            // and the engine writes on.
            ASSERT_TRUE(bus->sync());
        });
        QObject::connect(&engine, &CorvelFirmwareUpdate::updateComplete,
                         [&](bool ok) { completions.push_back(ok); });
        engine.upgrade();
        EXPECT_EQ(completions, std::vector<bool>{c.success});
        EXPECT_EQ(engine.hid, nullptr);
        ASSERT_TRUE(bus->sync());
        const CorvelBoardModel::LoaderRun run = board.loaderRun();
        EXPECT_EQ(run.reports.size(), c.reports);
        // Whatever went wrong, the reset is the last report, so the board is not left in its
        // loader. Only a board that has left cannot receive it.
        if (!c.removed) {
            ASSERT_FALSE(run.reports.empty());
            EXPECT_EQ(run.reports.back()[0], 0);
            EXPECT_TRUE(run.reset);
        }
        if (c.success) {
            EXPECT_EQ(run.image, str(data));
        }
        // The board goes before the model is destroyed at the end of the row, and the next row
        // finds the bus without it.
        if (!c.removed)
            bus->detach(&board);
        ASSERT_TRUE(bus->sync());
    }
}

} // namespace
