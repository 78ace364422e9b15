// The wrapper on the fake hidapi, with a Sennic controller model at the far end.
#include "HidWrapper.h"
#include "HidEnumerate.h"
#include "HidSimHarness.h"
#include "QtTestSupport.h"
#include "SennicCommandReport.h"
#include "SennicControllerModel.h"

#include <QCoreApplication>
#include <QThread>

#include <hidapi/hidapi.h>

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <memory>

namespace {

// One application object for all tests, made on first use. QCoreApplication keeps references to
// argc and argv, so these are static too. The object is never deleted, which keeps it valid as the
// signal context in every test.
QCoreApplication* app()
{
    static int argc = 1;
    static char name[] = "hidwrapper_tests";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* instance = new QCoreApplication(argc, argv);
    return instance;
}

using qttest::logged;
using qttest::pump;

// Copies by iterator, so zero bytes inside a report are kept.
std::vector<uint8_t> bytes(const QByteArray& a)
{
    return std::vector<uint8_t>(a.begin(), a.end());
}

// What the slot in listen saw. Entry i of both vectors belongs to the same signal, and
// onOwnerThread stays false once one delivery came on another thread.
struct Received {
    std::vector<QByteArray> reports;
    std::vector<unsigned long> lengths;
    bool onOwnerThread = true;
};

// Gives each test a fresh socket directory, bus and log capture. A test attaches its models, calls
// connect, and only then opens a wrapper.
class HidWrapperOnFake : public ::testing::Test {
protected:
    void SetUp() override
    {
        app();
        qttest::captureLog();
        bus = std::make_unique<HidSimHarness>(dir.path() + "/hid.socket");
        // Set before any hid_init, because the fake library looks up its socket there when it
        // connects.
        setenv("HALVANE_HIDSIM", bus->path().c_str(), 1);
    }
    void TearDown() override { qttest::releaseLog(); }

    // Attach the boards first; the fake connects at hid_init.
    void connect()
    {
        // The bus has to be listening before hid_init connects to it. Waiting for the connection
        // afterwards keeps a test from talking to a bus that does not have its client yet.
        bus->start();
        ASSERT_EQ(hid_init(), 0);
        ASSERT_TRUE(bus->waitConnected());
    }

    // Records the wrapper's reports. The connection is queued with the application as context, so
    // nothing arrives until the test processes events, and the target must live as long as
    // deliveries can still come.
    void listen(HidWrapper& wrapper, Received* into)
    {
        QObject::connect(&wrapper, &HidWrapper::dataReceived, app(), [into](QByteArray report, unsigned long n) {
            into->onOwnerThread = into->onOwnerThread && QThread::currentThread() == app()->thread();
            into->reports.push_back(report);
            into->lengths.push_back(n);
        }, Qt::QueuedConnection);
    }

