// The Sennic updater driven as the firmware dialog drives it (loadFile,
// validate, startUpgrade, its two signals) against the controller model on the
// fake hidapi: application, bootloader and back; what the bootloader was
// programmed with is dumped as Intel HEX and compared by srec_cmp.
#include "HidSimHarness.h"
#include "QtTestSupport.h"
#include "SennicCommandReport.h"
#include "SennicControllerModel.h"
#include "SennicPackageWriter.h"
#include "SennicUpdateCase.h"
#include "TestPeers.h"
#include "sennicfirmwareupdate.h"

#include <QCoreApplication>
#include <QDir>
#include <QThread>

#include <hidapi/hidapi.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <dirent.h>
#include <functional>
#include <optional>

using namespace sennicpackage;
using sennic::kReplyChecksum;

namespace {

QCoreApplication* app()
{
    static int argc = 1;
    static char name[] = "firmware_update_tests";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* instance = new QCoreApplication(argc, argv);
    return instance;
}

using qttest::logged;
using qttest::pump;

size_t threads()
{
    size_t n = 0;
    if (DIR* d = opendir("/proc/self/task")) {
        while (dirent* e = readdir(d))
            n += e->d_name[0] != '.';
        closedir(d);
    }
    return n;
}

const char* const kScheme = SennicUpdateCase::kScheme;

std::vector<uint8_t> bytesOf(const void* p, size_t n)
{
    auto* b = static_cast<const uint8_t*>(p);
    return std::vector<uint8_t>(b, b + n);
}

class Update : public ::testing::Test {
public:
    void SetUp() override
    {
        app();
        setenv("XDG_CONFIG_HOME", (dir.path() + "/config").c_str(), 1);   // no setting: the default key
        qttest::captureLog();
        bus = std::make_unique<HidSimHarness>(dir.path() + "/hid.socket");
        setenv("HALVANE_HIDSIM", bus->path().c_str(), 1);
        sennicCase.prepare(board);
    }
    void TearDown() override
    {
        updater.reset();
        qttest::releaseLog();
    }

    void plug()
    {
        bus->attach(&board);
        bus->start();
        hid_free_enumeration(hid_enumerate(0, 0));   // the fake's link is up: its thread counts as a baseline
        baseline = threads();
    }
    std::string imageHex() const { return sennicCase.imageHex(dir.path()); }
    QString makePackage(const std::string& scheme = kScheme)
    {
        const std::string path = dir.path() + "/firmware.zip";
        EXPECT_TRUE(sennicCase.writePackage(path, dir.path(), scheme));
        return QString::fromStdString(path);
    }
    // Loads and validates the package, starts, and waits for the one result.
    void start(const std::string& scheme = kScheme)
    {
        updater = std::make_unique<sennicfirmwareupdate>();
        QObject::connect(updater.get(), &sennicfirmwareupdate::update,
                         [this](int progress, int state) { progress_.emplace_back(progress, state); });
        QObject::connect(updater.get(), &sennicfirmwareupdate::updateComplete, [this](bool success) {
            results.push_back(success);
        });
        ASSERT_TRUE(updater->loadFile(makePackage(scheme)));
        QString message;
        ASSERT_TRUE(updater->validate(message));
        updater->startUpgrade();
    }
    bool finish(int timeoutMs = 60000)
    {
        return pump([this] { return !results.empty(); }, timeoutMs);
    }
    std::vector<uint8_t> codes() const
    {
        std::vector<uint8_t> out;
        for (const SennicCommandReport& r : board.commands())
            out.push_back(r.bytes[0]);
        return out;
    }
    size_t outputs() const { return bus->outputs("s").size(); }
    // Once over, the device is released and nothing more is sent.
    void expectReleased()
    {
        EXPECT_TRUE(pump([this] { return threads() <= baseline; }, 5000)) << threads() << " threads";
        const size_t sent = outputs();
        qttest::pumpFor(300);
        EXPECT_EQ(outputs(), sent);
        EXPECT_EQ(results.size(), 1u);
        EXPECT_EQ(updater->currentStep(), 0u);
    }
    bool srecCmp(const std::string& a, const std::string& b)
    {
        return std::system(("srec_cmp " + a + " -intel " + b + " -intel >/dev/null 2>&1").c_str()) == 0;
    }

