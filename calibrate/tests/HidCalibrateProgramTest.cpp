// The real nuvracalibrate under Xvfb against the real service on the
// simulated bus, for the boards it calibrates over HID itself: the service
// sees the board on its bus, the program opens the same board model through
// the fake hidapi. Each test in its own mount and IPC namespace.
#include "CorvelBoardModel.h"
#include "HidSimHarness.h"
#include "QtTestSupport.h"
#include "SennicControllerModel.h"
#include "SimHarness.h"
#include "TestPeers.h"
#include "TouchLayerBoardModel.h"
#include "TouchLayerCalibration.h"

#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <csignal>
#include <fstream>
#include <sstream>

namespace {

using namespace touchlayer;

// The library identifies a board that answers only its version query before the program goes on.
constexpr int kStartMs = 90000;

// Runs the script under the reference interpreter and returns the numbers it prints as doubles, so
// callers cast them back to the type they need.
std::vector<double> python(const std::string& script)
{
    return touchlayer::python(REFERENCE_PYTHON, script);
}

// Base of the fixtures below. SetUp prepares the display and a private home, startBoard brings up
// the service and both simulated links, start launches the program, and TearDown takes it all down
// in the reverse direction: programs first, then the service, then the links.
class HidCalibrateProgram : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(display.start());
        home = home_.path();
        // The order matters: mkdir makes one level at a time, so /.config has to exist before
        // /.config/Halvane. Mode 0700 is what an XDG runtime directory must have.
        for (const char* d : {"/.config", "/.config/Halvane", "/run"})
            mkdir((home + d).c_str(), 0700);
    }
    void TearDown() override
    {
        // A program is still running here when an assertion ended the test early. It is killed and
        // waited for before its QProcess is deleted, and before the service and display it uses go
        // away.
        for (QProcess* p : programs) {
            if (p->state() != QProcess::NotRunning) {
                p->kill();
                p->waitForFinished(3000);
            }
            delete p;
        }
        // startBoard can fail before the service is up, and then there is nothing to signal.
        // Otherwise the exit status after SIGTERM is checked, so a service that ends badly fails
        // the test even when the calibration itself went well.
        if (serviceStarted) {
            service.kill(SIGTERM);
            EXPECT_EQ(service.wait(), 0);
        }
        hid.reset();
        serviceBus.reset();
        display.stop();
    }

    // The service with the board on its bus; the fake hidapi's link with the
    // calibration-side model (the same board, unless another model is given).
    void startBoard(HidSimBoard* serviceFace, const std::string& thirdParty, HidSimBoard* hidFace)
    {
        // Written before the service starts, so that the board's line is there from the beginning.
        // The path is the real one under /etc, which is why the tests need a mount namespace of
        // their own.
        std::ofstream("/etc/xdg/Halvane/thirdpartydevices.ini") << thirdParty << "\n";
        // Made before the service, which gets the socket's path through HALVANE_SIM.
        serviceBus = std::make_unique<HidSimHarness>(home + "/sim.socket");
        ASSERT_TRUE(service.start({}, {{"HVWLOG", "0"}, {"HALVANE_SIM", serviceBus->path()}}));
        serviceStarted = true;
        serviceBus->start(HidSimHarness::Peer::Service);
        ASSERT_TRUE(serviceBus->waitConnected());
        // The board is attached once the link is up, and the service has to report it in its log
        // within five seconds. No program starts until the service knows the board.
        serviceBus->attach(serviceFace);
        ASSERT_TRUE(waitUntil(5000, [&] { return service.errors().find("HID Device Added") != std::string::npos; }))
            << service.errors();
        usleep(300000);
        hid = std::make_unique<HidSimHarness>(home + "/hid.socket");
        // A null hidFace leaves the fake hidapi with no board at all, while the service still sees
        // one. The board is attached before the link starts, so it is present when the program
        // first looks for it.
        if (hidFace)
            hid->attach(hidFace);
        hid->start(HidSimHarness::Peer::FakeHidapi, 60000);
    }

    // The returned process belongs to the programs list, which TearDown deletes; callers must not
    // delete it. It joins the list before it is launched, so a failed launch is cleaned up too.
    QProcess* start(const QStringList& args = {})
    {
        auto* p = new QProcess;
        programs.push_back(p);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("DISPLAY", QString::fromStdString(display.name()));
        env.insert("HOME", QString::fromStdString(home));
        env.insert("XDG_CONFIG_HOME", QString::fromStdString(home + "/.config"));
        env.insert("XDG_RUNTIME_DIR", QString::fromStdString(home + "/run"));
        env.insert("QT_QPA_PLATFORM", "xcb");
        // These two belong together: the library path makes the loader find the fake hidapi ahead
        // of the system's, and the variable names the socket on which that library reaches the
        // models.
        env.insert("HALVANE_HIDSIM", QString::fromStdString(hid->path()));
        env.insert("LD_LIBRARY_PATH", NUVRA_FAKE_HIDAPI_DIR);
        env.remove("LANGUAGE");
        p->setProcessEnvironment(env);
        p->start(QString::fromLatin1(NUVRA_BUILD_BIN "/nuvracalibrate"), args);
        EXPECT_TRUE(p->waitForStarted(5000));
        return p;
    }
    // The program's end, once the boards have seen every report it sent.
    int finish(QProcess* p, int timeoutMs = 20000)
    {
        const int status = qttest::finish(p, timeoutMs);
        // A program that never opened the fake hidapi has no link to wait for. Otherwise the link
        // must close before the tests count reports, or a last report could still be on its way.
        if (hid && hid->waitConnected(0)) {
            EXPECT_TRUE(hid->waitPeerGone()) << "the fake hidapi's link stayed open";
        }
        return status;
    }
    std::string log(QProcess* p) { return logs.of(p); }
    // Waits until the program has logged text (count times in all).
    bool logged(QProcess* p, const std::string& text, int count = 1, int timeoutMs = 15000)
    {
        return logs.waitFor(p, text, count, timeoutMs);
    }
    // ASSERT leaves just this helper, not the calling test: a failed xdotool call marks the test
    // as failed, but the caller's next lines still run.
    void x(const std::string& command)
    {
        const std::string cmd = "DISPLAY=" + display.name() + " xdotool " + command + " >/dev/null 2>&1";
        ASSERT_EQ(std::system(cmd.c_str()), 0) << command;
    }
    void click(int px, int py, int button = 1)
    {
        // With --sync the pointer has arrived before the click is sent; without it the button
        // could go down at the previous position.
        x("mousemove --sync " + std::to_string(px) + " " + std::to_string(py));
        x("click " + std::to_string(button));
    }
    void key(const std::string& name)
    {
        // One chained xdotool call: wait for a visible window of the program, give it the focus,
        // then send the key. What is passed as name ends the command line, so it may also hold
        // options of the key command and several keys.
        x("search --sync --onlyvisible --classname nuvracalibrate windowfocus --sync key " + name);
    }
    void screenshot(const std::string& what)
    {
        // Pictures are taken only when CALIBRATE_SCREENSHOTS names a directory. A failed capture
        // is ignored and does not fail the test.
        if (const char* dir = getenv("CALIBRATE_SCREENSHOTS")) {
            // The name of a parameterised test holds a slash before its parameter, which would
            // point into a directory that does not exist; it becomes a dash.
            std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
            for (char& c : name)
                c = c == '/' ? '-' : c;
            const std::string shot = "DISPLAY=" + display.name() + " import -window root " +
                                     shellQuoted(std::string(dir) + "/" + name + "-" + what + ".png") +
                                     " >/dev/null 2>&1";
            std::system(shot.c_str());
        }
    }

    XvfbDisplay display;
    TempDir home_;
    std::string home;
    ServiceProcess service;
    bool serviceStarted = false;
    // Two separate links, the service's bus and the program's hidapi. Both are null until
    // startBoard, which finish and TearDown allow for, and each can be made to fail or lose its
    // board without the other noticing.
    std::unique_ptr<HidSimHarness> serviceBus, hid;
    std::vector<QProcess*> programs;
    qttest::ProgramLogs logs;
};

