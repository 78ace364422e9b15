/*
 * Tests the simulated USB bus by playing its far end: a LinePeer sends text lines, and the boards,
 * reads and writes that result are checked. Lines are handled only while the test's thread pumps
 * the run loop, so blocking reads go to threads of their own through readAsync. The fixture's
 * deliver closes a batch with a sentinel line, so the checks after it see the whole batch handled.
 * The fixture builds a private SimBus for each test; the last test uses the process's own one.
 */
#include "sim/SimUsbBus.h"

#include "RunLoop.h"
#include "TestPeers.h"
#include "sim/SimBus.h"

#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <regex>
#include <thread>

using namespace platform;

namespace {

struct Read {
    int rc;
    std::vector<uint8_t> bytes;
};

// A read of a pipe on a thread of its own, as the boards' reader threads do.
std::future<Read> readAsync(std::shared_ptr<UsbDevice> device, int capacity = 64, int pipe = 1)
{
    // launch::async matters: a deferred read would never look ready to wait_for, and would run on
    // the caller's thread in get. The copied shared_ptr keeps the device alive until the read
    // ends. The future's destructor waits for the thread, so a test has to complete or cancel its
    // reads.
    return std::async(std::launch::async, [device, capacity, pipe] {
        // One byte more than the read may use, filled with 0xee: a reported length beyond the data
        // stored shows up as 0xee bytes in the result.
        std::vector<uint8_t> buffer(size_t(capacity) + 1, 0xee);
        int got = -1;
        int rc = device->readPipe(pipe, buffer.data(), capacity, &got);
        // A read that leaves got at -1 gives an empty vector.
        buffer.resize(size_t(got < 0 ? 0 : got));
        return Read{rc, buffer};
    });
}

// Polls without blocking, since waiting on the future inside pumpUntil would stop the loop that
// has to complete the read.
bool ready(std::future<Read>& f)
{
    return f.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

} // namespace

class SimUsb : public ::testing::Test {
protected:
    void SetUp() override
    {
        peer = std::make_unique<LinePeer>(dir.path() + "/bus");
        bus = SimBus::connect(peer->path());
        ASSERT_TRUE(bus);
        ASSERT_TRUE(peer->accept());
        // Counts the "power" lines for deliver, which ends each batch with one.
        bus->setHandler("power", [this](const std::vector<std::string>&) { ++sentinels; });
        usb = std::make_unique<SimUsbBus>(*bus);
    }
    // The USB bus was built on a reference to *bus, so it goes first, while the SimBus still
    // exists.
    void TearDown() override { usb.reset(); }

    // Sends lines and runs the loop until the bus has handled all of them.
    bool deliver(const std::string& lines)
    {
        // Lines are handled in order, so once the closing "power" line is counted the ones before
        // it are done. With sentinels at 2 this waits for 3. The target is taken before sending,
        // and lines needs no newline at its end.
        int expected = sentinels + 1;
        return peer->send(lines + "\npower wake\n") && pumpUntil([&] { return sentinels == expected; });
    }

    // Watches vendor 0xd48 and returns the id that unwatch takes. Several watches share the same
    // two vectors, so a board reported to two of them would appear twice.
    int watchBoards(uint16_t product)
    {
        return usb->watch(
            0xd48, product, [this](std::shared_ptr<UsbDevice> d) { arrived.push_back(d); },
            [this](uint32_t location) { removed.push_back(location); });
    }

    // An opened board at location 10, product 1.
    std::shared_ptr<UsbDevice> openBoard()
    {
        watchBoards(1);
        // Numbers on the lines are hexadecimal: "a" is location 10. A null result lets the
        // caller's ASSERT stop the test before it uses the board.
        if (!deliver("add usb a d48 1") || arrived.empty())
            return nullptr;
        std::shared_ptr<UsbDevice> device = arrived.back();
        std::vector<UsbPipe> pipes;
        if (device->open() != kUsbOk || device->openInterface(&pipes) != kUsbOk)
            return nullptr;
        return device;
    }