    // Declared before the bus, so it is destroyed after it and the directory outlasts the socket.
    TempDir dir;
    std::unique_ptr<HidSimHarness> bus;
};

TEST_F(HidWrapperOnFake, EachApplicationIdPairOpensByUsageAndAnswersTheIdentityCommand)
{
    // The bus is given raw pointers, so each model sits in its own allocation and keeps its
    // address while the vector grows.
    std::vector<std::unique_ptr<SennicControllerModel>> models;
    for (size_t i = 0; i < sennic::SennicVendorID.size(); ++i) {
        models.push_back(std::make_unique<SennicControllerModel>("s" + std::to_string(i), i));
        // A different byte for each board lets the reply prove who answered: board 2 returns 0x62
        // in byte 6.
        models.back()->setVersionByte(uint8_t(0x60 + i));
        bus->attach(models.back().get());
    }
    connect();
    for (size_t i = 0; i < models.size(); ++i) {
        SCOPED_TRACE(i);
        // Two top-level collections: hidapi lists the device twice, the vendor one second.
        hid_device_info* list = hid_enumerate(sennic::SennicVendorID[i], sennic::SennicProductID[i]);
        std::vector<std::pair<int, int>> usages;
        for (hid_device_info* d = list; d; d = d->next)
            usages.emplace_back(d->usage_page, d->usage);
        hid_free_enumeration(list);
        // Both collections appear under the same ids, so the ids alone would not pick the vendor
        // one. This is why the wrapper is opened by usage below.
        EXPECT_EQ(usages, (std::vector<std::pair<int, int>>{{0x0D, 0x04}, {0xFF00, 0x01}}));
        // Without a sysfs descriptor each entry is matched on its own usage.
        hid_device_info* vendor = hid_enumerate_by_usage(sennic::SennicVendorID[i], sennic::SennicProductID[i],
                                                         0xFF00, 1);
        ASSERT_NE(vendor, nullptr);
        EXPECT_EQ(vendor->next, nullptr);
        // The path carries the model's name, for example sim:s0 for the first, so this ties the
        // entry to the right board.
        EXPECT_STREQ(vendor->path, ("sim:s" + std::to_string(i)).c_str());
        hid_free_enumeration(vendor);
        // The page matches but the usage does not, so both must be compared.
        EXPECT_EQ(hid_enumerate_by_usage(sennic::SennicVendorID[i], sennic::SennicProductID[i], 0xFF00, 2), nullptr);

        HidWrapper wrapper;
        ASSERT_TRUE(wrapper.initialise(sennic::SennicVendorID[i], sennic::SennicProductID[i], sennic::kUsagePage,
                                       sennic::kUsage));
        SennicCommandReport identity = sennic::command(sennic::GetIdentity);
        unsigned long written = 0;
        ASSERT_TRUE(wrapper.write(sennic::kReportId, identity.data(), sennic::kReportLength, written));
        // The count includes the report id, which is passed apart from the data.
        EXPECT_EQ(written, sennic::kReportLength);
        uint8_t reply[64];
        unsigned long got = 0;
        ASSERT_TRUE(wrapper.read(sennic::kReportId, reply, sizeof reply, got));
        ASSERT_EQ(got, 64u);
        EXPECT_TRUE(sennic::replyValidStrict(reply, got));
        EXPECT_EQ(reply[1], sennic::GetIdentity);
        EXPECT_EQ(reply[6], 0x60 + i);
        // The identity command reached this board once.
        EXPECT_EQ(models[i]->commands().size(), 1u);
    }
}

// Matches that leave several candidates take the first in list order, here the order of
// attachment. Models a and b share the vendor 0x0D48, so a search by vendor alone opens a, while
// product 0x000F selects b.
TEST_F(HidWrapperOnFake, OpensByVendorAloneOrByVendorAndProductInListOrder)
{
    SennicControllerModel first("a", 0), second("b", 1), other("c", 3);
    for (auto* m : {&first, &second, &other})
        bus->attach(m);
    connect();
    struct Case {
        unsigned vendor, product;
        bool matchProduct;
        const SennicControllerModel* opened;
    } cases[] = {
        {0x0D48, 0x000F, true, &second},
        {0x0D48, 0x1234, false, &first},   // the product is not asked
        {0x2309, 0, false, &other},
        {0x0D48, 0x1234, true, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.product);
        HidWrapper wrapper;
        // The three-argument form matches by vendor, with the product compared only when the flag
        // is set. Success is expected exactly in the rows that name a model.
        ASSERT_EQ(wrapper.initialise(c.vendor, c.product, c.matchProduct), c.opened != nullptr);
        if (!c.opened)
            continue;
        // The growth of the counter on the expected model shows which board was opened, as the
        // wrapper itself is not asked.
        const size_t before = c.opened->commands().size();
        SennicCommandReport identity = sennic::command(sennic::GetIdentity);
        unsigned long written = 0;
        ASSERT_TRUE(wrapper.write(4, identity.data(), 64, written));
        // The model receives the report at the far end of a socket, so its counter is read only
        // after the sync.
        ASSERT_TRUE(bus->sync());
        EXPECT_EQ(c.opened->commands().size(), before + 1);
    }
}

TEST_F(HidWrapperOnFake, WithoutADeviceNothingIsSentOrRead)
{
    SennicControllerModel model("a");
    bus->attach(&model);
    connect();
    HidWrapper wrapper;
    EXPECT_FALSE(wrapper.initialise(0x0D48, 0x000E, 0xFF00u, 2u));   // no such collection
    EXPECT_FALSE(wrapper.isValid());
    uint8_t data[64] = {};
    // Values no call would produce here, so that the checks below can tell an untouched count from
    // one set to 0.
    unsigned long written = 77, got = 77;
    EXPECT_FALSE(wrapper.write(4, data, 64, written));
    EXPECT_FALSE(wrapper.writeFeature(4, data, 64));
    EXPECT_FALSE(wrapper.read(4, data, 64, got));
    EXPECT_EQ(written, 77u);
    EXPECT_EQ(got, 77u);
    wrapper.startAsyncRead(4, 64);   // ends at once without a device
    wrapper.stopAsyncRead();
    // Gives anything sent by mistake time to reach the bus before its lines are examined.
    ASSERT_TRUE(bus->sync());
    // The bus may have seen lines starting with pong, but no output or feature report. A result of
    // 0 from rfind with start 0 means the line begins with that text.
    for (const std::string& line : bus->received())
        EXPECT_TRUE(line.rfind("pong", 0) == 0) << line;
}

// Follows the result of each hidapi call into the wrapper's return value and count: above zero is
// success, 0 and -1 are failures that the count keeps apart.
TEST_F(HidWrapperOnFake, ReportsAreFramedWithTheirIdAndOnlyAPositiveResultSucceeds)
{
    SennicControllerModel model("a");
    bus->attach(&model);
    connect();
    HidWrapper wrapper;
    ASSERT_TRUE(wrapper.initialise(0x0D48, 0x000E, 0xFF00u, 1u));

    SennicCommandReport read = sennic::areaCommand(sennic::ReadCalibrationArea, 24, 0, 0);
    unsigned long written = 0;
    ASSERT_TRUE(wrapper.write(4, read.data(), 64, written));
    EXPECT_EQ(written, 64u);
    const uint8_t feature[] = {0xAA, 0xBB, 0xCC};
    EXPECT_TRUE(wrapper.writeFeature(5, feature, 3));   // id, then the first two bytes
    // The length 3 includes the id: 05, then aa and bb, while cc is not sent.
    ASSERT_TRUE(bus->waitForLines([](const std::string& l) { return l == "feature a 05aabb"; }));
    auto outs = bus->outputs("a");
    // The feature report is not among the outputs, so only the written command counts here.
    ASSERT_EQ(outs.size(), 1u);
    auto expected = read.report();
    EXPECT_EQ(outs[0], std::vector<uint8_t>(expected.begin(), expected.end()));
    uint8_t buffer[64];
    unsigned long got = 5;
    // Takes the pending reply off the queue. Left there, it would be returned by the later read
    // that is expected to time out.
    ASSERT_TRUE(wrapper.read(4, buffer, sizeof buffer, got));
    EXPECT_EQ(got, 64u);

    // A short write still succeeds (the caller compares the count); a failure does not.
    struct Case {
        int result;
        bool ok;
        unsigned long written;
    } cases[] = {{10, true, 10}, {-1, false, ULONG_MAX}, {0, false, 0}};
    // The result -1 turns into ULONG_MAX when stored in the unsigned count, while 0 stays 0.
    // Callers must therefore check the return value before using the count.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.result);
        ASSERT_TRUE(bus->failNextWrite("a", c.result));
        // The failure has to be in place at the fake before the write starts, or the write would
        // succeed normally.
        ASSERT_TRUE(bus->sync());
        EXPECT_EQ(wrapper.write(4, read.data(), 64, written), c.ok);
        EXPECT_EQ(written, c.written);
    }
    // The short write reached the controller cut, so it answers nothing: the read times out.
    EXPECT_EQ(model.refused(), 1u);
    EXPECT_FALSE(wrapper.read(4, buffer, sizeof buffer, got));
    // A time-out gives 0, which sets it apart from the ULONG_MAX of a read error checked below.
    EXPECT_EQ(got, 0u);

