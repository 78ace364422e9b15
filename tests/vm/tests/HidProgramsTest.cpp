// The programs that open HID boards themselves, on Debian's own hidapi in the
// guest rather than the fake: their boards are played from the same models as
// on the fake hidapi, through uhid, so the programs meet them through hidraw
// and udev as on a classroom computer. One touch-layer calibration under
// Xvfb with the real service beside it, one Sennic firmware update that takes
// the controller into its bootloader and back, the gesture translator turning
// a two-finger tap into a right click, and the optical board's services on its
// one hidraw node of three collections.
#include "CorvelBoardModel.h"
#include "CorvelServices.h"
#include "GestureBoardModel.h"
#include "QtTestSupport.h"
#include "SennicControllerModel.h"
#include "SennicUpdateCase.h"
#include "ServiceInGuest.h"
#include "TouchLayerBoardModel.h"
#include "TouchLayerCalibration.h"
#include "UhidBoards.h"
#include "UsbGadget.h"
#include "XiEvents.h"
#include "sennicfirmwareupdate.h"

#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>

namespace {

QCoreApplication* app()
{
    static int argc = 1;
    static char name[] = "vm_program_tests";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* instance = new QCoreApplication(argc, argv);
    return instance;
}

// The hidapi a running program has loaded, from its memory map ("" when none).
std::string loadedHidapi(qint64 pid)
{
    std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
    for (std::string line; std::getline(maps, line);) {
        const size_t at = line.find('/');
        if (at != std::string::npos && line.find("libhidapi-hidraw.so") != std::string::npos)
            return line.substr(at);
    }
    return "";
}

// Debian's hidapi, not the tests' fake in the build tree.
void expectDebiansHidapi(qint64 pid)
{
    const std::string library = loadedHidapi(pid);
    EXPECT_EQ(library.rfind("/usr/lib/", 0), 0u) << library;
}

// A program of the build tree under an X server of its own, with a private home.
class ProgramOnDisplay {
public:
    ~ProgramOnDisplay()
    {
        for (auto& p : programs) {
            if (p->state() != QProcess::NotRunning) {
                p->kill();
                p->waitForFinished(kSlow);
            }
        }
        display.stop();
    }
    ::testing::AssertionResult startDisplay()
    {
        app();
        if (!display.start())
            return ::testing::AssertionFailure() << "no X server";
        for (const char* d : {"/config", "/run"})
            mkdir((home.path() + d).c_str(), 0700);
        return ::testing::AssertionSuccess();
    }
    QProcessEnvironment environment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("DISPLAY", QString::fromStdString(display.name()));
        env.insert("HOME", QString::fromStdString(home.path()));
        env.insert("XDG_CONFIG_HOME", QString::fromStdString(home.path() + "/config"));
        env.insert("XDG_RUNTIME_DIR", QString::fromStdString(home.path() + "/run"));
        env.insert("QT_QPA_PLATFORM", "xcb");
        env.remove("LD_LIBRARY_PATH");
        env.remove("LD_PRELOAD");
        env.remove("HALVANE_HIDSIM");
        env.remove("LANGUAGE");
        return env;
    }
    QProcess* start(const QString& program, const QStringList& args)
    {
        programs.push_back(std::make_unique<QProcess>());
        QProcess* p = programs.back().get();
        p->setProcessEnvironment(environment());
        p->start(program, args);
        EXPECT_TRUE(p->waitForStarted(kSlow)) << program.toStdString();
        return p;
    }
    static int finish(QProcess* p) { return qttest::finish(p, kSlow); }
    std::string log(QProcess* p) { return logs.of(p); }
    // Waits until the program has written text on standard error.
    bool logged(QProcess* p, const std::string& text, int timeoutMs = kSlow)
    {
        return logs.waitFor(p, text, 1, timeoutMs);
    }
    void xdotool(const std::string& command)
    {
        const std::string cmd = "DISPLAY=" + display.name() + " xdotool " + command + " >/dev/null 2>&1";
        ASSERT_EQ(std::system(cmd.c_str()), 0) << command;
    }
    void click(touchlayer::Point at)
    {
        xdotool("mousemove --sync " + std::to_string(at.first) + " " + std::to_string(at.second));
        xdotool("click 1");
    }