// ---- Touch layer -------------------------------------------------------------------------

using TouchFamily = touchlayer::Family;

// One model is attached to both links, so touches can come in through the service while the
// calibration reports the program writes over hidapi are recorded in the same object.
class TouchLayer : public HidCalibrateProgram, public ::testing::WithParamInterface<TouchFamily> {
protected:
    void SetUp() override
    {
        HidCalibrateProgram::SetUp();
        board = std::make_unique<TouchLayerBoardModel>("31", GetParam().vendor, GetParam().product, true);
        startBoard(board.get(), board->thirdPartyLine(), board.get());
    }
    void TearDown() override
    {
        // The harnesses hold a plain pointer to the board, so the base class has to drop them
        // before the model is destroyed.
        HidCalibrateProgram::TearDown();
        board.reset();
    }
    std::vector<Bytes> reports() { return board->calibrationReports(); }
    // Reports arrive some time after the log line that goes with them, so this waits for at least
    // n. Exact counts are checked after finish, when no more can come.
    bool waitReports(size_t n)
    {
        return waitUntil(10000, [&] { return board->calibrationReports().size() >= n; });
    }
    // The board-unit targets and the measured points of pixel positions.
    Point target(const double* f) const { return touchlayer::target(GetParam(), f); }
    Point measured(Point px) const { return touchlayer::measured(GetParam(), px); }
    // The reference fit is worked out in python, apart from the program's own arithmetic. m and t
    // are paired by index, so both must be filled in the order of the touches.
    void expectFit(const Bytes& data, const std::vector<Point>& m, const std::vector<Point>& t)
    {
        touchlayer::expectFit(REFERENCE_PYTHON, data, m, t);
    }

    std::unique_ptr<TouchLayerBoardModel> board;
};

TEST_P(TouchLayer, FiveMouseTouchesWriteTheFitIntoTheBoardAndClose)
{
    QProcess* p = start({"--points", "5"});
    ASSERT_TRUE(logged(p, "Paint touch target 0", 1, kStartMs)) << log(p);
    // The painted target does not prove that the start report has arrived, and reports()[0] on an
    // empty list would be undefined.
    ASSERT_TRUE(waitReports(1));
    EXPECT_EQ(reports()[0], kStart);
    screenshot("first-target");
    std::vector<std::pair<int, int>> m, t;
    for (int k = 0; k < 5; ++k) {
        const auto at = offTarget(kFive[k][0], kFive[k][1]);
        click(at.first, at.second);
        // The measured point comes from the pixel clicked, the wanted one from the target itself.
        // The fit has to map the first onto the second.
        m.push_back(measured(at));
        t.push_back(target(kFive[k]));
        // After the fifth touch there is no further target to wait for: the program writes the
        // data and closes.
        if (k < 4) {
            ASSERT_TRUE(logged(p, "Paint touch target " + std::to_string(k + 1))) << log(p);
        }
    }
    EXPECT_EQ(finish(p), 0) << log(p);
    const std::vector<Bytes> r = reports();
    ASSERT_EQ(r.size(), 3u) << "start, data, end";
    expectFit(r[1], m, t);
    EXPECT_EQ(r[2], kEnd);
    // No calibration file: the board holds its calibration itself.
    EXPECT_EQ(commandOutput("ls -A /etc/halvane/calibration 2>/dev/null"), "");
}