    // Once the board is gone every call fails with hidapi's -1.
    ASSERT_TRUE(bus->remove("a"));
    // Without the sync the next write could still reach the board before its removal took effect.
    ASSERT_TRUE(bus->sync());
    EXPECT_FALSE(wrapper.write(4, read.data(), 64, written));
    EXPECT_EQ(written, ULONG_MAX);
    EXPECT_FALSE(wrapper.writeFeature(5, feature, 3));
    EXPECT_FALSE(wrapper.read(4, buffer, sizeof buffer, got));
    EXPECT_EQ(got, ULONG_MAX);
}

TEST_F(HidWrapperOnFake, EveryInputReportArrivesOnceOnTheOwnersThreadInOrder)
{
    SennicControllerModel model("a");
    bus->attach(&model);
    connect();
    HidWrapper wrapper;
    ASSERT_TRUE(wrapper.initialise(0x0D48, 0x000E, 0xFF00u, 1u));
    Received received;
    listen(wrapper, &received);
    wrapper.startAsyncRead(4, 64);

    // The sensor stream: 69 reports answer one command.
    SennicCommandReport start = sennic::command(sennic::StartSensorDiagnostics);
    start.bytes[4] = 6;
    // Byte 4 was changed after the command was built, so its checksum must be computed again or
    // the controller would refuse it.
    sennic::setChecksum(start);
    unsigned long written = 0;
    ASSERT_TRUE(wrapper.write(4, start.data(), 64, written));
    // Runs the event loop until the whole frame has arrived, as queued reports are delivered only
    // there.
    ASSERT_TRUE(pump([&] { return received.reports.size() >= sennic::kSensorFramePackets; }));
    ASSERT_TRUE(bus->sync());
    // Collects any report beyond the expected number, so that the equality check below also
    // catches duplicates.
    QCoreApplication::processEvents();
    wrapper.stopAsyncRead();

    // The same packets as the model would send for a frame of zeros. Only their sequence bytes are
    // compared, which is enough to show a lost, repeated or swapped report.
    auto packets = SennicControllerModel::sensorPackets(std::vector<uint8_t>(4028, 0));
    ASSERT_EQ(received.reports.size(), sennic::kSensorFramePackets);
    EXPECT_TRUE(received.onOwnerThread);
    for (size_t i = 0; i < received.reports.size(); ++i) {
        EXPECT_EQ(received.lengths[i], 64u);
        EXPECT_EQ(received.reports[i].size(), 64);
        EXPECT_EQ(uint8_t(received.reports[i][2]), packets[i][2]) << i;   // sequence byte, in order
    }
    EXPECT_EQ(logged("[HidAsyncWorker] run: Thread exiting"), 1u);   // stopped, not terminated
}

