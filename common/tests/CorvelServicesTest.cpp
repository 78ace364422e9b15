// CorvelServices in the test process against the optical board model on the
// fake hidapi: commands and their replies, streams, laser and camera mode.
#include "CorvelOnFake.h"
#include "CorvelServices.h"

#include <QFile>
#include <QSignalSpy>

#include <fstream>

using namespace corveltest;

namespace {

// The command frame as the board receives it: report 6 of 502 bytes.
Bytes expectedCommand(const std::string& text, uint8_t sequence)
{
    // Offsets are one higher than in the frame builder's output because the report ID comes first.
    // For "ver" this gives 9 at index 1, 3 at index 7 and the text from index 9. Only the low
    // length bytes are filled in, so the helper holds for texts of up to 249 characters, where 249
    // + 6 is 255.
    Bytes r(502, 0);
    r[0] = 6;
    r[1] = uint8_t(text.size() + 6);
    r[3] = 0;
    r[4] = sequence;
    r[5] = 0x20;
    r[7] = uint8_t(text.size());
    std::copy(text.begin(), text.end(), r.begin() + 9);
    return r;
}

// The services object is a member, so it is constructed before SetUp creates the QApplication and
// destroyed after TearDown has reset it. Only initialise() is held back until the environment, the
// application and the bus exist.
class Services : public CorvelOnFake {
protected:
    void SetUp() override
    {
        CorvelOnFake::SetUp();
        services.initialise();
    }
    CorvelServices services;
};

TEST_F(Services, CommandFramesByteForByteWithARisingSequence)
{
    connect();
    // The model looks up its answer by command text, so the script has to be in place before the
    // command is sent.
    board->setReplies("ver", CorvelBoardModel::textReplies("V1.3"));
    QString reply;
    EXPECT_EQ(services.executeDiagCommand("ver", reply), 7);
    EXPECT_EQ(reply, "V1.3");
    EXPECT_EQ(services.executeDiagCommand("ver", reply), 7);
    // Waits for the board's own record of the frames before comparing them; the sequence number
    // starts at 1 and rises by one with each command.
    ASSERT_TRUE(pump([&] { return board->commandFrames().size() == 2; }));
    const auto frames = board->commandFrames();
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0], expectedCommand("ver", 1));
    EXPECT_EQ(frames[1], expectedCommand("ver", 2));
}

TEST_F(Services, EveryReplyEndsWithItsResultCode)
{
    using B = CorvelBoardModel;
    // Result 0 accepts a command without finishing it; the reply is complete only with an end
    // report. Result 1 and 2 finish it at once, with codes 0 and 1.
    const Bytes accepted = B::result(0);
    // End codes 0 to 3 map to 7, 2, 4 and 5, and whatever the service cannot interpret, silence
    // included, becomes 6. Text received before a bad end is kept, as the "x" of the internal
    // error shows. Bytes become characters one to one, so 0xE9 is a single QChar and not part of a
    // UTF-8 sequence.
    struct Case {
        const char* name;
        std::vector<Bytes> replies;
        int code;
        QString reply;
    } cases[] = {
        {"complete", {accepted, B::data({'o', 'k', '\n'}), B::data({0xE9}), B::end(0)}, 7, QString("ok\n") + QChar(0xE9)},
        {"invalid", {B::result(1)}, 0, ""},
        {"undefined failure", {accepted, B::result(2)}, 1, ""},
        {"host abort", {accepted, B::end(1)}, 2, ""},
        {"internal error", {accepted, B::data({'x'}), B::end(2)}, 4, "x"},
        {"overrun", {B::end(3)}, 5, ""},
        {"end code above 3", {B::end(4)}, 6, ""},
        {"unknown reply type", {accepted, B::reply(0x83, {0})}, 6, ""},
        {"silence after accepting", {accepted}, 6, ""},
        // A length field that claims more than the report holds: only the bytes present.
        {"long length field", {[] { Bytes d = B::data({'a', 'b'}); d[1] = 200; return d; }(), B::end(0)}, 7, "ab"},
        // A report of the calibration collection on the shared node is passed over.
        {"foreign report", {B::message(0x89, {0, 4, 0, 0}), B::data({'z'}), B::end(0)}, 7, "z"},
    };
    connect();
    int k = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A command text of its own for each case keeps an earlier script from answering. All
        // cases share one connection, so each also shows that the failure before it left the
        // service usable.
        const std::string command = "cmd" + std::to_string(k++);
        board->setReplies(command, c.replies);
        // Filled beforehand to prove that the call clears old text even when it fails.
        QString reply = "stale";
        EXPECT_EQ(services.executeDiagCommand(QString::fromStdString(command), reply), c.code);
        EXPECT_EQ(reply, c.reply);
    }
}