TEST_P(TouchLayer, SixteenTouchesThroughTheServiceAndTheMouseIgnoredAfterThem)
{
    QProcess* p = start({"--points", "16"});
    ASSERT_TRUE(logged(p, "Paint touch target 0", 1, kStartMs)) << log(p);
    std::vector<std::pair<int, int>> m, t;
    for (int k = 0; k < 16; ++k) {
        const auto at = offTarget(kSixteen[k][0], kSixteen[k][1]);
        // Pixels are scaled to the 0 to 32767 range of the board's touch packets and rounded to
        // the nearest unit.
        const uint16_t bx = uint16_t(std::lround(at.first * 32767.0 / kWidth));
        const uint16_t by = uint16_t(std::lround(at.second * 32767.0 / kHeight));
        ASSERT_TRUE(serviceBus->input("31", TouchLayerBoardModel::packetReport(TouchLayerBoardModel::touchPacket(true, bx, by))));
        // The release is sent only after the press has shown up in the log, so the two cannot be
        // taken together as one event.
        ASSERT_TRUE(logged(p, "Paint touch target " + std::to_string(k) + " pressed")) << log(p);
        ASSERT_TRUE(serviceBus->input("31", TouchLayerBoardModel::packetReport(TouchLayerBoardModel::touchPacket(false, bx, by))));
        // Recomputed from the packet's units and not taken from the pixel, because the way there
        // and back can lose one. With a width of 1920, pixel 200 becomes 3413 units, and 3413 goes
        // back to 199.99, cut to 199.
        m.push_back(measured({int(kWidth * bx / 32767.0), int(kHeight * by / 32767.0)}));
        t.push_back(target(kSixteen[k]));
        if (k == 15)
            break;
        ASSERT_TRUE(logged(p, "Paint touch target " + std::to_string(k + 1))) << log(p);
        // The stray click comes right after the first touch. If it counted, every later sample
        // would be paired with the wrong target and expectFit would fail.
        if (k == 0)
            click(1000, 700);   // well away from the last touch, yet it must not count
    }
    EXPECT_EQ(finish(p), 0) << log(p);
    // A second check on the stray click: sixteen touches must not give a seventeenth point.
    EXPECT_EQ(log(p).find("Touch point 17"), std::string::npos);
    const std::vector<Bytes> r = reports();
    ASSERT_EQ(r.size(), 3u);
    EXPECT_EQ(r[0], kStart);
    expectFit(r[1], m, t);
    EXPECT_EQ(r[2], kEnd);
}

TEST_P(TouchLayer, EscapeAtTheFirstTargetSendsOnlyTheEndReport)
{
    QProcess* p = start({"--points", "5"});
    ASSERT_TRUE(logged(p, "Paint touch target 0", 1, kStartMs)) << log(p);
    key("Escape");
    EXPECT_EQ(finish(p), 0) << log(p);
    // The start report went out before the first target, so the board still needs the end report;
    // there is no data report between them.
    EXPECT_EQ(reports(), (std::vector<Bytes>{kStart, kEnd}));
}

INSTANTIATE_TEST_SUITE_P(Families, TouchLayer, ::testing::ValuesIn(kFamilies),
                         [](const ::testing::TestParamInfo<TouchFamily>& i) { return std::string(i.param.name); });

// The rules of one family are those of all: the remaining cases on family 102.
class TouchLayer102 : public TouchLayer {
protected:
    // Body shared by two tests. It returns void because the ASSERT macros leave the function with
    // a plain return.
    void dataReportFails(int result);
};

// Two presses at once (as a held key repeats on a slow machine): one end report.
TEST_P(TouchLayer102, EscapePressedTwiceSendsTheEndReportOnce)
{
    QProcess* p = start({"--points", "5"});
    ASSERT_TRUE(logged(p, "Paint touch target 0", 1, kStartMs)) << log(p);
    // The options travel inside the key name. Without a delay the second press follows at once,
    // while the first may still be closing the program.
    key("--delay 0 Escape Escape");
    EXPECT_EQ(finish(p), 0) << log(p);
    EXPECT_EQ(reports(), (std::vector<Bytes>{kStart, kEnd}));
}