TEST_F(HidWrapperOnFake, AReportLongerThanTheBufferIsCutAtIts512Bytes)
{
    SennicControllerModel model("a");
    bus->attach(&model);
    connect();
    HidWrapper wrapper;
    ASSERT_TRUE(wrapper.initialise(0x0D48, 0x000E, 0xFF00u, 1u));
    Received received;
    listen(wrapper, &received);
    // The requested length is far above the 512 bytes of the thread's buffer, so the buffer size
    // must win.
    wrapper.startAsyncRead(4, 100000);
    // 600 bytes are 88 more than fit. The constant fill means the comparison below proves length
    // and content, not position.
    ASSERT_TRUE(bus->input("a", std::vector<uint8_t>(600, 0x5A)));
    ASSERT_TRUE(pump([&] { return !received.reports.empty(); }));
    wrapper.stopAsyncRead();
    EXPECT_EQ(received.lengths[0], 512u);
    EXPECT_EQ(bytes(received.reports[0]), std::vector<uint8_t>(512, 0x5A));
}

TEST_F(HidWrapperOnFake, AnIdleDeviceLogsTheTimeOutAndEmitsNothing)
{
    SennicControllerModel model("a");
    bus->attach(&model);
    connect();
    HidWrapper wrapper;
    ASSERT_TRUE(wrapper.initialise(0x0D48, 0x000E, 0xFF00u, 1u));
    Received received;
    listen(wrapper, &received);
    wrapper.startAsyncRead(4, 64);
    // The line appears only after a full read time-out has passed, so the limit here is generous.
    ASSERT_TRUE(pump([] { return logged("[HidAsyncWorker] run: Read timeout") >= 1; }, 6000));
    wrapper.stopAsyncRead();
    // Delivers anything still queued, otherwise a wrongly emitted report would go unnoticed.
    QCoreApplication::processEvents();
    EXPECT_TRUE(received.reports.empty());
    EXPECT_EQ(logged("[HidAsyncWorker] run: Starting Thread"), 1u);
    EXPECT_EQ(logged("[HidAsyncWorker] run: Thread exiting"), 1u);
}