    TempDir dir;
    std::unique_ptr<HidSimHarness> bus;
    SennicUpdateCase sennicCase;
    SennicControllerModel board{"s"};
    std::unique_ptr<sennicfirmwareupdate> updater;
    // Two runs, one past 64 KiB, and the controller's areas before the update.
    std::vector<SennicUpdateCase::Run>& runs = sennicCase.runs;
    const std::vector<uint8_t>& calibration = sennicCase.calibration;
    const std::vector<uint8_t>& area2 = sennicCase.area2;
    std::vector<std::pair<int, int>> progress_;
    std::vector<bool> results;
    size_t baseline = 0;
};

TEST_F(Update, AWholeUpdateProgramsTheImageWritesTheSchemeAndTheCalibrationBack)
{
    plug();
    start();
    // The new firmware loses the calibration; the update brings it back.
    ASSERT_TRUE(pump([this] { return board.inBootloader(); }, 10000));
    board.setArea(sennic::AreaCalibration, {});
    ASSERT_TRUE(finish());
    EXPECT_TRUE(results.front());
    EXPECT_TRUE(logged("Connected to board"));
    EXPECT_TRUE(logged("Connected to boot"));
    EXPECT_FALSE(board.inBootloader());
    expectReleased();

    // The memory the bootloader kept is the image.
    const std::string dumped = dir.path() + "/dumped.hex", source = dir.path() + "/source.hex";
    ASSERT_TRUE(board.dumpHex(dumped));
    {
        FILE* f = std::fopen(source.c_str(), "w");
        const std::string hex = imageHex();
        std::fwrite(hex.data(), 1, hex.size(), f);
        std::fclose(f);
    }
    EXPECT_TRUE(srecCmp(source, dumped));
    EXPECT_EQ(board.memory().size(), 2240u);

    // Bootloader commands: erase, queries, the program commands of each run each
    // followed by program complete, boot application, reset.
    const auto boot = board.bootCommands();
    ASSERT_GE(boot.size(), 4u);
    EXPECT_EQ(boot.front()[0], 0x04);
    size_t at = 1;
    while (at < boot.size() && boot[at][0] == 0x02)
        ++at;
    EXPECT_GE(at, 2u);
    for (const auto& [address, bytes] : runs) {
        for (size_t offset = 0; offset < bytes.size(); offset += 56, ++at) {
            ASSERT_LT(at, boot.size());
            const auto& c = boot[at];
            EXPECT_EQ(c[0], 0x05);
            EXPECT_EQ(uint32_t(c[1] | c[2] << 8 | c[3] << 16 | c[4] << 24), address + offset);
            EXPECT_EQ(c[5], 56);
        }
        ASSERT_LT(at, boot.size());
        EXPECT_EQ(boot[at++][0], 0x06);
    }
    ASSERT_EQ(boot.size(), at + 2);
    EXPECT_EQ(boot[at][0], 0x0A);
    EXPECT_EQ(boot[at][1], 0xC4);
    EXPECT_EQ(boot[at + 1][0], 0x08);

    // Application commands before and after.
    // Area 1 in one piece, area 2 read in two and written in two, area 3 in two, area 4 in seven.
    std::vector<uint8_t> expectedCodes = {0x10, 0x31, 0x3B, 0x3C, 0x10, 0x41, 0x40, 0x40};
    expectedCodes.insert(expectedCodes.end(), 2 + 2 + 7, 0x41);
    expectedCodes.insert(expectedCodes.end(), {0x32, 0x33});
    EXPECT_EQ(codes(), expectedCodes);

    // Areas 1 to 4 as the package's scheme builds them over the controller's
    // area 2, whose version bytes stay; area 24 holds the saved calibration again.
    scheme expected;
    ASSERT_TRUE(expected.loadScheme(kScheme));
    expected.populate_specific_record();
    expected.mergeHardwareArea(area2.data(), area2.size());
    EXPECT_EQ(board.area(sennic::AreaSpecific), bytesOf(&expected.record_specific, 41));
    const std::vector<uint8_t> hardware = board.area(sennic::AreaHardware);
    EXPECT_EQ(hardware, bytesOf(&expected.record_hardware, 64));
    EXPECT_EQ(std::vector<uint8_t>(hardware.begin(), hardware.begin() + 4),
              std::vector<uint8_t>(area2.begin(), area2.begin() + 4));
    EXPECT_NE(hardware, area2);
    EXPECT_EQ(board.area(sennic::AreaStructure), bytesOf(&expected.record_structure, 64));
    EXPECT_EQ(board.area(sennic::AreaLayout), bytesOf(&expected.record_layout, 337));
    EXPECT_EQ(board.area(sennic::AreaCalibration), calibration);

    // Progress: programming from 0 to 88 through 44 at half the image, then
    // step + 81 up to 100; state 1 only while waiting for the new firmware.
    ASSERT_FALSE(progress_.empty());
    EXPECT_TRUE(std::is_sorted(progress_.begin(), progress_.end(),
                               [](const auto& a, const auto& b) { return a.first < b.first; }));
    EXPECT_NE(std::find(progress_.begin(), progress_.end(), std::pair<int, int>(44, 0)), progress_.end());
    EXPECT_NE(std::find(progress_.begin(), progress_.end(), std::pair<int, int>(88, 0)), progress_.end());
    EXPECT_NE(std::find(progress_.begin(), progress_.end(), std::pair<int, int>(92, 1)), progress_.end());
    EXPECT_NE(std::find(progress_.begin(), progress_.end(), std::pair<int, int>(93, 0)), progress_.end());
    EXPECT_EQ(progress_.back(), std::make_pair(100, 0));
    for (const auto& [value, state] : progress_)
        EXPECT_EQ(state, value == 92 ? 1 : 0) << value;
}

TEST_F(Update, AControllerInItsBootloaderAloneIsRecovered)
{
    board.startInBootloader();
    board.setVersionByte(80);   // the new firmware takes no scheme records
    plug();
    start();
    ASSERT_TRUE(finish());
    EXPECT_TRUE(results.front());
    EXPECT_TRUE(logged("Connected to boot"));
    expectReleased();
    EXPECT_EQ(board.memory().size(), 2240u);
    EXPECT_EQ(board.memory().at(0x10000), runs[1].second[0]);
    // Nothing was saved, so no calibration write; version 80 takes no scheme.
    EXPECT_EQ(codes(), (std::vector<uint8_t>{0x3C, 0x10, 0x33}));
    EXPECT_EQ(board.area(sennic::AreaHardware), area2);
}

TEST_F(Update, ProgramCommandsPadTheirDataToWholeWords)
{
    // One 100-byte run (56 + 44) and one of 10 (padded to 12).
    runs = {{0x2000, SennicUpdateCase::pattern(100, 5)}, {0x3000, SennicUpdateCase::pattern(10, 6)}};
    board.startInBootloader();
    board.setVersionByte(80);
    plug();
    start();
    ASSERT_TRUE(finish());
    EXPECT_TRUE(results.front());
    std::vector<std::vector<uint8_t>> program;
    for (const auto& c : board.bootCommands())
        if (c[0] == 0x05)
            program.push_back(c);
    ASSERT_EQ(program.size(), 3u);
    EXPECT_EQ(program[0][5], 56);
    EXPECT_EQ(program[1][5], 44);
    EXPECT_EQ(program[1][1] | program[1][2] << 8, 0x2000 + 56);
    EXPECT_EQ(std::vector<uint8_t>(program[1].begin() + 20, program[1].end()),
              std::vector<uint8_t>(runs[0].second.begin() + 56, runs[0].second.end()));
    EXPECT_EQ(program[2][5], 12);
    EXPECT_EQ(std::vector<uint8_t>(program[2].begin() + 52, program[2].begin() + 62), runs[1].second);
    EXPECT_EQ(program[2][62], 0);
    EXPECT_EQ(program[2][63], 0);
}

// Each failure ends with one updateComplete(false) and the device released.
struct Failure {
    const char* name;
    std::function<void(Update&)> arrange;   // before the start
    std::function<void(Update&)> during;    // after the start
    const char* line;                       // logged
    std::vector<uint8_t> codes;             // application commands sent, when checked
    bool reachesBootloader = false;
};

void PrintTo(const Failure& f, std::ostream* os)
{
    *os << f.name;
}

class Failures : public Update, public ::testing::WithParamInterface<Failure> {};

TEST_P(Failures, EndWithOneFailureAndTheDeviceReleased)
{
    const Failure& f = GetParam();
    if (f.arrange)
        f.arrange(*this);
    plug();
    start();
    if (f.during)
        f.during(*this);
    ASSERT_TRUE(finish());
    EXPECT_FALSE(results.front());
    EXPECT_TRUE(logged(f.line)) << f.line;
    expectReleased();
    if (!f.codes.empty()) {
        EXPECT_EQ(codes(), f.codes);
    }
    if (!f.reachesBootloader) {
        EXPECT_TRUE(board.bootCommands().empty());
    }
    EXPECT_EQ(board.area(sennic::AreaHardware), area2);
}

void waitForCommand(Update& t, uint8_t code, size_t count = 1)
{
    ASSERT_TRUE(pump(
        [&] {
            size_t n = 0;
            for (uint8_t c : t.codes())
                n += c == code;
            return n >= count;
        },
        10000));
}

const Failure kFailures[] = {
    {"LowVersionByte", [](Update& t) { t.board.setVersionByte(52); }, nullptr, "*** Board cannot be upgraded", {0x10}},
    {"BadChecksum", [](Update& t) { t.board.injectFault(SennicControllerModel::Fault::BadChecksum); }, nullptr,
     "*** Failed checksum", {0x10}},
    {"ShortReply", [](Update& t) { t.board.injectFault(SennicControllerModel::Fault::ShortReply); }, nullptr,
     "*** Failed checksum", {0x10}},
    // The first command is written a good half second after the start.
    {"ShortWrite", nullptr, [](Update& t) { t.bus->failNextWrite("s", 10); }, "*** Failed to write command", {}},
    {"FailedWrite", nullptr, [](Update& t) { t.bus->failNextWrite("s", -1); }, "*** Failed to write command", {}},
    // A reset-scanner reply that nobody asked for does not end the update as a success.
    {"StrayResetScannerReply", [](Update& t) { t.board.injectFault(SennicControllerModel::Fault::Silence); },
     [](Update& t) {
         waitForCommand(t, 0x10);
         t.bus->input("s", SennicControllerModel::reply(0x33));
     },
     "*** Timeout", {0x10}},
    // Nor does a bootloader query reply start programming outside its step.
    {"StrayBootloaderReply", [](Update& t) { t.board.injectFault(SennicControllerModel::Fault::Silence); },
     [](Update& t) {
         waitForCommand(t, 0x10);
         t.bus->input("s", SennicControllerModel::bootQueryReply());
     },
     "*** Timeout", {0x10}},
    {"Silence", [](Update& t) { t.board.injectFault(SennicControllerModel::Fault::Silence); }, nullptr, "*** Timeout",
     {0x10}},
    {"VanishedBeforeTheCalibration",
     [](Update& t) { t.board.injectFaultOn(0x31, SennicControllerModel::Fault::Vanish); }, nullptr, "*** Timeout",
     {0x10, 0x31}},
    {"ShortBootloaderWrite", nullptr,
     [](Update& t) {
         ASSERT_TRUE(pump([&] { return t.board.inBootloader(); }, 10000));
         qttest::pumpFor(300);   // the bootloader is announced; the updater connects seconds later
         t.bus->failNextWrite("s", 30);
     },
     "*** Failed to write boot command", {0x10, 0x31, 0x3B}, true},
    {"SilentBootloader", [](Update& t) { t.board.injectFaultOn(0x02, SennicControllerModel::Fault::Silence, 100); },
     nullptr, "*** Timeout", {0x10, 0x31, 0x3B}, true},
    // An area 2 reply reaching past its 64 bytes ends the update: nothing more is written.
    {"OverlongAreaReply", [](Update& t) { t.board.injectFaultOn(0x40, SennicControllerModel::Fault::Overlong); },
     nullptr, "*** Area reply outside the hardware record", {0x10, 0x31, 0x3B, 0x3C, 0x10, 0x41, 0x40}, true},
};

INSTANTIATE_TEST_SUITE_P(Table, Failures, ::testing::ValuesIn(kFailures),
                         [](const ::testing::TestParamInfo<Failure>& info) { return info.param.name; });

} // namespace