TEST_P(TouchLayer102, RepeatWithin25PixelsIsIgnoredBeyondItCounts)
{
    QProcess* p = start({"--points", "5"});
    ASSERT_TRUE(logged(p, "Paint touch target 0", 1, kStartMs)) << log(p);
    click(288, 162);
    // The logged values fit a scale of 4096 over the screen, cut to whole numbers: 288 / 1920 and
    // 162 / 1080 are both 0.15, which gives 614.4.
    ASSERT_TRUE(logged(p, "Touch point 1: 614, 614")) << log(p);
    click(313, 187);   // 25 pixels in both directions: the same touch again
    click(288, 162);   // back on the first spot, also within 25 of it
    click(314, 162);   // 26 pixels away in x: counts
    ASSERT_TRUE(logged(p, "Touch point 2:")) << log(p);
    // Shows which click became point 2. From x = 314 comes 669.9, cut to 669; had the click at
    // 313, 187 counted, the line would read 667, 709.
    EXPECT_NE(log(p).find("Touch point 2: 669, 614"), std::string::npos) << log(p);
    // The distance is taken from the last touch that counted, now 314, 162. The x is unchanged and
    // y differs by 26, so one direction beyond the limit is enough.
    click(314, 188);   // 26 away in y only: counts too
    ASSERT_TRUE(logged(p, "Touch point 3: 669, 713")) << log(p);
    key("Escape");
    EXPECT_EQ(finish(p), 0) << log(p);
    EXPECT_EQ(reports(), (std::vector<Bytes>{kStart, kEnd}));
}

TEST_P(TouchLayer102, TouchesOnOneLineEndOnTheFailurePageAndTheBoardKeepsItsCalibration)
{
    QProcess* p = start({"--points", "5"});
    ASSERT_TRUE(logged(p, "Paint touch target 0", 1, kStartMs)) << log(p);
    for (int k = 0; k < 5; ++k) {
        // The touches run from x = 200 to 1400, all at y = 540. They are far enough apart to
        // count, but without any spread in y no fit can tell how y scales.
        click(200 + 300 * k, 540);
        ASSERT_TRUE(logged(p, "Touch point " + std::to_string(k + 1))) << log(p);
    }
    ASSERT_TRUE(logged(p, "Touch calibration refused")) << log(p);
    ASSERT_TRUE(logged(p, "Paint touch failure page")) << log(p);
    screenshot("failure-page");
    // While the failure page is up the board has had the start report and nothing else; the end
    // report follows when the page is left.
    EXPECT_EQ(reports(), std::vector<Bytes>{kStart}) << "no data report";
    click(960, 300);   // touch to continue
    EXPECT_EQ(finish(p), 0) << log(p);
    EXPECT_EQ(reports(), (std::vector<Bytes>{kStart, kEnd}));
}

// A data report that the board does not take whole ends on the failure page.
// -1: the write fails and nothing reaches the board; n: a short write of n bytes.
void TouchLayer102::dataReportFails(int result)
{
    QProcess* p = start({"--points", "5"});
    ASSERT_TRUE(logged(p, "Paint touch target 0", 1, kStartMs)) << log(p);
    for (int k = 0; k < 5; ++k) {
        const auto at = offTarget(kFive[k][0], kFive[k][1]);
        if (k == 4) {
            // Armed after the fourth touch, because the data report that the fifth one sets off is
            // the next write to the board. The sync comes before the click so that the failure is
            // in place by then.
            ASSERT_TRUE(hid->failNextWrite("31", result));
            ASSERT_TRUE(hid->sync());
        }
        click(at.first, at.second);
        ASSERT_TRUE(logged(p, "Touch point " + std::to_string(k + 1))) << log(p);
    }
    ASSERT_TRUE(logged(p, "Touch calibration could not be written")) << log(p);
    key("Escape");
    EXPECT_EQ(finish(p), 0) << log(p);
    const std::vector<Bytes> r = reports();
    // With -1 the board sees just start and end. With 5 it also records the first five bytes of
    // the data report between them. The end report arrives in both cases.
    ASSERT_EQ(r.size(), result > 0 ? 3u : 2u);
    EXPECT_EQ(r.front(), kStart);
    if (result > 0) {
        EXPECT_EQ(r[1].size(), size_t(result));
    }
    EXPECT_EQ(r.back(), kEnd);
}

TEST_P(TouchLayer102, AFailedDataReportEndsOnTheFailurePage) { dataReportFails(-1); }
TEST_P(TouchLayer102, AShortDataReportEndsOnTheFailurePage) { dataReportFails(5); }

TEST_P(TouchLayer102, NoCalibrationInterfaceShowsTheFailurePageAtOnce)
{
    // Only the hidapi side loses the board. The service still has it on its bus, so the program
    // knows of a board but cannot open its calibration interface.
    hid->detach(board.get());   // before the program connects: never announced
    QProcess* p = start({"--points", "5"});
    ASSERT_TRUE(logged(p, "Paint touch failure page", 1, kStartMs)) << log(p);
    EXPECT_EQ(log(p).find("Paint touch target"), std::string::npos) << log(p);
    screenshot("no-interface");
    key("Escape");
    EXPECT_EQ(finish(p), 0) << log(p);
    // Not even an end report is expected, since no start report was sent.
    EXPECT_TRUE(reports().empty());
}

// kFamilies[1] is family 102. A TEST_P belongs to the suite it names, so the tests of TouchLayer
// are not run again through this derived class.
INSTANTIATE_TEST_SUITE_P(Family102, TouchLayer102, ::testing::Values(kFamilies[1]),
                         [](const ::testing::TestParamInfo<TouchFamily>& i) { return std::string(i.param.name); });

} // namespace