    // Members are destroyed in reverse order, so the directory outlives the peer and the bus
    // connected through a path inside it.
    TempDir dir;
    std::unique_ptr<LinePeer> peer;
    std::unique_ptr<SimBus> bus;
    std::unique_ptr<SimUsbBus> usb;
    int sentinels = 0;
    // Holds the boards by shared_ptr, so a test can go on calling one after its removal.
    std::vector<std::shared_ptr<UsbDevice>> arrived;
    std::vector<uint32_t> removed;
};

TEST_F(SimUsb, BoardsAlreadyPresentArriveDuringWatchAndLaterOnesOnTheLoop)
{
    // The ids may be written with or without 0x and leading zeros: "0x0d48 0x0001" matches the
    // same watch as "d48 1". Location 11 has product 2 and is passed over.
    ASSERT_TRUE(deliver("add usb 10 d48 1\nadd usb 11 d48 2\nadd usb 12 0x0d48 0x0001"));
    watchBoards(1);
    ASSERT_EQ(arrived.size(), 2u) << "reported before watch returns";
    EXPECT_EQ(arrived[0]->location(), 0x10u);
    EXPECT_EQ(arrived[1]->location(), 0x12u);
    EXPECT_EQ(arrived[0]->vendorId(), 0xd48);
    EXPECT_EQ(arrived[0]->productId(), 1);
    EXPECT_EQ(arrived[0]->releaseNumber(), 0x0100);

    // Only location 13 matches: 14 has another product and 15 another vendor, so the count goes
    // from 2 to 3.
    ASSERT_TRUE(deliver("add usb 13 d48 1\nadd usb 14 d48 3\nadd usb 15 1234 1"));
    ASSERT_EQ(arrived.size(), 3u);
    EXPECT_EQ(arrived[2]->location(), 0x13u);

    std::vector<UsbPipe> pipes;
    ASSERT_EQ(arrived[0]->open(), kUsbOk);
    ASSERT_EQ(arrived[0]->openInterface(&pipes), kUsbOk);
    // An add line without a pipe description gives interrupt input pipe 1 and bulk output pipe 2.
    // The tests that use openBoard rely on this pair.
    ASSERT_EQ(pipes.size(), 2u);
    EXPECT_EQ(pipes[0].ref, 1);
    EXPECT_EQ(pipes[0].direction, UsbDirection::In);
    EXPECT_EQ(pipes[0].transfer, UsbTransfer::Interrupt);
    EXPECT_EQ(pipes[0].maxPacketSize, 64);
    EXPECT_EQ(pipes[1].ref, 2);
    EXPECT_EQ(pipes[1].direction, UsbDirection::Out);
    EXPECT_EQ(pipes[1].transfer, UsbTransfer::Bulk);
    EXPECT_EQ(pipes[1].maxPacketSize, 64);
}

TEST_F(SimUsb, EachInLineIsOneRead)
{
    std::shared_ptr<UsbDevice> board = openBoard();
    ASSERT_TRUE(board);
    ASSERT_TRUE(deliver("in a 1 0102ff\nin a 1 aa\nin 99 0 bb"));   // 99: not a USB board, ignored

    std::future<Read> first = readAsync(board);
    // The line is already queued, so get needs no pumping. Finishing this read before starting the
    // next fixes which thread takes which line.
    ASSERT_EQ(first.get().bytes, (std::vector<uint8_t>{0x01, 0x02, 0xff}));
    Read second = readAsync(board).get();
    EXPECT_EQ(second.rc, kUsbOk);
    EXPECT_EQ(second.bytes, (std::vector<uint8_t>{0xaa}));

    // A read that waits is completed by the next line.
    std::future<Read> waiting = readAsync(board);
    ASSERT_TRUE(deliver("in a 1 42"));
    ASSERT_TRUE(pumpUntil([&] { return ready(waiting); }));
    EXPECT_EQ(waiting.get().bytes, (std::vector<uint8_t>{0x42}));

    // More bytes than the read can take: the excess goes, with a message.
    testing::internal::CaptureStderr();
    // The capture spans the read as well, because the 4-byte capacity is known only then: 7 bytes
    // come, 4 are kept and 3 dropped. Pipe 2 is an output pipe, so its line is refused.
    ASSERT_TRUE(deliver("in a 1 00112233445566\nin a 2 77"));
    Read small = readAsync(board, 4).get();
    std::string errors = testing::internal::GetCapturedStderr();
    EXPECT_EQ(small.rc, kUsbOk);
    EXPECT_EQ(small.bytes, (std::vector<uint8_t>{0x00, 0x11, 0x22, 0x33}));
    EXPECT_NE(errors.find("Halvane: simulated USB a pipe 1: 7 bytes do not fit a 4-byte read; 3 dropped"),
              std::string::npos) << errors;
    EXPECT_NE(errors.find("Halvane: simulated USB a has no input pipe 2"), std::string::npos) << errors;
}

TEST_F(SimUsb, AbortEndsThePendingReadOnly)
{
    std::shared_ptr<UsbDevice> board = openBoard();
    ASSERT_TRUE(board);
    std::future<Read> pending = readAsync(board);
    // The reader may not be waiting yet: abort until it has been cancelled.
    while (!ready(pending)) {
        // An abort that finds no read waiting still returns kUsbOk and cancels nothing later, so
        // one call could come too early and leave the read pending.
        ASSERT_EQ(board->abortPipe(1), kUsbOk);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(pending.get().rc, kUsbAborted);

    std::future<Read> next = readAsync(board);
    ASSERT_TRUE(deliver("in a 1 5a"));
    ASSERT_TRUE(pumpUntil([&] { return ready(next); }));
    Read r = next.get();
    EXPECT_EQ(r.rc, kUsbOk);
    EXPECT_EQ(r.bytes, (std::vector<uint8_t>{0x5a}));
    EXPECT_EQ(board->abortPipe(3), kUsbError);
}

// A stream hands lines that waited from before it on its own thread, then
// each new line on the bus's thread as it arrives, all in order; after an
// abort the lines wait for the next read again.
TEST_F(SimUsb, AStreamTakesEachLineOnTheThreadItCompletesOn)
{
    std::shared_ptr<UsbDevice> board = openBoard();
    ASSERT_TRUE(board);
    ASSERT_TRUE(deliver("in a 1 01\nin a 1 02"));
    // The sink runs on the stream's thread and on the bus's, which is this one, so both it and
    // count take the lock.
    std::mutex mutex;
    std::vector<std::pair<std::vector<uint8_t>, std::thread::id>> got;
    const UsbDevice::ReadSink sink = [&](uint8_t* data, int length) {
        std::lock_guard<std::mutex> lock(mutex);
        got.emplace_back(std::vector<uint8_t>(data, data + length), std::this_thread::get_id());
    };
    auto count = [&] {
        std::lock_guard<std::mutex> lock(mutex);
        return got.size();
    };
    std::thread::id streamer;
    std::future<int> stream = std::async(std::launch::async, [&] {
        streamer = std::this_thread::get_id();
        return board->streamPipe(1, 4, sink);
    });
    ASSERT_TRUE(pumpUntil([&] { return count() == 2; }));
    // A line that comes while the stream's thread is still busy waits for
    // it; once that thread idles, the bus hands each line over itself.
    std::vector<std::vector<uint8_t>> want = {{0x01}, {0x02}};
    // Up to 48 tries, from 0x10 to 0x3f, each a distinct byte: 0x1a is sent as "1" and "a". The
    // loop stops at the first line handed over on this thread.
    for (uint8_t b = 0x10; b < 0x40; ++b) {
        ASSERT_TRUE(deliver("in a 1 " + std::string(1, "0123456789abcdef"[b >> 4]) + "0123456789abcdef"[b & 15]));
        want.push_back({b});
        ASSERT_TRUE(pumpUntil([&] { return count() == want.size(); }));
        // Read without the lock: count has seen the last line sent, so nothing is being appended.
        if (got.back().second == std::this_thread::get_id())
            break;
    }
    ASSERT_EQ(got.back().second, std::this_thread::get_id()) << "the bus's thread hands lines over";
    testing::internal::CaptureStderr();
    ASSERT_TRUE(deliver("in a 1 03\nin a 1 0405060708"));
    const std::string errors = testing::internal::GetCapturedStderr();
    EXPECT_NE(errors.find("pipe 1: 5 bytes do not fit a 4-byte read; 1 dropped"), std::string::npos) << errors;
    want.push_back({0x03});
    want.push_back({0x04, 0x05, 0x06, 0x07});
    // There is no pumpUntil here on purpose: deliver has returned, so both lines must already be
    // in got. Of the five bytes 04 to 08, the last was dropped.
    ASSERT_EQ(count(), want.size()) << "handed over before the bus reads the next line";
    for (size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(got[i].first, want[i]) << i;
        // Only the first two are sure to come from the stream's thread; those of the loop may come
        // from either.
        if (i < 2) {
            EXPECT_EQ(got[i].second, streamer) << i;
        }
    }
    EXPECT_EQ(got.back().second, std::this_thread::get_id());

    ASSERT_EQ(board->abortPipe(1), kUsbOk);
    // Waits for the stream to end before the next line is sent, so that line can't still reach the
    // sink.
    EXPECT_EQ(stream.get(), kUsbAborted);
    ASSERT_TRUE(deliver("in a 1 09"));
    EXPECT_EQ(count(), want.size()) << "after the abort the line waits for a read";
    EXPECT_EQ(readAsync(board).get().bytes, (std::vector<uint8_t>{0x09}));
    EXPECT_EQ(board->streamPipe(2, 4, sink), kUsbError) << "an output pipe gives no data";
}

TEST_F(SimUsb, RemovalEndsReadsAndWritesAndTellsTheWatchers)
{
    std::shared_ptr<UsbDevice> board = openBoard();
    ASSERT_TRUE(board);
    watchBoards(2);   // another product: not told
    std::future<Read> pending = readAsync(board);
    // Location 77 has no board, so removed gets 0xa alone.
    ASSERT_TRUE(deliver("remove a\nremove 77"));
    ASSERT_TRUE(pumpUntil([&] { return ready(pending); }));
    EXPECT_EQ(pending.get().rc, kUsbGone);
    EXPECT_EQ(removed, (std::vector<uint32_t>{0xa}));

    EXPECT_EQ(readAsync(board).get().rc, kUsbGone);
    const uint8_t bp[] = {':', 'B', 'P', '\r'};
    EXPECT_EQ(board->writePipe(2, bp, sizeof bp), kUsbGone);
    EXPECT_EQ(board->open(), kUsbGone);
    ASSERT_TRUE(deliver("in a 1 01"));   // lines for a board that has gone are ignored
}

TEST_F(SimUsb, CloseAbortsReadsEvenAfterRemoval)
{
    std::shared_ptr<UsbDevice> board = openBoard();
    ASSERT_TRUE(board);
    std::future<Read> pending = readAsync(board);
    // Gives the reader time to start waiting, and shows that the read doesn't end by itself.
    ASSERT_EQ(pending.wait_for(std::chrono::milliseconds(20)), std::future_status::timeout);
    board->close();
    EXPECT_EQ(pending.get().rc, kUsbAborted);
    // Unlike an abort, a close lasts: later reads end at once with kUsbAborted, and a removal
    // afterwards doesn't turn that into kUsbGone.
    EXPECT_EQ(readAsync(board).get().rc, kUsbAborted);
    ASSERT_TRUE(deliver("remove a"));
    EXPECT_EQ(readAsync(board).get().rc, kUsbAborted);
}

TEST_F(SimUsb, WritesBecomeOutLines)
{
    std::shared_ptr<UsbDevice> board = openBoard();
    ASSERT_TRUE(board);
    const uint8_t pw0[] = {':', 'P', 'W', '0', '\r'};
    ASSERT_EQ(board->writePipe(2, pw0, sizeof pw0), kUsbOk);
    std::string line;
    ASSERT_TRUE(peer->readLine(&line));
    // The bytes go out as hex pairs: ':' 'P' 'W' '0' and the carriage return are 3a 50 57 30 0d.
    EXPECT_TRUE(std::regex_match(line, std::regex("out a [0-9]+ 3a5057300d"))) << line;

    EXPECT_EQ(board->writePipe(1, pw0, sizeof pw0), kUsbError) << "pipe 1 is an input pipe";
    board->close();
    EXPECT_EQ(board->writePipe(2, pw0, sizeof pw0), kUsbError) << "closed";
}

// "add usb" with a pipe description: the board has those pipes, in that
// order, and each read and write goes by the pipe's direction.
TEST_F(SimUsb, APipeDescriptionGivesTheBoardThosePipes)
{
    watchBoards(1);
    // In turn: an unknown direction, a trailing comma, the two words swapped, a space for the
    // comma, and an unknown transfer. All carry the watched ids, so a board made from any of them
    // would show in arrived.
    const std::vector<std::string> malformed = {
        "add usb c d48 1 bulk-sideways", "add usb d d48 1 bulk-in,", "add usb e d48 1 in-bulk",
        "add usb f d48 1 bulk-in bulk-out", "add usb 10 d48 1 isoc-in,bulk-out",
    };
    std::string lines = "add usb b d48 1 bulk-out,interrupt-in,bulk-in";
    for (const std::string& line : malformed)
        lines += "\n" + line;
    testing::internal::CaptureStderr();
    ASSERT_TRUE(deliver(lines));
    const std::string errors = testing::internal::GetCapturedStderr();
    ASSERT_EQ(arrived.size(), 1u) << "no board from a malformed description";
    for (const std::string& line : malformed)
        EXPECT_NE(errors.find("malformed line on the simulated board bus dropped: \"" + line + "\""), std::string::npos)
            << errors;

    std::shared_ptr<UsbDevice> board = arrived[0];
    std::vector<UsbPipe> pipes;
    ASSERT_EQ(board->open(), kUsbOk);
    ASSERT_EQ(board->openInterface(&pipes), kUsbOk);
    ASSERT_EQ(pipes.size(), 3u);
    const std::pair<UsbDirection, UsbTransfer> want[] = {{UsbDirection::Out, UsbTransfer::Bulk},
                                                         {UsbDirection::In, UsbTransfer::Interrupt},
                                                         {UsbDirection::In, UsbTransfer::Bulk}};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(pipes[i].ref, int(i) + 1);
        EXPECT_EQ(pipes[i].direction, want[i].first) << i;
        EXPECT_EQ(pipes[i].transfer, want[i].second) << i;
    }

    const uint8_t q1[] = {':', 'Q', '1', '\r'};
    ASSERT_EQ(board->writePipe(1, q1, sizeof q1), kUsbOk);
    std::string line;
    ASSERT_TRUE(peer->readLine(&line));
    EXPECT_TRUE(std::regex_match(line, std::regex("out b [0-9]+ 3a51310d"))) << line;
    EXPECT_EQ(board->writePipe(2, q1, sizeof q1), kUsbError) << "an input pipe takes no data";
    EXPECT_EQ(board->writePipe(3, q1, sizeof q1), kUsbError) << "a bulk input pipe takes no data";
    EXPECT_EQ(board->readPipe(1, nullptr, 0, nullptr), kUsbError) << "an output pipe gives no data";

    // Each input pipe has reads of its own; an abort of one leaves the other's read waiting.
    std::future<Read> third = readAsync(board, 64, 3);
    ASSERT_EQ(third.wait_for(std::chrono::milliseconds(20)), std::future_status::timeout);
    // No read waits on pipe 2, so this abort must neither end pipe 3's read nor spoil the later
    // read of pipe 2.
    ASSERT_EQ(board->abortPipe(2), kUsbOk);
    ASSERT_TRUE(deliver("in b 2 bb\nin b 3 aa"));
    ASSERT_TRUE(pumpUntil([&] { return ready(third); }));
    Read r = third.get();
    EXPECT_EQ(r.rc, kUsbOk);
    EXPECT_EQ(r.bytes, (std::vector<uint8_t>{0xaa}));
    EXPECT_EQ(readAsync(board, 64, 2).get().bytes, (std::vector<uint8_t>{0xbb}));
}

TEST_F(SimUsb, AddingALocationAgainReplacesTheBoard)
{
    std::shared_ptr<UsbDevice> first = openBoard();
    ASSERT_TRUE(first);
    testing::internal::CaptureStderr();
    ASSERT_TRUE(deliver("add usb a d48 1"));
    testing::internal::GetCapturedStderr();
    // The old board is reported removed and a new object arrives. The old handle stays kUsbGone
    // although its location is in use again.
    EXPECT_EQ(removed, (std::vector<uint32_t>{0xa}));
    ASSERT_EQ(arrived.size(), 2u);
    EXPECT_NE(arrived[1], first);
    EXPECT_EQ(readAsync(first).get().rc, kUsbGone);
}

TEST_F(SimUsb, UnwatchedWatchersHearNothing)
{
    int id = watchBoards(1);
    usb->unwatch(id);
    // deliver proves both lines were handled, so the empty vectors mean the watcher wasn't called,
    // not that the lines were still on their way.
    ASSERT_TRUE(deliver("add usb 20 d48 1\nremove 20"));
    EXPECT_TRUE(arrived.empty());
    EXPECT_TRUE(removed.empty());
}

// The process's own bus and USB backend, chosen by HALVANE_SIM.
TEST(SimUsbProcess, UsbBusIsTheSimulatedOneAndKnowsBoardsAnnouncedBeforeStart)
{
    TempDir dir;
    LinePeer peer(dir.path() + "/bus");
    setenv("HALVANE_SIM", peer.path().c_str(), 1);
    ASSERT_TRUE(SimBus::connectFromEnvironment());
    ASSERT_TRUE(peer.accept());
    SimBus* bus = SimBus::instance();
    ASSERT_NE(bus, nullptr);
    // The handler stays with the process's bus after the test.
    auto sentinels = std::make_shared<int>(0);
    // The handler owns a share of the counter, since a reference to a local would dangle once the
    // test returns. Its line is sent last and serves as the sentinel.
    bus->setHandler("add bluetooth", [sentinels](const std::vector<std::string>&) { ++*sentinels; });
    ASSERT_TRUE(peer.send("add usb 20 d48 3\nadd bluetooth 1 /dev/null\n"));
    ASSERT_TRUE(pumpUntil([&] { return *sentinels == 1; }));

    std::vector<uint32_t> seen;
    // The board's line was handled before this watch, yet the board must be reported before watch
    // returns.
    int id = UsbBus::instance().watch(0xd48, 3, [&](std::shared_ptr<UsbDevice> d) { seen.push_back(d->location()); },
                                      [](uint32_t) {});
    EXPECT_GT(id, 0);
    EXPECT_EQ(seen, (std::vector<uint32_t>{0x20}));
    // The watcher holds a reference to seen, so it has to go before the test ends.
    UsbBus::instance().unwatch(id);
    SimBus::disconnect();
    EXPECT_FALSE(bus->connected());
    unsetenv("HALVANE_SIM");
}
