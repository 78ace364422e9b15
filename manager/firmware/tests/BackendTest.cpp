// The wired transfer engine against the real service on the simulated bus,
// the test playing the board's loader; the packet encoders as tables.
// Before any Qt header: the client library header names a member "slots".
#include "NuvraWrapper.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <atomic>
#include <csignal>
#include <cstring>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>

#include "Backend.h"
#include "BoardPlayer.h"
#include "WiredLoaderModel.h"

namespace {

using Answer = WiredLoaderModel::Answer;

// Runs Backend against a service process whose bus is simulated, and judges each run by what the
// loader model on the played board received. The fixture starts service, bus and player in that
// order; addBoard() then plugs in a board and fills the record, and run() drives one engine to its
// end while collecting its signals. The loader's policies and flags decide how packets are
// answered and stay in force until a test changes them. Its lists of packets, blocks and commands
// grow across the runs of one test, so later runs are measured from a count taken before them.
std::string bytes(const QByteArray& a)
{
    // The explicit length keeps zero bytes, which the radio commands contain and at which a plain
    // C string would end.
    return std::string(a.constData(), static_cast<size_t>(a.size()));
}

TEST(WiredEncoding, EscapingPacketsAndRadioCommands)
{
    // 0x00 becomes FF FE and 0xFF becomes FF FF, so escaped data holds no zero byte. In the last
    // row two of four bytes need an escape, which makes six.
    struct Case {
        QByteArray image, escaped;
    } cases[] = {
        {QByteArray("\x01\x02\x7F", 3), QByteArray("\x01\x02\x7F", 3)},
        {QByteArray("\x00", 1), QByteArray("\xFF\xFE", 2)},
        {QByteArray("\xFF", 1), QByteArray("\xFF\xFF", 2)},
        {QByteArray("\x10\x00\xFF\x20", 4), QByteArray("\x10\xFF\xFE\xFF\xFF\x20", 6)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(bytes(Backend::escaped(c.image)), bytes(c.escaped));

    // Sequence 1, length 3, one byte 0x41: sum 0x45 -> 0x80 0xC5.
    const unsigned char one = 0x41;
    EXPECT_EQ(bytes(Backend::usbPacket(1, &one, 1)), std::string("\x01\x03\x41\x80\xC5", 5));
    // 60 bytes of 0xFE at sequence 255: 255 + 62 + 60 * 254 = 15557 = 0x3CC5.
    const QByteArray full(60, '\xFE');
    const QByteArray p = Backend::usbPacket(255, reinterpret_cast<const unsigned char*>(full.constData()), 60);
    ASSERT_EQ(p.size(), 64);
    // The length byte counts the data and two more: 60 + 2 = 62. The checksum adds sequence,
    // length and data, and is sent high byte first with the top bit set in both bytes, so 0x3C
    // goes out as 0xBC while 0xC5 already has the bit.
    EXPECT_EQ(static_cast<unsigned char>(p[1]), 62);
    EXPECT_EQ(static_cast<unsigned char>(p[62]), 0x3C | 0x80);
    EXPECT_EQ(static_cast<unsigned char>(p[63]), 0xC5 | 0x80);

    // Radio commands carry their numbers low byte first and unescaped: 0x013C ends as 3C 01. A
    // block has a two-byte index and a one-byte length before its data, and the end command a
    // four-byte sum.
    EXPECT_EQ(bytes(Backend::radioStart(0x013C)), std::string(":SF\r\x3C\x01", 6));
    const unsigned char data[] = {9, 8, 7};
    EXPECT_EQ(bytes(Backend::radioBlock(0x0102, data, 3)), std::string(":FU\r\x02\x01\x03\x09\x08\x07", 10));
    EXPECT_EQ(bytes(Backend::radioEnd(0xFFFFFFFEu)), std::string(":FF\r\xFE\xFF\xFF\xFF", 8));
}

// Holds one service, one bus and one board per test. A test that needs several runs makes a new
// engine for each and reuses the rest.
class WiredEngine : public ::testing::Test {
protected:
    static constexpr int kBoard = 1;

    void SetUp() override
    {
        // The service learns the bus's path from its environment, so the bus can accept it only
        // after the start. The player begins once "ready" has been seen.
        ASSERT_TRUE(folder.isValid());
        ASSERT_TRUE(service.start({}, {{"HVWLOG", "0"}, {"HALVANE_SIM", bus.path()}}));
        ASSERT_TRUE(bus.accept());
        ASSERT_TRUE(bus.waitFor("ready"));
        player.start();
    }
    void TearDown() override
    {
        // The wrapper goes first, while the service it is attached to still runs. The service must
        // then end with status 0 on SIGTERM, or the test fails whatever its body found.
        wrapper.reset();
        player.stop();
        service.kill(SIGTERM);
        EXPECT_EQ(service.wait(), 0);
    }

    // A USB board of the given version; its record as the library gives it.
    void addBoard(const std::string& version)
    {
        // The loader is attached before the board is added, so it is in place for the first
        // packet.
        loader.attach(player, kBoard, version);
        ASSERT_TRUE(player.send("add usb " + std::to_string(kBoard) + " d48 2"));
        ASSERT_TRUE(waitUntil(5000, [&] { return boardclient::exists(boardclient::deviceFile(6800)); }));
        usleep(150000);
        wrapper = std::make_unique<NuvraWrapper>();
        wrapper->Attach();
        ASSERT_TRUE(waitUntil(5000, [&] { return wrapper->GetDeviceCount() == 1; }));
        // The record is cleared and given its version before the call that fills it. Index 0 is
        // valid here because the wait above saw exactly one device.
        std::memset(&record, 0, sizeof record);
        record.recordVersion = 9;
        ASSERT_TRUE(wrapper->EnumDeviceInfo(0, &record));
    }
    QString file(const QString& name, const QByteArray& contents)
    {
        // Opening for writing truncates, so a repeated name replaces the earlier contents. The
        // QFile closes as the function returns, which puts the bytes on disk before an engine is
        // started with the path.
        const QString path = folder.filePath(name);
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(contents);
        return path;
    }
    // Runs an engine to its end; the power cycle is answered at once.
    void run(Backend& engine, unsigned long restartLimitMs = 300)
    {
        // The third value limits the wait for the board's return. It is short by default because
        // most runs never replug the board and would otherwise sit it out.
        engine.pauses = {10, 10, restartLimitMs};
        // Connected without a context object, the lambda runs in the thread that emits. It
        // therefore works while the test thread is blocked in wait() below.
        QObject::connect(&engine, &Backend::progress, [&](int p, int state) {
            std::lock_guard<std::mutex> lock(mutex);
            progress.push_back(p);
            EXPECT_EQ(state, 0);
        });
        QObject::connect(&engine, &Backend::powerCycleDevice, [&](int kind) {
            powerCycles.push_back(kind);
            // Removing and adding the board is what the engine can notice as a restart. Without it
            // the request is still answered, but deviceRestarted stays false.
            if (replugOnPowerCycle) {
                player.send("remove " + std::to_string(kBoard));
                player.send("add usb " + std::to_string(kBoard) + " d48 2");
            }
            engine.powerCycled = true;
        });
        engine.start();
        // A stuck engine fails here after 100 seconds. The assertion leaves only this helper, so
        // the test body still goes on to its own checks.
        ASSERT_TRUE(engine.wait(100000));
    }
    // Image bytes as the loader received them, packet after packet from n on.
    std::string received(size_t from, size_t to)
    {
        // The range is half open and is cut at the packets present, so a transfer that ended early
        // gives a shorter string and a failed comparison.
        std::string all;
        const auto packets = loader.usbPackets();
        for (size_t i = from; i < to && i < packets.size(); ++i)
            all += packets[i].data;
        return all;
    }

    QTemporaryDir folder;
    // The bus stands before the player, which is built on it: members are made in this order and
    // destroyed in reverse.
    SimHarness bus;
    ServiceProcess service;
    boardclient::BoardPlayer player{bus};
    WiredLoaderModel loader;
    std::unique_ptr<NuvraWrapper> wrapper;
    // Filled by addBoard(). Tests copy it and change versionNumber or deviceSubClass to send the
    // engine down another path while the board on the bus stays the same.
    _NUVRA_DEVICE_INFO record;
    std::mutex mutex;
    std::vector<int> progress;
    // The kinds asked for, over all runs of the test: 3 for the V3.05 board, 4 for the V4.02 one.
    std::vector<int> powerCycles;
    bool replugOnPowerCycle = false;
};

TEST_F(WiredEngine, BootloaderThenFirmwareEscapedSplitAndSequencedThenPowerCycleAndRestart)
{
    // An assertion in addBoard() leaves only addBoard(), so this wrapper is needed to stop the
    // test as well. The text V3.05 arrives in the record as 3 * 100 + 5 = 305.
    ASSERT_NO_FATAL_FAILURE(addBoard("V3.05"));
    ASSERT_EQ(record.versionNumber, 305u);
    ASSERT_EQ(record.deviceSubClass, 2);
    // 59 plain bytes and one 0x00: 61 bytes once escaped, two packets.
    const QByteArray loaderImage = QByteArray(59, 'b') + QByteArray(1, '\0');
    // 256 packets of 60 bytes: the sequence runs 1..255, then 1 again.
    QByteArray image;
    // The values run from 1 to 200, so nothing needs escaping except the 0xFF set below. 15360
    // bytes less one, plus one for the escape, is again 256 * 60.
    for (int i = 0; i < 256 * 60; ++i)
        image.append(char(1 + i % 200));
    image[5] = '\xFF';
    image.chop(1);   // one escaped 0xFF brings it back to 256 full packets
    // The engine is given only the path of fw.bin; dl.bin has to lie in the same folder before the
    // run starts.
    file(QStringLiteral("dl.bin"), loaderImage);
    Backend engine(nullptr, wrapper.get(), record, file(QStringLiteral("fw.bin"), image));
    replugOnPowerCycle = true;
    run(engine, 10000);

    EXPECT_TRUE(engine.upgradeSucceeded);
    EXPECT_TRUE(engine.deviceRestarted);
    EXPECT_EQ(powerCycles, std::vector<int>{3});
    EXPECT_EQ(loader.commands().front(), ":FU\r");
    const auto packets = loader.usbPackets();
    ASSERT_EQ(packets.size(), 2u + 256u);
    for (const auto& p : packets)
        EXPECT_TRUE(p.checksumOk);
    EXPECT_EQ(packets[0].sequence, 1);
    EXPECT_EQ(packets[0].data.size(), 60u);
    EXPECT_EQ(packets[1].sequence, 2);
    // The packet border falls inside an escape pair: 59 letters and 0xFF fill the first packet,
    // and 0xFE goes alone in the second. Splitting works on escaped bytes without regard to pairs,
    // so only the joined data can be unescaped.
    EXPECT_EQ(packets[1].data, std::string("\xFE", 1));
    EXPECT_EQ(received(0, 2), bytes(Backend::escaped(loaderImage)));
    // The firmware is a transfer of its own and starts again at 1, though the bootloader ended at
    // 2. After 255 the sequence goes to 1, never to 0.
    EXPECT_EQ(packets[2].sequence, 1);
    EXPECT_EQ(packets[2 + 254].sequence, 255);
    EXPECT_EQ(packets[2 + 255].sequence, 1);
    EXPECT_EQ(received(2, packets.size()), bytes(Backend::escaped(image)));
    EXPECT_EQ(progress.back(), 100);
}

TEST_F(WiredEngine, NackAndDefunctRestartFromScratchThreeTimesThenTheTransferFails)
{
    ASSERT_NO_FATAL_FAILURE(addBoard("V4.02"));
    file(QStringLiteral("dl.bin"), QByteArray(150, 'l'));   // three packets
    {
        // One NACK and one DEFUNCT: the bootloader starts again twice, then goes through.
        loader.usbPolicy = [](size_t n, const WiredLoaderModel::UsbPacket&) {
            // n counts received packets from 0 and does not start over with the transfer. Packet 1
            // is the second of the first try, and packet 3 the second of the next.
            return n == 1 ? Answer::Nack : n == 3 ? Answer::Defunct : Answer::Ack;
        };
        Backend engine(nullptr, wrapper.get(), record, file(QStringLiteral("fw.bin"), QByteArray(70, 'f')));
        run(engine);
        EXPECT_TRUE(engine.upgradeSucceeded);
        EXPECT_EQ(powerCycles, std::vector<int>{4});
        std::vector<int> sequences;
        for (const auto& p : loader.usbPackets())
            sequences.push_back(p.sequence);
        // 1 2(NACK) | 1 2(DEFUNCT) | 1 2 3 | firmware 1 2
        EXPECT_EQ(sequences, (std::vector<int>{1, 2, 1, 2, 1, 2, 3, 1, 2}));
        // A refused packet is reported too: 1 of 3 gives 33 and 2 of 3 gives 66 before each
        // restart. The firmware's two packets then give 50 and 100.
        EXPECT_EQ(progress, (std::vector<int>{33, 66, 33, 66, 33, 66, 100, 50, 100}));
    }
    {
        // Every first packet refused: three restarts, then the end.
        loader.usbPolicy = [](size_t, const WiredLoaderModel::UsbPacket&) { return Answer::Nack; };
        const size_t before = loader.usbPackets().size();
        Backend engine(nullptr, wrapper.get(), record, file(QStringLiteral("fw.bin"), QByteArray(70, 'f')));
        run(engine);
        EXPECT_FALSE(engine.upgradeSucceeded);
        // Each try ends at its first packet, so the first try and the restarts send one packet
        // each. The single power cycle below is the earlier run's; a failed run asks for none.
        EXPECT_EQ(loader.usbPackets().size() - before, 1u + Backend::kMaxRestarts);
        EXPECT_EQ(powerCycles.size(), 1u);
    }
}

TEST_F(WiredEngine, AWrongSequenceResendsTheSamePacketAndTheFifthFailureEndsTheTransfer)
{
    ASSERT_NO_FATAL_FAILURE(addBoard("V3.05"));
    file(QStringLiteral("dl.bin"), QByteArray(100, 'l'));
    {
        // The second packet is acknowledged wrongly twice, then rightly.
        loader.usbPolicy = [](size_t n, const WiredLoaderModel::UsbPacket&) {
            // Resent packets are counted as well, so 1 and 2 are the first two sendings of the
            // same packet and 3 is the one acknowledged.
            return n == 1 || n == 2 ? Answer::WrongSequence : Answer::Ack;
        };
        Backend engine(nullptr, wrapper.get(), record, file(QStringLiteral("fw.bin"), QByteArray(10, 'f')));
        run(engine);
        EXPECT_TRUE(engine.upgradeSucceeded);
        std::vector<int> sequences;
        for (const auto& p : loader.usbPackets())
            sequences.push_back(p.sequence);
        // Unlike a NACK, a wrong sequence does not take the transfer back to its start: 1 is not
        // sent again, and the last 1 is the firmware's only packet.
        EXPECT_EQ(sequences, (std::vector<int>{1, 2, 2, 2, 1}));
    }
    {
        loader.usbPolicy = [](size_t, const WiredLoaderModel::UsbPacket&) { return Answer::WrongSequence; };
        const size_t before = loader.usbPackets().size();
        Backend engine(nullptr, wrapper.get(), record, file(QStringLiteral("fw.bin"), QByteArray(10, 'f')));
        run(engine);
        EXPECT_FALSE(engine.upgradeSucceeded);
        // One packet sent five times: the fifth wrong answer ends the transfer, and no restart
        // from scratch follows.
        EXPECT_EQ(loader.usbPackets().size() - before, 5u);
    }
}

TEST_F(WiredEngine, ASilentLoaderAndAMissingBootloaderSendNothingOrFailInBoundedTime)
{
    ASSERT_NO_FATAL_FAILURE(addBoard("V3.05"));
    const QString firmware = file(QStringLiteral("fw.bin"), QByteArray(10, 'f'));
    {
        // No bootloader file: nothing is written.
        Backend engine(nullptr, wrapper.get(), record, firmware);
        run(engine);
        EXPECT_FALSE(engine.upgradeSucceeded);
        EXPECT_TRUE(loader.commands().empty());
    }
    file(QStringLiteral("dl.bin"), QByteArray(10, 'l'));
    {
        // No "NEW" to ":FU\r": no packet goes out.
        loader.answerFu = false;
        Backend engine(nullptr, wrapper.get(), record, firmware);
        run(engine);
        EXPECT_FALSE(engine.upgradeSucceeded);
        EXPECT_EQ(loader.commands(), std::vector<std::string>{":FU\r"});
        EXPECT_TRUE(loader.usbPackets().empty());
    }
    {
        // A serial record is not written.
        _NUVRA_DEVICE_INFO serial = record;
        serial.deviceSubClass = 1;
        // Put in place so that the serial run does not fail merely for want of this file. The one
        // command counted below is still the ":FU\r" of the run before.
        file(QStringLiteral("flashmk3.bin"), QByteArray(10, 'l'));
        Backend engine(nullptr, wrapper.get(), serial, firmware);
        run(engine);
        EXPECT_FALSE(engine.upgradeSucceeded);
        EXPECT_EQ(loader.commands().size(), 1u);
    }
}

TEST_F(WiredEngine, ABoardRemovedMidTransferEndsItWithFailure)
{
    ASSERT_NO_FATAL_FAILURE(addBoard("V3.05"));
    file(QStringLiteral("dl.bin"), QByteArray(60 * 40, 'l'));
    std::atomic<bool> removed{false};
    // The bootloader makes 40 packets, so removal at the fifth falls well inside its transfer. The
    // exchange lets the remove command go out once.
    loader.afterPacket = [&](size_t count) {
        if (count == 5 && !removed.exchange(true))
            player.send("remove " + std::to_string(kBoard));
    };
    Backend engine(nullptr, wrapper.get(), record, file(QStringLiteral("fw.bin"), QByteArray(10, 'f')));
    run(engine);
    EXPECT_FALSE(engine.upgradeSucceeded);
    // The flag is true although the run failed and no power cycle was asked for, so it says
    // nothing about success. upgradeSucceeded has to be read for that.
    EXPECT_TRUE(engine.deviceRestarted);
    EXPECT_LT(loader.usbPackets().size(), 40u);
    EXPECT_TRUE(powerCycles.empty());
}

TEST_F(WiredEngine, RestartTimesOutAndTheRunStillSucceeds)
{
    ASSERT_NO_FATAL_FAILURE(addBoard("V3.05"));
    file(QStringLiteral("dl.bin"), QByteArray(10, 'l'));
    Backend engine(nullptr, wrapper.get(), record, file(QStringLiteral("fw.bin"), QByteArray(10, 'f')));
    // replugOnPowerCycle is false here, so the board never leaves or returns and the wait runs to
    // its limit of one second. The written firmware still counts as a success.
    run(engine, 1000);
    EXPECT_TRUE(engine.upgradeSucceeded);
    EXPECT_FALSE(engine.deviceRestarted);
}

TEST_F(WiredEngine, RadioDeviceBlocksDroppedTrailerEndSumAndTwoAttempts)
{
    ASSERT_NO_FATAL_FAILURE(addBoard("V3.05"));
    QByteArray image;
    // The step of 7 makes neighbouring 16-byte blocks differ: the first starts with 0, the second
    // with 112. A swapped or repeated block would show.
    for (int i = 0; i < 1000; ++i)
        image.append(char(i * 7));
    const QString path = file(QStringLiteral("wx.bin"), image);
    // Both versions must take the same path: the image's last 50 bytes are left out, and 950 = 59
    // * 16 + 6 gives 60 blocks, announced as 0x3C.
    for (unsigned int version : {812u, 1402u}) {
        SCOPED_TRACE(version);
        _NUVRA_DEVICE_INFO device = record;
        device.versionNumber = version;
        const size_t before = loader.blocks().size();
        const size_t commandsBefore = loader.commands().size();
        Backend engine(nullptr, wrapper.get(), device, path);
        run(engine);
        EXPECT_TRUE(engine.upgradeSucceeded);
        EXPECT_FALSE(engine.clearHub);
        const auto commands = loader.commands();
        ASSERT_EQ(commands.size() - commandsBefore, 2u);
        // 950 bytes: 60 blocks, the last of 6 bytes.
        EXPECT_EQ(commands[commandsBefore], std::string(":SF\r\x3C\x00", 6));
        const auto blocks = loader.blocks();
        ASSERT_EQ(blocks.size() - before, 60u);
        std::string sent;
        for (size_t i = before; i < blocks.size(); ++i) {
            EXPECT_EQ(blocks[i].first, i - before + 1);
            sent += blocks[i].second;
        }
        EXPECT_EQ(blocks.back().second.size(), 6u);
        EXPECT_EQ(sent, bytes(image.left(950)));
        // The end command carries the sum of the bytes sent, without the dropped 50. The cast
        // matters where char is signed: 0x80 would otherwise count as -128.
        quint32 sum = 0;
        for (char c : sent)
            sum += static_cast<unsigned char>(c);
        EXPECT_EQ(commands[commandsBefore + 1], bytes(Backend::radioEnd(sum)));
    }
    {
        // A block left unanswered is sent twice; then the transfer fails.
        loader.blockPolicy = [](size_t, unsigned int index) { return index == 3 ? Answer::Silent : Answer::Ack; };
        _NUVRA_DEVICE_INFO device = record;
        device.versionNumber = 812;
        const size_t before = loader.blocks().size();
        Backend engine(nullptr, wrapper.get(), device, path);
        run(engine);
        EXPECT_FALSE(engine.upgradeSucceeded);
        const auto blocks = loader.blocks();
        std::vector<unsigned int> indices;
        for (size_t i = before; i < blocks.size(); ++i)
            indices.push_back(blocks[i].first);
        // Only the unanswered block is repeated; blocks 1 and 2 are not sent again, and nothing
        // follows the second silence.
        EXPECT_EQ(indices, (std::vector<unsigned int>{1, 2, 3, 3}));
    }
}

TEST_F(WiredEngine, HubImageIsSentWholeAndItsRegistrationsAreClearedAfterwards)
{
    ASSERT_NO_FATAL_FAILURE(addBoard("V3.05"));
    _NUVRA_DEVICE_INFO hub = record;
    hub.versionNumber = 512;
    Backend engine(nullptr, wrapper.get(), hub, file(QStringLiteral("hub.bin"), QByteArray(40, 'h')));
    run(engine);
    EXPECT_TRUE(engine.upgradeSucceeded);
    EXPECT_TRUE(engine.clearHub);
    // All 40 bytes go out as blocks of 16, 16 and 8; no trailer is cut off as it is for the radio
    // devices above.
    EXPECT_EQ(loader.blocks().size(), 3u);
    const size_t before = loader.commands().size();
    // The run only sets clearHub; the commands are sent by this separate call. They reach the
    // loader some time later, hence the wait for three more before the list is read.
    engine.postUpgrade();
    ASSERT_TRUE(waitUntil(5000, [&] { return loader.commands().size() >= before + 3; }));
    const auto commands = loader.commands();
    EXPECT_EQ(std::vector<std::string>(commands.begin() + long(before), commands.begin() + long(before) + 3),
              (std::vector<std::string>{":XX\r", ":CS99\r", ":XY\r"}));
}

TEST_F(WiredEngine, ARadioDeviceThatRefusesTheStartIsNotWritten)
{
    ASSERT_NO_FATAL_FAILURE(addBoard("V3.05"));
    loader.answerSf = false;
    _NUVRA_DEVICE_INFO hub = record;
    hub.versionNumber = 512;
    Backend engine(nullptr, wrapper.get(), hub, file(QStringLiteral("hub.bin"), QByteArray(40, 'h')));
    run(engine);
    EXPECT_FALSE(engine.upgradeSucceeded);
    EXPECT_TRUE(loader.blocks().empty());
}

TEST_F(WiredEngine, AReplyWaitEndsWhileOtherPacketsKeepComing)
{
    ASSERT_NO_FATAL_FAILURE(addBoard("V3.05"));
    loader.answerSf = false;
    _NUVRA_DEVICE_INFO hub = record;
    hub.versionNumber = 512;
    // Packets of another type, every 100 ms, for as long as the engine runs.
    std::atomic<bool> noisy{true};
    // With the start unanswered, the noise is all the engine hears. A wait that began anew with
    // each packet would never end, and run() would fail at its 100-second limit.
    std::thread noise([&] {
        while (noisy) {
            player.send("in " + std::to_string(kBoard) + " 1 " + boardclient::hex(WiredLoaderModel::packet("9x")));
            usleep(100000);
        }
    });
    Backend engine(nullptr, wrapper.get(), hub, file(QStringLiteral("hub.bin"), QByteArray(40, 'h')));
    run(engine);
    // The thread uses the player and this local flag, so it must be joined before the test
    // returns. A failed assertion inside run() still comes back here.
    noisy = false;
    noise.join();
    EXPECT_FALSE(engine.upgradeSucceeded);
    EXPECT_TRUE(loader.blocks().empty());
}

} // namespace