namespace {

// ---- Sennic controller -----------------------------------------------------------------------

// The nine targets on 1920 x 1080 (4 % in), in the order they are visited.
const int kSennicTargets[9][2] = {{76, 43},  {959, 43},  {1843, 43},  {1843, 539}, {959, 539},
                                  {76, 539}, {76, 1036}, {959, 1036}, {1843, 1036}};

// One record as the Part lays it out, byte by byte, checksum included.
Bytes record(uint8_t code, uint16_t area, uint16_t length, const Bytes& data = {})
{
    // The record is always 63 bytes with unused ones zero, and 16-bit values go low byte first.
    // Data starts at byte 10, so it must not exceed 53 bytes.
    Bytes r(63, 0);
    r[0] = code;
    r[1] = 0x01;
    r[4] = uint8_t(area);
    r[5] = uint8_t(area >> 8);
    r[8] = uint8_t(length);
    r[9] = uint8_t(length >> 8);
    std::copy(data.begin(), data.end(), r.begin() + 10);
    // The checksum is the sum of bytes 4 to 62, kept to eight bits; the code and byte 1 are left
    // out. For record(0x40, 10, 4) it is 10 + 4 = 14.
    uint8_t sum = 0;
    for (int i = 4; i < 63; ++i)
        sum = uint8_t(sum + r[i]);
    r[3] = sum;
    return r;
}
// Puts the six-byte head in front of the nine points. Each point takes four bytes, two for x and
// two for y, so nine is expected to hold 36 bytes.
Bytes calibrationArea(const Bytes& nine)
{
    Bytes a(6 + nine.size(), 0);
    a[3] = 0x99;
    a[4] = a[5] = 0xFC;
    std::copy(nine.begin(), nine.end(), a.begin() + 6);
    return a;
}
Bytes writeRecord(uint16_t area, const Bytes& nine) { return record(0x32, area, 40, calibrationArea(nine)); }

// The Part's fix-up and encoding, transcribed to python.
Bytes pythonCalibration(const std::vector<std::pair<int, int>>& samples, int generation)
{
    // The samples must come in the order in which the targets were visited. The result is the 36
    // bytes of the nine points in row order, low byte first.
    std::ostringstream s;
    s << "import math\ns=[";
    for (auto& p : samples)
        s << "[" << p.first << "," << p.second << "],";
    // The middle row is visited from right to left, so samples 3 and 5 change places to give row
    // order. The factor 1/0.92 undoes the 4 % inset by stretching around the mean: with mean
    // 32767, a sample of 2621 lands at 0. Generation 3 then maps 0 to 65535 onto about -10922 to
    // 10922 and stores the low 16 bits, so 0 becomes -10922, or 0xD556.
    s << "]\ngen=" << generation
      << "\ns[3],s[5]=s[5],s[3]\n"
         "mx=sum(p[0] for p in s)/9.0\nmy=sum(p[1] for p in s)/9.0\nf=1/0.92\n"
         "def fix(v,m): return min(max(math.trunc(v*f+m*(1-f)),-65535),131071)\n"
         "def enc(v): return (math.trunc(v/65535.0*21845.0-10922.5) if gen==3 else v)&0xffff\n"
         "out=[]\n"
         "for x,y in s:\n"
         "  for v in (enc(fix(x,mx)),enc(fix(y,my))): out+=[v&0xff,v>>8]\n"
         "print(*out)\n";
    Bytes bytes;
    // The script prints each byte as a decimal number, which a double holds exactly, so the cast
    // loses nothing.
    for (double v : python(s.str()))
        bytes.push_back(uint8_t(v));
    return bytes;
}

// Gives a received report the type that record() returns, so that whole command lists can be
// compared with ==.
Bytes bytesOf(const SennicCommandReport& r) { return Bytes(r.bytes.begin(), r.bytes.end()); }

// One firmware version and what must follow from it: how the points are encoded and which area
// holds them. The version is what the controller answers for area 10.
struct SennicGeneration {
    const char* name;
    Bytes version;
    int generation;
    uint16_t area;
};

// Unlike the touch layer, this needs two models: the service sees a touch board on its bus, while
// the program finds the Sennic controller through hidapi.
class SennicCalibration : public HidCalibrateProgram {
protected:
    void SetUp() override
    {
        HidCalibrateProgram::SetUp();
        face = std::make_unique<TouchLayerBoardModel>("31", 0x0D48, 0x000E, true);
        controller = std::make_unique<SennicControllerModel>("5", 0);
        // The 36 bytes run from 0x20 to 0x89 in steps of 3 and are all different, so a restore
        // that is shifted or incomplete cannot pass as the saved calibration.
        for (int k = 0; k < 36; ++k)
            saved.push_back(uint8_t(0x20 + 3 * k));
    }
    void TearDown() override
    {
        HidCalibrateProgram::TearDown();
        controller.reset();
        face.reset();
    }
    // Version and saved calibration are in the controller before any program runs. Faults are
    // injected by the tests afterwards, but still before the answer they are to spoil.
    void begin(const SennicGeneration& g, bool withController = true)
    {
        controller->setArea(10, g.version);
        controller->setArea(g.area, calibrationArea(saved));
        startBoard(face.get(), face->thirdPartyLine(), withController ? controller.get() : nullptr);
    }
    std::vector<Bytes> commands()
    {
        std::vector<Bytes> out;
        for (const SennicCommandReport& r : controller->commands())
            out.push_back(bytesOf(r));
        return out;
    }
    bool waitCommands(size_t n) { return waitUntil(10000, [&] { return controller->commands().size() >= n; }); }
    // Taps near each target; the samples they give.
    std::vector<std::pair<int, int>> tapTargets(QProcess* p, int from, int to)
    {
        // Handles targets from up to but not including to, so a test can stop before the ninth tap
        // and arm a fault. A failed wait is an EXPECT, since ASSERT cannot leave a function that
        // returns a value.
        std::vector<std::pair<int, int>> samples;
        for (int k = from; k < to; ++k) {
            // The offset changes with every target, so a mixed-up order shows in the result. For k
            // = 0 the tap is at 83, 38, and the sample is 2833, 2305 on the 0 to 65535 scale, cut
            // and not rounded.
            const int px = kSennicTargets[k][0] + 7 - 3 * k, py = kSennicTargets[k][1] - 5 + 2 * k;
            click(px, py);
            samples.push_back({int(px / 1920.0 * 65535.0), int(py / 1080.0 * 65535.0)});
            EXPECT_TRUE(logged(p, "Sennic sample " + std::to_string(k + 1) + ":")) << log(p);
        }
        return samples;
    }