// No bus is started and no device opened: stopping must not wait for a thread that does not exist.
TEST_F(HidWrapperOnFake, StoppingANeverStartedReaderReturnsAtOnce)
{
    HidWrapper wrapper;
    wrapper.stopAsyncRead();
    EXPECT_EQ(logged("[HidAsyncWorker] run: Starting Thread"), 0u);
}

TEST_F(HidWrapperOnFake, AReadErrorEndsTheReadThreadWithOneLine)
{
    SennicControllerModel model("a");
    bus->attach(&model);
    connect();
    HidWrapper wrapper;
    ASSERT_TRUE(wrapper.initialise(0x0D48, 0x000E, 0xFF00u, 1u));
    Received received;
    listen(wrapper, &received);
    wrapper.startAsyncRead(4, 64);
    // The controller leaves instead of answering the boot reset (and comes back as its bootloader).
    SennicCommandReport reset = sennic::command(sennic::ResetToBootloader);
    unsigned long written = 0;
    ASSERT_TRUE(wrapper.write(4, reset.data(), 64, written));
    ASSERT_TRUE(pump([] { return logged("[HidAsyncWorker] run: Read error, thread exiting") >= 1; }));
    // Leaves time for a second line, which a loop that went on after the error would log.
    QThread::msleep(50);
    EXPECT_EQ(logged("[HidAsyncWorker] run: Read error, thread exiting"), 1u);
    // The thread has already ended by itself, and stopping must still return.
    wrapper.stopAsyncRead();
    EXPECT_TRUE(model.inBootloader());   // back on the bus under the bootloader's ids, a new device
    EXPECT_TRUE(received.reports.empty());
}

TEST_F(HidWrapperOnFake, RepliesOfAFaultyControllerFailTheirChecks)
{
    SennicControllerModel model("a");
    bus->attach(&model);
    connect();
    HidWrapper wrapper;
    ASSERT_TRUE(wrapper.initialise(0x0D48, 0x000E, 0xFF00u, 1u));
    SennicCommandReport identity = sennic::command(sennic::GetIdentity);
    uint8_t reply[64];
    unsigned long written = 0, got = 0;
    // Sends the identity command and returns the result of the read. The write must succeed under
    // each fault, since the faults lie in the replies. The lambda overwrites reply and got, so
    // they are checked before the next call.
    auto ask = [&] {
        EXPECT_TRUE(wrapper.write(4, identity.data(), 64, written));
        return wrapper.read(4, reply, sizeof reply, got);
    };

    model.injectFault(SennicControllerModel::Fault::BadChecksum);
    // The transport does not look at checksums: the read succeeds and only replyValid rejects the
    // data.
    ASSERT_TRUE(ask());
    EXPECT_FALSE(sennic::replyValid(reply, got));

    model.injectFault(SennicControllerModel::Fault::ShortReply);
    ASSERT_TRUE(ask());
    // A short reply is still a successful read, so a caller has to look at the count.
    EXPECT_EQ(got, 20u);
    EXPECT_FALSE(sennic::replyValid(reply, got));

    model.injectFault(SennicControllerModel::Fault::StrayReply);
    ASSERT_TRUE(ask());
    EXPECT_TRUE(sennic::replyValid(reply, got));
    // The stray reply has a valid checksum, so validity alone is not proof of an answer. The
    // command in byte 1 must be compared as well.
    EXPECT_EQ(reply[1], sennic::ResetScanner);   // not the answer asked for
    // The real answer follows the stray one. Reading it here also empties the queue for the next
    // case.
    ASSERT_TRUE(wrapper.read(4, reply, sizeof reply, got));
    EXPECT_EQ(reply[1], sennic::GetIdentity);

    model.injectFault(SennicControllerModel::Fault::Silence);
    EXPECT_FALSE(ask());
    EXPECT_EQ(got, 0u);

    // A record with a wrong checksum is no command to the controller.
    SennicCommandReport spoilt = identity;
    // One bit is flipped and the checksum deliberately left as it was, so the two no longer agree.
    spoilt.bytes[3] ^= 1;
    // Still succeeds, since the wrapper sends whatever it is given. The refusal shows only in the
    // model's counter.
    EXPECT_TRUE(wrapper.write(4, spoilt.data(), 64, written));
    ASSERT_TRUE(bus->sync());
    EXPECT_EQ(model.refused(), 1u);
}