    XvfbDisplay display;
    TempDir home;
    std::vector<std::unique_ptr<QProcess>> programs;
    qttest::ProgramLogs logs;
};

// ---- Touch-layer calibration -------------------------------------------------------------

class CalibrationInGuest : public ServiceInGuest {
protected:
    void TearDown() override
    {
        screen.reset();
        ServiceInGuest::TearDown();
    }

    std::unique_ptr<ProgramOnDisplay> screen = std::make_unique<ProgramOnDisplay>();
    UhidBoards boards;
};

// Five mouse touches: the program finds the board's calibration collection
// through hidapi's enumeration of the kernel's hidraw nodes, and the start,
// data and end reports it writes reach the board whole and in order.
TEST_F(CalibrationInGuest, FiveTouchesWriteTheFitIntoATouchLayerBoard)
{
    using namespace touchlayer;
    const Family& family = kFamilies[1];
    TouchLayerBoardModel board("31", family.vendor, family.product, true);
    UhidBoards::writeDeviceList(board.thirdPartyLine());
    ASSERT_TRUE(boards.start({&board}));
    startService();
    ASSERT_TRUE(waitUntil(kSlow, [&] { return logged("HID Device Added") > 0; })) << service.errors();
    ASSERT_TRUE(screen->startDisplay());

    QProcess* p = screen->start(NUVRA_BUILD_BIN "/nuvracalibrate", {"--points", "5"});
    // The library identifies a board that answers only its version query before the program goes on.
    ASSERT_TRUE(screen->logged(p, "Paint touch target 0", 6 * kSlow)) << screen->log(p) << service.errors();
    expectDebiansHidapi(p->processId());
    ASSERT_TRUE(waitUntil(kSlow, [&] { return !board.calibrationReports().empty(); }));
    EXPECT_EQ(board.calibrationReports()[0], kStart);
    std::vector<Point> m, t;
    for (int k = 0; k < 5; ++k) {
        const Point at = offTarget(kFive[k][0], kFive[k][1]);
        screen->click(at);
        m.push_back(measured(family, at));
        t.push_back(target(family, kFive[k]));
        if (k < 4) {
            ASSERT_TRUE(screen->logged(p, "Paint touch target " + std::to_string(k + 1))) << screen->log(p);
        }
    }
    EXPECT_EQ(ProgramOnDisplay::finish(p), 0) << screen->log(p);
    const std::vector<Bytes> r = board.calibrationReports();
    ASSERT_EQ(r.size(), 3u) << "start, data, end";
    expectFit("python3", r[1], m, t);
    EXPECT_EQ(r[2], kEnd);
}

// ---- Sennic firmware update --------------------------------------------------------------

// A USB board's endpoint holds each output report written to hidraw until the
// board has taken it; uhid queues them instead, 32 events deep, and drops a
// later one unseen while the write still reports it sent. The bootloader's
// program reports, which nothing answers, go as SET_REPORT by usbhid's quirk
// for its ids (no output reports on the interrupt endpoint): each write waits
// for the player as it waits for a board.
bool outputReportsWaitForThePlayer(unsigned vendor, unsigned product)
{
    char entry[40];
    std::snprintf(entry, sizeof entry, "0x%04x:0x%04x:0x%x", vendor, product, 0x40000u);
    const auto applied = [&] {
        std::ifstream parameter("/sys/module/usbhid/parameters/quirks");
        std::string text;
        std::getline(parameter, text);
        return text.find(entry) != std::string::npos;
    };
    // The quirks are read when usbhid loads; no USB HID device holds it in the guest.
    if (access("/sys/module/usbhid", F_OK) == 0 && !applied())
        guestplayers::modprobe({"-r", "usbhid"});
    return (applied() || guestplayers::modprobe({"usbhid", std::string("quirks=") + entry})) && applied();
}