    std::unique_ptr<TouchLayerBoardModel> face;   // the board as the service sees it
    std::unique_ptr<SennicControllerModel> controller;
    Bytes saved;
};

// The second entry is the highest version that still counts as generation 2, the third the lowest
// of generation 3. The pair pins the boundary between 6.1 and 6.2.
const SennicGeneration kGenerations[] = {
    {"generation2", {6, 1, 0, 0}, 2, 23},
    {"generation2late", {6, 1, 0xFF, 0xFF}, 2, 23},
    {"generation3", {6, 2, 0, 0}, 3, 24},
    {"generation3later", {7, 0, 0, 1}, 3, 24},
};

class SennicGenerations : public SennicCalibration, public ::testing::WithParamInterface<SennicGeneration> {};

TEST_P(SennicGenerations, NineTouchesWriteTheComputedCalibration)
{
    const SennicGeneration& g = GetParam();
    begin(g);
    QProcess* p = start();
    ASSERT_TRUE(logged(p, "Paint Sennic target 0", 1, kStartMs)) << log(p);
    // Before any touch the program asks for the version, reads the saved calibration and writes a
    // neutral one, so that the samples are not already corrected.
    ASSERT_TRUE(waitCommands(3)) << log(p);
    if (g.generation == 3)
        screenshot("first-target");
    const auto samples = tapTargets(p, 0, 9);
    ASSERT_TRUE(logged(p, "Paint Sennic result 1")) << log(p);
    if (g.generation == 3)
        screenshot("success");
    click(960, 300);
    EXPECT_EQ(finish(p), 0) << log(p);

    // The neutral calibration differs as well: all bytes 0xFF for generation 3, all zero for
    // generation 2.
    const Bytes neutral(36, g.generation == 3 ? 0xFF : 0x00);
    const Bytes computed = pythonCalibration(samples, g.generation);
    ASSERT_EQ(computed.size(), 36u);
    const std::vector<Bytes> expected = {record(0x40, 10, 4), record(0x31, g.area, 0), writeRecord(g.area, neutral),
                                         writeRecord(g.area, computed)};
    // The whole exchange is compared, so an extra, missing or reordered command fails the test, as
    // does a wrong checksum in any of them.
    EXPECT_EQ(commands(), expected);
    EXPECT_EQ(controller->area(g.area), calibrationArea(computed));
    EXPECT_EQ(controller->refused(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Versions, SennicGenerations, ::testing::ValuesIn(kGenerations),
                         [](const ::testing::TestParamInfo<SennicGeneration>& i) { return std::string(i.param.name); });

const SennicGeneration& kGen3 = kGenerations[2];

TEST_F(SennicCalibration, EscapeAfterTheReadAnswerWritesTheSavedCalibrationBack)
{
    begin(kGen3);
    QProcess* p = start();
    ASSERT_TRUE(logged(p, "Paint Sennic target 0", 1, kStartMs)) << log(p);
    // The third command is the neutral write. From here on the controller no longer holds the
    // saved calibration, and leaving early has to put it back.
    ASSERT_TRUE(waitCommands(3));
    tapTargets(p, 0, 2);
    key("Escape");
    EXPECT_EQ(finish(p), 0) << log(p);
    const std::vector<Bytes> c = commands();
    ASSERT_EQ(c.size(), 4u);
    EXPECT_EQ(c[3], writeRecord(24, saved));
    EXPECT_EQ(controller->area(24), calibrationArea(saved));
}

TEST_F(SennicCalibration, EscapeBeforeTheReadAnswerClosesAtOnce)
{
    begin(kGen3);
    // Injected before the program starts, so the first question already gets no answer. The first
    // target is painted all the same.
    controller->injectFault(SennicControllerModel::Fault::Silence);   // the version goes unanswered
    QProcess* p = start();
    ASSERT_TRUE(logged(p, "Paint Sennic target 0", 1, kStartMs)) << log(p);
    ASSERT_TRUE(waitCommands(1));
    key("Escape");
    EXPECT_EQ(finish(p), 0) << log(p);
    // Nothing has been overwritten yet, so nothing is written back: the version question stays the
    // only command.
    EXPECT_EQ(commands(), std::vector<Bytes>{record(0x40, 10, 4)});
    EXPECT_EQ(controller->area(24), calibrationArea(saved));
}

// An answer the program cannot use: the failure page, the calibration left alone.
struct BadAnswer {
    const char* name;
    Bytes version;
    bool badChecksum, shortReply;
};

class SennicBadAnswer : public SennicCalibration, public ::testing::WithParamInterface<BadAnswer> {};

TEST_P(SennicBadAnswer, ShowsTheFailurePageAndAsksNothingMore)
{
    const BadAnswer& c = GetParam();
    begin(kGen3);
    // Replaces the good version that begin stored; the program has not started, so this is the one
    // it reads.
    controller->setArea(10, c.version);
    if (c.badChecksum)
        controller->injectFault(SennicControllerModel::Fault::BadChecksum);
    if (c.shortReply)
        controller->injectFault(SennicControllerModel::Fault::ShortReply);
    QProcess* p = start();
    ASSERT_TRUE(logged(p, "Paint Sennic result 2", 1, kStartMs)) << log(p);
    if (c.badChecksum)
        screenshot("failure");
    click(960, 300);
    EXPECT_EQ(finish(p), 0) << log(p);
    EXPECT_EQ(commands(), std::vector<Bytes>{record(0x40, 10, 4)}) << "only the version was asked";
    EXPECT_EQ(controller->area(24), calibrationArea(saved));
}

// The first entry has a version that is accepted elsewhere, so its checksum alone is at fault. The
// other two arrive intact but name versions the program does not take.
const BadAnswer kBadAnswers[] = {
    {"wrongChecksum", {6, 2, 0, 0}, true, false},
    {"version6_0_9_9", {6, 0, 9, 9}, false, false},
    {"firstByte0x80", {0x80, 2, 0, 0}, false, false},
};
INSTANTIATE_TEST_SUITE_P(Answers, SennicBadAnswer, ::testing::ValuesIn(kBadAnswers),
                         [](const ::testing::TestParamInfo<BadAnswer>& i) { return std::string(i.param.name); });

// A read answer that ends before the nine points is refused, never read past its
// end; the saved calibration (from the first answer) goes back on the press.
TEST_F(SennicCalibration, AReadAnswerCutShortIsAFailure)
{
    begin(kGen3);
    QProcess* p = start();
    ASSERT_TRUE(logged(p, "Paint Sennic target 0", 1, kStartMs)) << log(p);
    ASSERT_TRUE(waitCommands(3));
    // The points are 0x44 throughout, unlike the saved ones, so a program that took this second
    // answer as the saved calibration would write back the wrong bytes.
    Bytes cut = SennicControllerModel::reply(0x31, calibrationArea(Bytes(36, 0x44)));
    cut.resize(40);
    // The checksum of a reply is in byte 4 and covers the bytes after it. It is made anew for the
    // 40 bytes left, so the answer is refused for its length and not for its sum.
    cut[4] = 0;
    for (size_t i = 5; i < cut.size(); ++i)
        cut[4] = uint8_t(cut[4] + cut[i]);
    ASSERT_TRUE(hid->input("5", cut));
    ASSERT_TRUE(logged(p, "Paint Sennic result 2")) << log(p);
    click(960, 300);
    EXPECT_EQ(finish(p), 0) << log(p);
    const std::vector<Bytes> c = commands();
    ASSERT_EQ(c.size(), 4u);
    EXPECT_EQ(c[3], writeRecord(24, saved));
    EXPECT_EQ(controller->area(24), calibrationArea(saved));
}

TEST_F(SennicCalibration, NoControllerShowsTheFailurePageAfterTheOpenAttempts)
{
    // The controller model exists but is not attached to the hidapi link, so the program finds
    // nothing to open.
    begin(kGen3, false);
    QProcess* p = start();
    ASSERT_TRUE(logged(p, "No Sennic controller found", 1, kStartMs)) << log(p);
    ASSERT_TRUE(logged(p, "Paint Sennic result 2")) << log(p);
    key("Escape");
    EXPECT_EQ(finish(p), 0) << log(p);
}

TEST_F(SennicCalibration, AFailedWriteRestoresThroughANewConnection)
{
    begin(kGen3);
    QProcess* p = start();
    ASSERT_TRUE(logged(p, "Paint Sennic target 0", 1, kStartMs)) << log(p);
    ASSERT_TRUE(waitCommands(3));
    tapTargets(p, 0, 8);
    // The ninth tap sets off the write of the computed calibration, so the failure is armed after
    // the eighth. With -1 nothing reaches the controller, and the fourth command it records is the
    // restore.
    ASSERT_TRUE(hid->failNextWrite("5", -1));
    ASSERT_TRUE(hid->sync());
    tapTargets(p, 8, 9);
    ASSERT_TRUE(logged(p, "Sennic command could not be written")) << log(p);
    ASSERT_TRUE(logged(p, "Paint Sennic result 2")) << log(p);
    click(960, 300);   // the saved calibration goes back before the dialog closes
    EXPECT_EQ(finish(p), 0) << log(p);
    const std::vector<Bytes> c = commands();
    ASSERT_EQ(c.size(), 4u);
    EXPECT_EQ(c[3], writeRecord(24, saved));
    EXPECT_EQ(controller->area(24), calibrationArea(saved));
}

TEST_F(SennicCalibration, ARestoreThatCannotBeSentIsToldOnTheFailurePage)
{
    begin(kGen3);
    QProcess* p = start();
    ASSERT_TRUE(logged(p, "Paint Sennic target 0", 1, kStartMs)) << log(p);
    ASSERT_TRUE(waitCommands(3));
    tapTargets(p, 0, 8);
    ASSERT_TRUE(hid->failNextWrite("5", 10));   // a short write
    ASSERT_TRUE(hid->sync());
    tapTargets(p, 8, 9);
    ASSERT_TRUE(logged(p, "Paint Sennic result 2")) << log(p);
    // Detached only once the failure page is up, so that the restore fails and not the steps
    // before it. The first click tries the restore and repaints the page with the notice; the
    // second one closes it.
    hid->detach(controller.get());
    ASSERT_TRUE(hid->sync());
    click(960, 300);
    ASSERT_TRUE(logged(p, "Paint Sennic result 2 not restored")) << log(p);
    screenshot("not-restored");
    click(960, 300);
    EXPECT_EQ(finish(p), 0) << log(p);
}

TEST_F(SennicCalibration, TouchesAfterTheNinthLeaveTheCalibrationAlone)
{
    begin(kGen3);
    QProcess* p = start();
    ASSERT_TRUE(logged(p, "Paint Sennic target 0", 1, kStartMs)) << log(p);
    ASSERT_TRUE(waitCommands(3));
    // Injected after the first three commands were answered, so it strikes the final write.
    // Without an answer no result page comes, and the program is still waiting when the extra
    // touches arrive.
    controller->injectFault(SennicControllerModel::Fault::Silence);   // the final write goes unanswered
    const auto samples = tapTargets(p, 0, 9);
    ASSERT_TRUE(waitCommands(4));
    click(300, 800);
    click(1500, 200);
    key("Escape");   // still phase 1: the saved calibration goes back
    EXPECT_EQ(finish(p), 0) << log(p);
    EXPECT_EQ(log(p).find("Sennic sample 10"), std::string::npos);
    const std::vector<Bytes> c = commands();
    ASSERT_EQ(c.size(), 5u);
    EXPECT_EQ(c[3], writeRecord(24, pythonCalibration(samples, 3)));
    // The computed calibration had already reached the controller, so leaving now has to overwrite
    // it with the saved one.
    EXPECT_EQ(c[4], writeRecord(24, saved));
    EXPECT_EQ(controller->area(24), calibrationArea(saved));
}

} // namespace

namespace {

// ---- Optical board ----------------------------------------------------------------------------

class CorvelCalibration : public HidCalibrateProgram {
protected:
    void SetUp() override
    {
        HidCalibrateProgram::SetUp();
        board = std::make_unique<CorvelBoardModel>("33");
        startBoard(board.get(), board->thirdPartyLine(), board.get());
    }
    void TearDown() override
    {
        HidCalibrateProgram::TearDown();
        board.reset();
    }
    std::vector<Bytes> frames() const { return board->calibrationFrames(); }
    std::unique_ptr<CorvelBoardModel> board;
};

TEST_F(CorvelCalibration, TheAutomaticCalibrationRunsToTheBoardsSuccess)
{
    // 0x06 is the number the start frame carries in its fifth byte. The board goes through steps 0
    // to 3, each of which the program acknowledges, and -1 stands for an end without an error
    // code.
    board->setScript(0x06, {{0, 1, 2, 3}, -1});
    QProcess* p = start();
    ASSERT_TRUE(logged(p, "[CorvelCalibrationHost] starting CorvelUserAutoCalibration", 1, kStartMs)) << log(p);
    // Three frames are the start and two acknowledgements, so the picture is taken while the
    // calibration is under way.
    ASSERT_TRUE(waitUntil(10000, [&] { return frames().size() >= 3; }));
    screenshot("stripes");
    EXPECT_EQ(finish(p), 0) << log(p);
    EXPECT_NE(log(p).find("Calibration State Message: Success with residual error 1.2"), std::string::npos);
    const std::vector<Bytes> f = frames();
    ASSERT_EQ(f.size(), 6u) << "start, four acknowledgements, stop";
    // Only the leading bytes of each frame are compared; whatever follows them is not checked
    // here.
    EXPECT_EQ(Bytes(f[0].begin(), f[0].begin() + 6), (Bytes{2, 0x13, 0, 1, 6, 100}));
    for (int k = 0; k < 4; ++k)
        EXPECT_EQ(Bytes(f[1 + k].begin(), f[1 + k].begin() + 5), (Bytes{2, 2, 0, 7, uint8_t(k)}));
    EXPECT_EQ(Bytes(f[5].begin(), f[5].begin() + 4), (Bytes{2, 1, 0, 2}));
    // The board keeps its calibration: no file for the service.
    EXPECT_EQ(commandOutput("ls -A /etc/halvane/calibration 2>/dev/null"), "");
}

TEST_F(CorvelCalibration, ABoardFailureStaysOnItsPageUntilEscape)
{
    // Two steps, then error code 4, which the program has to show as 04.
    board->setScript(0x06, {{0, 1}, 4});
    QProcess* p = start();
    ASSERT_TRUE(logged(p, "Calibration State Message: Calibration Failed. Error code 04:", 1, kStartMs)) << log(p);
    // The page is drawn once the screen's read thread has stopped (up to one 2 s read).
    usleep(3000000);
    screenshot("failure-page");
    EXPECT_EQ(p->state(), QProcess::Running) << "the page waits for the user";
    key("Escape");
    EXPECT_EQ(finish(p), 0) << log(p);
    const std::vector<Bytes> f = frames();
    // Start, two acknowledgements and stop make at least four frames. The stop frame must come
    // last even after a failure.
    ASSERT_GE(f.size(), 4u);
    EXPECT_EQ(Bytes(f.back().begin(), f.back().begin() + 4), (Bytes{2, 1, 0, 2}));
}

} // namespace