// Writes an area and reads it back piece by piece. Data starts at byte 11 of a 64-byte report,
// which leaves 53 bytes for each piece, and the last piece may be shorter.
TEST_F(HidWrapperOnFake, AnAreaLongerThanOnePieceTravelsInPiecesOf53)
{
    SennicControllerModel model("a");
    bus->attach(&model);
    connect();
    HidWrapper wrapper;
    ASSERT_TRUE(wrapper.initialise(0x0D48, 0x000E, 0xFF00u, 1u));
    std::vector<uint8_t> layout(sennic::kLayoutAreaSize);
    // Gives 1, 4, 7 and so on, wrapping at 256. Because 3 is odd, values repeat only after 256
    // bytes, so neighbouring pieces differ and a wrong offset is noticed.
    for (size_t i = 0; i < layout.size(); ++i)
        layout[i] = uint8_t(i * 3 + 1);
    uint8_t reply[64];
    unsigned long written = 0, got = 0;
    for (const sennic::Piece& p : sennic::pieces(layout.size())) {
        SennicCommandReport w = sennic::areaCommand(sennic::WriteConfigurationArea, sennic::AreaLayout, p.offset,
                                                    p.length, layout.data() + p.offset, p.length);
        ASSERT_TRUE(wrapper.write(4, w.data(), 64, written));
        // Each reply is read before the next write, so that replies and pieces stay paired.
        ASSERT_TRUE(wrapper.read(4, reply, sizeof reply, got));
        ASSERT_TRUE(sennic::replyValidStrict(reply, got));
        EXPECT_EQ(reply[1], sennic::WriteConfigurationArea);
        EXPECT_EQ(reply[5], 1);
    }
    // Compared inside the model first, so that an error in writing cannot be hidden by a matching
    // error in reading.
    EXPECT_EQ(model.area(sennic::AreaLayout), layout);
    std::vector<uint8_t> back;
    for (const sennic::Piece& p : sennic::pieces(layout.size())) {
        SennicCommandReport r = sennic::areaCommand(sennic::ReadConfigurationArea, sennic::AreaLayout, p.offset,
                                                    p.length);
        ASSERT_TRUE(wrapper.write(4, r.data(), 64, written));
        ASSERT_TRUE(wrapper.read(4, reply, sizeof reply, got));
        ASSERT_TRUE(sennic::replyValidStrict(reply, got));
        // The reply repeats offset and length. Both are checked before its data is appended,
        // because pieces are joined purely in the order they were asked for.
        EXPECT_EQ(sennic::replyOffset(reply), p.offset);
        ASSERT_EQ(sennic::replyLength(reply), p.length);
        back.insert(back.end(), reply + 11, reply + 11 + p.length);
    }
    EXPECT_EQ(back, layout);
}

} // namespace