// The updater as the firmware dialog drives it, in this process on Debian's
// hidapi: the controller leaves the kernel on the bootloader command and comes
// back as its bootloader (another id pair, reports without an id), which is
// programmed and booted; the application is found again and given back its
// calibration.
TEST(SennicUpdateInGuest, TheControllerIsProgrammedThroughItsBootloaderAndGetsItsCalibrationBack)
{
    app();
    ASSERT_TRUE(outputReportsWaitForThePlayer(sennicfirmwareupdate::kBootloaderVendor,
                                              sennicfirmwareupdate::kBootloaderProduct));
    UhidBoards boards;
    setenv("XDG_CONFIG_HOME", (boards.dir.path() + "/config").c_str(), 1);   // no setting: the default key
    qttest::captureLog();
    SennicUpdateCase sennicCase;
    SennicControllerModel controller("s");
    sennicCase.prepare(controller);
    ASSERT_TRUE(boards.start({&controller}));
    const std::string package = boards.dir.path() + "/firmware.zip";
    ASSERT_TRUE(sennicCase.writePackage(package, boards.dir.path()));

    sennicfirmwareupdate updater;
    std::vector<bool> results;
    QObject::connect(&updater, &sennicfirmwareupdate::updateComplete, [&](bool ok) { results.push_back(ok); });
    ASSERT_TRUE(updater.loadFile(QString::fromStdString(package)));
    QString message;
    ASSERT_TRUE(updater.validate(message)) << message.toStdString();
    updater.startUpgrade();
    // The new firmware loses the calibration; the update brings it back.
    ASSERT_TRUE(qttest::pump([&] { return controller.inBootloader(); }, kSlow));
    controller.setArea(sennic::AreaCalibration, {});
    ASSERT_TRUE(qttest::pump([&] { return !results.empty(); }, 12 * kSlow));
    qttest::releaseLog();
    EXPECT_TRUE(results.front());
    EXPECT_TRUE(qttest::logged("Connected to boot"));
    EXPECT_FALSE(controller.inBootloader());
    EXPECT_EQ(controller.area(sennic::AreaCalibration), sennicCase.calibration);

    // The memory the bootloader kept is the image.
    const std::string dumped = boards.dir.path() + "/dumped.hex", source = boards.dir.path() + "/source.hex";
    ASSERT_TRUE(controller.dumpHex(dumped));
    std::ofstream(source) << sennicCase.imageHex(boards.dir.path());
    EXPECT_EQ(std::system(("srec_cmp " + shellQuoted(source) + " -intel " + shellQuoted(dumped) + " -intel").c_str()), 0);
    EXPECT_EQ(controller.memory().size(), 2240u);
    EXPECT_NE(std::system("dmesg | grep -q 'Output queue is full'"), 0) << "uhid dropped a report";
    // Erase first; program complete, boot application and reset last.
    const auto boot = controller.bootCommands();
    ASSERT_GE(boot.size(), 4u);
    EXPECT_EQ(boot.front()[0], 0x04);
    EXPECT_EQ(boot[boot.size() - 3][0], 0x06);
    EXPECT_EQ(boot[boot.size() - 2][0], 0x0A);
    EXPECT_EQ(boot.back()[0], 0x08);
}

// ---- Gesture translator ------------------------------------------------------------------