// A board that never ends its reply: the command gives up at the reply's
// bounds, as failed, and the next command goes through.
TEST_F(Services, AReplyThatNeverEndsFailsAtItsBound)
{
    using B = CorvelBoardModel;
    // Two bounds are needed: empty data and repeated accepted results add no bytes, so a limit on
    // bytes alone would let them run for ever.
    const struct {
        const char* name;
        Bytes report;
        bool carriesData;
    } cases[] = {
        {"full data replies", B::data(Bytes(498, 'd')), true},   // the byte bound
        {"empty data replies", B::data({}), false},            // the report count
        {"accepted results", B::result(0), false},
    };
    connect();
    board->setReplies("ver", B::textReplies("V1.3"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        board->setFlood("cat /dev/urandom", c.report);
        // The log is not cleared between the cases, so each one compares with the count it started
        // from.
        const size_t before = loggedContaining("reply given up");
        QString reply;
        EXPECT_EQ(services.executeDiagCommand("cat /dev/urandom", reply), CorvelServices::DIAG_NO_REPLY);
        board->stopFlood();
        EXPECT_EQ(loggedContaining("reply given up"), before + 1);
        EXPECT_LE(reply.size(), CorvelServices::kMaxReplyBytes);
        // Each full report brings 498 bytes, so the reply has to stop less than one report short
        // of the limit. This shows that the byte bound ended it and not the report count.
        if (c.carriesData)
            EXPECT_GT(reply.size(), CorvelServices::kMaxReplyBytes - 498);
        else
            EXPECT_TRUE(reply.isEmpty());
        // An exact "V1.3" also proves that no flood report still in flight is taken for the answer
        // to this command.
        EXPECT_EQ(services.executeDiagCommand("ver", reply), CorvelServices::DIAG_COMPLETE);
        EXPECT_EQ(reply, "V1.3");
    }
}

TEST_F(Services, NothingSentGivesThreeAndALongTextIsRefusedWhole)
{
    // hid_init() succeeds here; only the board is missing, so each call has to fail on its own and
    // leave the service idle.
    connect(false);
    QString reply = "stale";
    EXPECT_EQ(services.executeDiagCommand("ver", reply), 3) << "no board";
    EXPECT_EQ(reply, "");
    EXPECT_FALSE(services.startContinuousDiagCommand("stream"));
    EXPECT_FALSE(services.isBusy());
    EXPECT_FALSE(services.setVisibleLaser(true));
    EXPECT_FALSE(services.cameraVisibleStart());
    EXPECT_FALSE(services.stopContinuousDiagCommand());
}

TEST_F(Services, LongTextsAndShortWritesAreNotSent)
{
    connect();
    // 493 characters is the most that one command frame holds, so this text passes and the next,
    // one longer, is refused with the same code 3 as a missing board.
    board->setReplies(std::string(493, 'a'), CorvelBoardModel::textReplies("fits"));
    QString reply;
    EXPECT_EQ(services.executeDiagCommand(QString(493, 'a'), reply), 7);
    EXPECT_EQ(reply, "fits");
    EXPECT_EQ(services.executeDiagCommand(QString(494, 'a'), reply), 3);
    EXPECT_FALSE(services.startContinuousDiagCommand(QString(600, 'b')));
    EXPECT_FALSE(services.isBusy());
    EXPECT_EQ(board->commandFrames().size(), 1u) << "the long texts never reach the board";

    // The short write is armed, and synced with the fake, before the command that is to run into
    // it. A partial write counts as not sent.
    ASSERT_TRUE(bus->failNextWrite(kLocation, 300));
    ASSERT_TRUE(bus->sync());
    EXPECT_EQ(services.executeDiagCommand("ver", reply), 3) << "300 of 502 bytes written";
    ASSERT_TRUE(bus->failNextWrite(kLocation, 100));
    ASSERT_TRUE(bus->sync());
    EXPECT_FALSE(services.startContinuousDiagCommand("stream"));
    EXPECT_FALSE(services.isBusy()) << "a failed start leaves the object free";
    // The armed failures each spoil a single write, so the same command now succeeds without
    // reconnecting.
    board->setReplies("ver", CorvelBoardModel::textReplies("again"));
    EXPECT_EQ(services.executeDiagCommand("ver", reply), 7);
}

TEST_F(Services, AStreamDeliversEachFileAndEndsCleanlyOnStop)
{
    connect();
    QByteArray image;
    // 11280 bytes, which is 22 tar blocks and 16 bytes more, so the image spans many reports and
    // ends in padding.
    for (int k = 0; k < 752 * 480 * 2 / 64; ++k)
        image.append(char(k));
    const QByteArray trace = "$var wire 1 ! pen $end\n#0\n1!\n";
    board->setStream("vcd 1", bytes(tarArchive({{"trace.vcd", trace}, {"cam.raw", image}, {"trace2.vcd", "#5\n"}})));
    // A spy records only what is emitted after its construction, so both are set up before the
    // stream starts.
    QSignalSpy images(&services, &CorvelServices::cameraImage), traces(&services, &CorvelServices::vcdData);
    ASSERT_TRUE(services.startContinuousDiagCommand("vcd 1"));
    EXPECT_TRUE(services.isBusy());
    // trace2.vcd is last in the archive. Once it is out, the image before it must have been
    // delivered, and its count needs no wait of its own.
    ASSERT_TRUE(pump([&] { return traces.size() == 2; }));
    ASSERT_EQ(images.size(), 1);
    EXPECT_EQ(images[0][0].toByteArray(), image);
    EXPECT_EQ(traces[0][0].toByteArray(), trace);
    EXPECT_EQ(traces[1][0].toByteArray(), QByteArray("#5\n"));

    // Busy: single commands wait, further starts are refused.
    QString reply = "kept";
    // Code 8 leaves the reply untouched, unlike the failures of an idle service, which empty it.
    EXPECT_EQ(services.executeDiagCommand("ver", reply), 8);
    EXPECT_EQ(reply, "kept");
    EXPECT_FALSE(services.startContinuousDiagCommand("vcd 1"));
    EXPECT_EQ(loggedContaining("[CorvelService] startContinuousDiagCommand: command not started, service busy"), 1u);

    EXPECT_TRUE(services.stopContinuousDiagCommand());
    // Just the start and the stop: the command and the second start refused while busy sent
    // nothing.
    ASSERT_TRUE(pump([&] { return board->commandFrames().size() == 2; }));
    const Bytes stop = board->commandFrames().back();
    // The stop frame behind report ID 6: length 2, then kind 1 where a command has 0. It takes no
    // new sequence number but repeats the one it is to stop.
    Bytes expected(502, 0);
    expected[0] = 6;
    expected[1] = 2;
    expected[3] = 1;
    expected[4] = 1;   // the sequence number of the running command
    EXPECT_EQ(stop, expected);
    ASSERT_TRUE(pump([&] { return !services.isBusy(); }));
    EXPECT_EQ(loggedContaining("Result: COMPLETE"), 1u);
    EXPECT_EQ(services.replyState(), CorvelServices::STATE_IDLE);
    services.stopDiagTimer();
    // Gives a late time-out the chance to run; its message missing from the log is the only sign
    // that it found nothing to clean up.
    pumpFor(5500);
    EXPECT_EQ(loggedContaining("No clean end"), 0u) << "the time-out after a clean end does nothing";
}

TEST_F(Services, AStreamWithoutACleanEndIsCleanedUpByTheStopTimer)
{
    connect();
    // The last argument makes the board leave out the end report, so the stop alone cannot finish
    // the stream.
    board->setStream("cam", bytes(tarArchive({{"a.raw", "12345"}})), 256, false);
    QSignalSpy images(&services, &CorvelServices::cameraImage);
    ASSERT_TRUE(services.startContinuousDiagCommand("cam"));
    // The file arrives although the stream never ends: it is emitted as soon as its padded data is
    // complete.
    ASSERT_TRUE(pump([&] { return images.size() == 1; }));
    EXPECT_EQ(images[0][0].toByteArray(), QByteArray("12345"));
    EXPECT_EQ(services.replyState(), CorvelServices::STATE_WAITING_FOR_DATA);
    EXPECT_TRUE(services.stopContinuousDiagCommand());
    // One second after the stop the service must still be busy, which shows that the release below
    // comes from the timer and not from the stop call itself.
    pumpFor(1000);
    EXPECT_TRUE(services.isBusy()) << "the board has not ended the stream";
    ASSERT_TRUE(pump([&] { return !services.isBusy(); }, 8000));
    EXPECT_EQ(loggedContaining("[CorvelServices] onStopContinuousDiagTimeout: No clean end of Continuous Diag Service, attempt "
                     "to cleanup"),
              1u);
    EXPECT_EQ(services.replyState(), CorvelServices::STATE_IDLE);
    // The next start opens a new handle and streams again.
    ASSERT_TRUE(services.startContinuousDiagCommand("cam"));
    // The spy keeps the image of the first run, so the second run brings the total to 2.
    ASSERT_TRUE(pump([&] { return images.size() == 2; }));
}

TEST_F(Services, AnOversizedHeaderIsDroppedAndTheNextFileStillArrives)
{
    connect();
    Bytes bad = bytes(tarArchive({{"huge.raw", "x"}}));
    const std::string size = "77777777777";
    // Overwrites the 11 octal digits of the size field; the name stays valid, so only the size can
    // cause the drop.
    std::copy(size.begin(), size.end(), bad.begin() + 124);
    // Just the header is kept. The decoder skips the 512 bytes of a bad header and no data, so the
    // good header has to follow directly.
    Bytes stream(bad.begin(), bad.begin() + 512);
    const Bytes good = bytes(tarArchive({{"next.raw", "fine"}}));
    stream.insert(stream.end(), good.begin(), good.end());
    board->setStream("cam", stream);
    QSignalSpy images(&services, &CorvelServices::cameraImage);
    ASSERT_TRUE(services.startContinuousDiagCommand("cam"));
    ASSERT_TRUE(pump([&] { return images.size() == 1; }));
    EXPECT_EQ(images[0][0].toByteArray(), QByteArray("fine"));
    EXPECT_EQ(loggedContaining("file size unreadable or too large"), 1u);
}

TEST_F(Services, RefusalsAndCommsErrorsOfAStream)
{
    connect();
    // Refused while idle: not busy any more, the reader stays for the next start.
    board->setReplies("bad", {CorvelBoardModel::result(1)});
    ASSERT_TRUE(services.startContinuousDiagCommand("bad"));
    ASSERT_TRUE(pump([&] { return !services.isBusy(); }));
    // A first header that names neither kind of file.
    board->setStream("odd", bytes(tarArchive({{"frame.RAW", "abc"}, {"b.raw", "ok"}})));
    QSignalSpy images(&services, &CorvelServices::cameraImage);
    ASSERT_TRUE(services.startContinuousDiagCommand("odd"));
    // At least one line, not exactly one: after the dropped header its data block is read as a
    // header too and can be rejected in the same way.
    ASSERT_TRUE(pump([&] { return loggedContaining("Out of sync packet received") >= 1; }));
    // A calibration message in the stream is logged and ignored; an unknown type ends it.
    input(CorvelBoardModel::reply(0x89, {1, 2, 3}, 4));
    input(CorvelBoardModel::reply(0x85, {0}));
    // The two reports are sent in order and only the second ends the stream, so once the service
    // is idle the first has been handled and its log lines can be counted.
    ASSERT_TRUE(pump([&] { return !services.isBusy(); }));
    EXPECT_EQ(loggedContaining("Calibration message in Diagnostics, ignore."), 1u);
    EXPECT_EQ(loggedContaining("Step: 4, State: 1, Action: 2 Type: 3"), 1u);
    EXPECT_EQ(services.replyState(), CorvelServices::STATE_IDLE);
}

TEST_F(Services, LaserAndCameraFrames)
{
    connect();
    EXPECT_TRUE(services.setVisibleLaser(true));
    EXPECT_TRUE(services.setVisibleLaser(false));
    ASSERT_TRUE(pump([&] { return board->features().size() == 2; }));
    const auto features = board->features();
    ASSERT_EQ(features.size(), 2u);
    // Report ID 8 followed by the 14 bytes of the laser feature, 15 in all; on and off differ only
    // in the byte after 'L'.
    EXPECT_EQ(features[0], (Bytes{8, 5, ':', 'V', 'L', 1, 13, 0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(features[1], (Bytes{8, 5, ':', 'V', 'L', 0, 13, 0, 0, 0, 0, 0, 0, 0, 0}));
    ASSERT_TRUE(bus->failNextFeature(kLocation, 7));
    ASSERT_TRUE(bus->sync());
    EXPECT_FALSE(services.setVisibleLaser(true)) << "7 of 15 bytes is not sent";

    EXPECT_TRUE(services.cameraVisibleStart());
    EXPECT_TRUE(services.cameraVisibleEnd());
    ASSERT_TRUE(calibrationFrames(2));
    const auto frames = board->calibrationFrames();
    ASSERT_EQ(frames.size(), 2u);
    // The camera start arrives as 63 bytes including report ID 2, with the fields of its frame
    // moved up by one. The end is sent as a mere 4 bytes: the ID, a length of 1 and kind 2, the
    // same kind as a calibration stop.
    Bytes start(63, 0);
    start[0] = 2;
    start[1] = 0x13;
    start[3] = 0x01;
    start[4] = 0x3F;
    EXPECT_EQ(frames[0], start);
    EXPECT_EQ(frames[1], (Bytes{2, 1, 0, 2}));
}

TEST(CorvelServicesIds, BoardTypeAndVersion)
{
    // Product 14 stands for the IDs without a type of their own, which give 0. 0x1000C gives the
    // same type as 12 because its low 16 bits are 0x000C.
    struct Case {
        unsigned product;
        int type;
    } cases[] = {{12, 1}, {13, 2}, {14, 0}, {0x1000C, 1}};
    for (const Case& c : cases) {
        // A new object for each case, so that no type carries over from the one before.
        CorvelServices s;
        s.initialise(0x0D48, c.product);
        EXPECT_EQ(s.getBoardType(), c.type) << c.product;
    }
    CorvelServices s;
    int major = -1, minor = -1;
    // Read without initialise(), so 1.0 is what a newly constructed object reports.
    s.getVersion(major, minor);
    EXPECT_EQ(major, 1);
    EXPECT_EQ(minor, 0);
    s.setVersion(2, 5);
    s.getVersion(major, minor);
    // Checks both numbers in one comparison: 2 * 10 + 5 is 25, while swapped values would give 52.
    EXPECT_EQ(major * 10 + minor, 25);
}

} // namespace