// Two fingers one above the other, lifted at once: a right click where the
// upper finger was, posted on the X display.
TEST(GesturesInGuest, ATwoFingerTapIsARightClickAtTheUpperFinger)
{
    ProgramOnDisplay screen;
    ASSERT_TRUE(screen.startDisplay());
    GestureBoardModel board("g", 0x28E1);
    UhidBoards boards;
    ASSERT_TRUE(boards.start({&board}));

    QProcess monitor;
    monitor.setProcessEnvironment(screen.environment());
    monitor.start("xinput", {"test-xi2", "--root"});
    ASSERT_TRUE(monitor.waitForStarted(kSlow));
    std::string seen;
    // The monitor has selected its events once it reports the pointer's moves.
    ASSERT_TRUE(waitUntil(kSlow, [&] {
        screen.xdotool("mousemove 10 10 mousemove 960 540");
        rawEvents(monitor, &seen);
        return seen.find("EVENT type") != std::string::npos;
    })) << seen;

    QProcess* running = screen.start(NUVRA_BUILD_BIN "/halvmacgestures", {"1"});
    ASSERT_TRUE(waitUntil(3 * kSlow, [&] { return board.commands().size() >= 3; }));
    expectDebiansHidapi(running->processId());
    EXPECT_EQ(board.commands(), (std::vector<uint8_t>{0xC1, 0xF2, 0x33}));

    // (1024, 1024) of 4096 on 1920 x 1080; the pointer starts in the middle.
    ASSERT_EQ(screen.display.pointerPosition(), std::make_pair(960, 540));
    ASSERT_TRUE(boards.harness.input("g", GestureBoardModel::contactReport({{7, 1, 1024, 1024}, {7, 2, 1024, 1700}})));
    ASSERT_TRUE(boards.harness.input("g", GestureBoardModel::contactReport({{0, 1, 1024, 1024}, {0, 2, 1024, 1700}})));
    EXPECT_EQ(screen.display.pointerAt({480, 270}), std::make_pair(480, 270));
    const auto rightRelease = std::make_pair(std::string("RawButtonRelease"), 3);
    EXPECT_TRUE(waitUntil(kSlow, [&] { return count(rawEvents(monitor, &seen), rightRelease) == 1; })) << seen;
    EXPECT_EQ(count(rawEvents(monitor, &seen), std::make_pair(std::string("RawButtonPress"), 3)), 1u);

    // "0" ends the running one, which leaves the board as it found it.
    QProcess* stop = screen.start(NUVRA_BUILD_BIN "/halvmacgestures", {"0"});
    EXPECT_EQ(ProgramOnDisplay::finish(stop), 0);
    EXPECT_EQ(ProgramOnDisplay::finish(running), 0);
    EXPECT_TRUE(waitUntil(kSlow, [&] { return count(board.commands(), uint8_t(0xF0)) == 2; }));
    monitor.kill();
    monitor.waitForFinished(kSlow);
}

// ---- Optical board --------------------------------------------------------------------

// The optical board's three collections share one hidraw node: a diagnostic
// command leaves as output report 6 of 502 bytes and its reply comes back on
// input report 5, a report of the calibration collection among them passed
// over; the visible laser is feature report 8.
TEST(OpticalBoardInGuest, ADiagnosticCommandAndTheLaserOnTheSharedHidrawNode)
{
    app();
    using B = CorvelBoardModel;
    CorvelBoardModel board("c1");
    board.setReplies("ver", {B::result(0), B::message(0x89, {0, 4, 0, 0}), B::data({'V', '1', '.', '3'}), B::end(0)});
    UhidBoards boards;
    ASSERT_TRUE(boards.start({&board}));
    expectDebiansHidapi(QCoreApplication::applicationPid());

    CorvelServices services;
    ASSERT_TRUE(services.initialise());
    QString reply;
    EXPECT_EQ(services.executeDiagCommand("ver", reply), 7);
    EXPECT_EQ(reply, "V1.3");
    const auto frames = board.commandFrames();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].size(), 502u);
    EXPECT_EQ(frames[0][0], 6);
    EXPECT_EQ(std::string(frames[0].begin() + 9, frames[0].begin() + 12), "ver");

    EXPECT_TRUE(services.setVisibleLaser(true));
    ASSERT_TRUE(waitUntil(kSlow, [&] { return board.features().size() == 1; }));
    EXPECT_EQ(board.features()[0], (B::Bytes{8, 5, ':', 'V', 'L', 1, 13, 0, 0, 0, 0, 0, 0, 0, 0}));
}

} // namespace
