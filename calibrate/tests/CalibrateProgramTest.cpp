// The real nuvracalibrate under Xvfb against the real service on the
// simulated bus, with boards and hubs played by the test; each test in its
// own mount and IPC namespace with a private HOME.
// Before any Qt header: the library header has a member named slots.
#include "NuvraWrapper.h"

#include "BoardPlayer.h"
#include "PtyBoard.h"
#include "SanitizerPreload.h"
#include "SimHarness.h"
#include "TestPeers.h"
#include "XephyrScreens.h"
#include "XvfbDisplay.h"

#include <QElapsedTimer>
#include <QImage>
#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstring>
#include <thread>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <grp.h>
#include <map>

using boardclient::BoardPlayer;
using boardclient::hex;
using boardclient::Rule;

namespace {

std::string packet(const std::string& body)
{
    return std::string(1, char(body.size() + 1)) + body;
}

std::string versionReply(const std::string& version) { return packet("2Q1" + version); }

// A hub's reply to ":GR08\r" for a registered wireless board: serial
// 0x1234 / 0x56789abc, version byte 20, build byte 21.
std::string wirelessReply(uint8_t version, uint8_t build)
{
    std::string r(22, '\0');
    r[0] = 22;
    r[1] = char(0x90);
    const uint8_t serial[6] = {0x56, 0x78, 0x9a, 0xbc, 0x12, 0x34};
    for (int i = 0; i < 6; ++i)
        r[2 + i] = char(serial[i]);
    r[8] = 8;
    r[20] = char(version);
    r[21] = char(build);
    return r;
}

const std::string kHiReply = packet(std::string("w\x0a\x0b\x0c" "x0123", 9));

class CalibrateProgram : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (twoScreens()) {
            if (!programAvailable("Xephyr"))
                GTEST_SKIP() << "Xephyr is not installed";
            // Screen 0 of 1280 x 1024, screen 1 of 1920 x 1080 to its right.
            ASSERT_TRUE(screens.start({{1280, 1024}, {1920, 1080}}));
            xname = screens.name();
        } else {
            ASSERT_TRUE(display.start());
            xname = display.name();
        }
        // HID boards of the second touch-layer family (vendor 0d48, product 000b) and of the optical family (000c).
        std::ofstream("/etc/xdg/Halvane/thirdpartydevices.ini") << "d48|b|ff00|1|0|5|0|6|40|2|40\n"
                                                                << "d48|c|ff00|1|0|5|0|6|40|2|40\n";
        ASSERT_TRUE(service.start({}, {{"HVWLOG", "0"}, {"HALVANE_SIM", bus.path()}}));
        ASSERT_TRUE(bus.accept());
        ASSERT_TRUE(bus.waitFor("ready"));
        player.start();
        home = home_.path();
        mkdir((home + "/.config").c_str(), 0700);
        mkdir((home + "/.config/Halvane").c_str(), 0700);
        mkdir((home + "/run").c_str(), 0700);
    }
    void TearDown() override
    {
        for (QProcess* p : programs) {
            if (p->state() != QProcess::NotRunning) {
                p->kill();
                p->waitForFinished(3000);
            }
            delete p;
        }
        player.stop();
        service.kill(SIGTERM);
        EXPECT_EQ(service.wait(), 0);
        display.stop();
        screens.stop();
    }
    virtual bool twoScreens() const { return false; }

    // The service stops and starts again; the boards come back with addUsb.
    void restartService()
    {
        player.stop();
        service.kill(SIGTERM);
        ASSERT_EQ(service.wait(), 0);
        ASSERT_TRUE(service.start({}, {{"HVWLOG", "0"}, {"HALVANE_SIM", bus.path()}}));
        ASSERT_TRUE(bus.accept());
        ASSERT_TRUE(bus.waitFor("ready"));
        player.start();
    }
    // A pen point (hovering) at raw lands on the pixel, within tolerance,
    // in the bus's input lines from line from on.
    bool lands(std::pair<uint16_t, uint16_t> raw, int px, int py, int tolerance = 1, size_t from = 0)
    {
        for (int i = 0; i < 50; ++i) {
            // Sent again until it lands: a board that has just come back may not be identified yet.
            if (!player.send("in 1 1 " + hex(boardclient::penPacket(raw.first, raw.second, 0x04))))
                return false;
            usleep(100000);
            const std::vector<std::string> lines = player.lines();
            for (size_t k = from; k < lines.size(); ++k) {
                int x = 0, y = 0;
                if (std::sscanf(lines[k].c_str(), "input move %d %d", &x, &y) == 2 && std::abs(x - px) <= tolerance &&
                    std::abs(y - py) <= tolerance)
                    return true;
            }
        }
        return false;
    }

    std::string lastMove()
    {
        const std::vector<std::string> lines = player.lines();
        for (auto l = lines.rbegin(); l != lines.rend(); ++l)
            if (l->compare(0, 10, "input move") == 0)
                return *l;
        return "no pointer move";
    }

    // A USB board (or hub) at location that answers ":Q1\r" with version.
    void addUsb(int location, int port, const std::string& product, const std::string& version,
                std::vector<Rule> rules = {})
    {
        rules.insert(rules.begin(), Rule{":Q1\r", {versionReply(version)}});
        player.script(location, rules);
        ASSERT_TRUE(player.send("add usb " + std::to_string(location) + " d48 " + product));
        ASSERT_TRUE(waitUntil(5000, [&] { return boardclient::exists(boardclient::deviceFile(port)); }));
        ASSERT_TRUE(player.waitForReader(location));
    }
    void writeSetting(const std::string& line)
    {
        std::ofstream(home + "/.config/Halvane/Nuvramanager.ini", std::ios::app) << "[General]\n" << line << "\n";
    }

    // fakeDate: the date the program sees (through faketime), empty for today;
    // prefix: a program and its arguments that start it (setpriv).
    QProcess* start(const QStringList& args, const QString& fakeDate = QString(), const QStringList& prefix = {})
    {
        auto* p = new QProcess;
        programs.push_back(p);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("DISPLAY", QString::fromStdString(xname));
        env.insert("HOME", QString::fromStdString(home));
        env.insert("XDG_CONFIG_HOME", QString::fromStdString(home + "/.config"));
        env.insert("XDG_RUNTIME_DIR", QString::fromStdString(home + "/run"));
        env.insert("QT_QPA_PLATFORM", "xcb");
        env.remove("LANGUAGE");
        const QString program = QString::fromLatin1(NUVRA_BUILD_BIN "/nuvracalibrate");
        if (!prefix.isEmpty()) {
            p->setProcessEnvironment(env);
            p->start(prefix.first(), prefix.mid(1) + QStringList{program} + args);
        } else if (fakeDate.isEmpty()) {
            p->setProcessEnvironment(env);
            p->start(program, args);
        } else {
            // libfaketime as the faketime command loads it, but behind the
            // sanitizer's runtime where the program has one (it must come first).
            env.insert("FAKETIME", "@" + fakeDate + " 10:00:00");
            env.insert("DONT_FAKE_MONOTONIC", "1");
            env.insert("LD_PRELOAD", QString::fromStdString(
                                         preloadAfterSanitizer("/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1")));
            p->setProcessEnvironment(env);
            p->start(program, args);
        }
        EXPECT_TRUE(p->waitForStarted(5000));
        return p;
    }
    // Exit status as the parent sees it; -100 when it did not end in time.
    static int finish(QProcess* p, int timeoutMs = 20000)
    {
        if (p->state() != QProcess::NotRunning && !p->waitForFinished(timeoutMs))
            return -100;
        return p->exitStatus() == QProcess::NormalExit ? p->exitCode() : -101;
    }
    // Everything the program has logged so far.
    std::string log(QProcess* p)
    {
        std::string& text = logs[p];
        text += p->readAllStandardError().toStdString();
        return text;
    }

    // xdotool's window id of a visible window with exactly this title, waiting up to 10 s.
    std::string window(const std::string& title)
    {
        for (int i = 0; i < 100; ++i) {
            std::string id = commandOutput("DISPLAY=" + xname + " xdotool search --onlyvisible --name '^" +
                                           title + "$' 2>/dev/null | head -1");
            if (!id.empty())
                return id.substr(0, id.find('\n'));
            usleep(100000);
        }
        return {};
    }
    // CALIBRATE_SCREENSHOTS names a folder for pictures of the screens and boxes.
    void screenshot(const std::string& what)
    {
        if (const char* dir = getenv("CALIBRATE_SCREENSHOTS")) {
            std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
            std::replace(name.begin(), name.end(), '/', '-');   // a parameterised test's name
            const std::string shot = "DISPLAY=" + xname + " import -window root " +
                                     shellQuoted(std::string(dir) + "/" + name + "-" + what + ".png") +
                                     " >/dev/null 2>&1";
            std::system(shot.c_str());
        }
    }
    // The whole screen as the user sees it now.
    QImage grabScreen()
    {
        const std::string file = home + "/screen.png";
        commandOutput("DISPLAY=" + xname + " import -window root " + file + " 2>/dev/null");
        return QImage(QString::fromStdString(file)).convertToFormat(QImage::Format_RGB32);
    }
    // Pixels of exactly this colour in a region of an image.
    static int pixelsOf(const QImage& image, QRgb colour, const QRect& region)
    {
        int n = 0;
        const QRect r = region.intersected(image.rect());
        for (int y = r.top(); y <= r.bottom(); ++y)
            for (int x = r.left(); x <= r.right(); ++x)
                n += image.pixel(x, y) == colour;
        return n;
    }
    bool answer(const std::string& title, const std::string& key)
    {
        const std::string id = window(title);
        if (id.empty())
            return false;
        screenshot(title);
        // No window manager here: focus the window, then type into it.
        const std::string cmd = "DISPLAY=" + xname + " xdotool windowfocus --sync " + id + " key " + key +
                                " >/dev/null 2>&1";
        std::system(cmd.c_str());
        return true;
    }
    // The service's calibration mode commands, in order.
    std::string modes()
    {
        const std::string errors = service.errors();
        std::string seen;
        const std::string mark = "Set calibration Mode ";
        for (size_t at = errors.find(mark); at != std::string::npos; at = errors.find(mark, at + 1))
            seen += errors[at + mark.size()];
        return seen;
    }
    // The board is calibrating and the main calibration window has been painted.
    void waitCalibrating(QProcess* p)
    {
        for (int i = 0; i < 100 && log(p).find("Main: true") == std::string::npos && log(p).find("Paint corner") == std::string::npos; ++i)
            p->waitForReadyRead(200);
        ASSERT_TRUE(log(p).find("Main: true") != std::string::npos || log(p).find("Paint corner") != std::string::npos)
            << log(p);
        ASSERT_NE(modes().find("31"), std::string::npos) << modes();
    }
    // Whether the program's log holds text within timeoutMs (its output read as it comes).
    bool logShows(QProcess* p, const std::string& text, int timeoutMs)
    {
        QElapsedTimer t;
        t.start();
        while (log(p).find(text) == std::string::npos) {
            if (t.elapsed() >= timeoutMs)
                return false;
            p->waitForReadyRead(100);
        }
        return true;
    }
    // Taps at a pixel once the program's debounce has run out since the tap it
    // took last, and waits until it takes this one; sent starts at the tap.
    void tapTaken(QProcess* p, double px, double py, QElapsedTimer* sent = nullptr);
    // Until the debounce has run out since the tap the program took last.
    void awaitDebounce();
    // How many taps the program has taken (a "Clicking at" line each).
    size_t tapsTaken(QProcess* p);
    // Whether the program takes count taps in all within 15 s.
    bool waitTaken(QProcess* p, size_t count);
    bool pointerMovedTo(int x, int y, int timeoutMs)
    {
        return player.waitForLine("input move " + std::to_string(x) + " " + std::to_string(y), timeoutMs);
    }

    XvfbDisplay display;
    XephyrScreens screens;
    std::string xname;
    SimHarness bus;
    ServiceProcess service;
    BoardPlayer player{bus};
    TempDir home_;
    std::string home;
    std::vector<QProcess*> programs;
    std::map<QProcess*, std::string> logs;
    QElapsedTimer lastTaken;   // since the program logged the tap it took last
};

} // namespace

TEST_F(CalibrateProgram, NoDeviceShowsBoardNotFoundAndFails)
{
    QProcess* p = start({});
    ASSERT_TRUE(answer("Error", "Return")) << log(p);
    EXPECT_EQ(finish(p), 255);
    EXPECT_EQ(modes(), "");
    EXPECT_NE(log(p).find("Shown: Board not found !\n"), std::string::npos) << log(p);
    EXPECT_EQ(log(p).find("not running"), std::string::npos) << "the service runs";
}

// Without the service no board is found either: the box says which it is.
TEST_F(CalibrateProgram, BoardNotFoundTellsThatTheServiceIsNotRunning)
{
    addUsb(1, 6800, "2", "V2.10");
    player.stop();
    service.kill(SIGTERM);
    ASSERT_EQ(service.wait(), 0);
    QProcess* p = start({});
    ASSERT_TRUE(answer("Error", "Return")) << log(p);
    EXPECT_EQ(finish(p), 255);
    EXPECT_NE(log(p).find("Shown: Board not found !\nThe device service (nuvrahardwareservice) is not running: "
                          "start it, then calibrate again.\n"),
              std::string::npos)
        << log(p);
    // Running again for the end of the test.
    ASSERT_TRUE(service.start({}, {{"HVWLOG", "0"}, {"HALVANE_SIM", bus.path()}}));
    ASSERT_TRUE(bus.accept());
    ASSERT_TRUE(bus.waitFor("ready"));
    player.start();
}

TEST_F(CalibrateProgram, DeviceThatIsNeitherBoardNorHubShowsBoardNotFound)
{
    addUsb(1, 6800, "2", "V14.20", {{":SN\r", {packet(std::string("i\x12\x34\x56\x78\x9a\xbc\0", 8))}},
                                    {":QR\r", {packet("2123")}}});
    QProcess* p = start({});
    ASSERT_TRUE(answer("Error", "Return")) << log(p);
    EXPECT_EQ(finish(p), 0);
}

TEST_F(CalibrateProgram, OnlyHubsAskAboutSlates)
{
    addUsb(1, 6800, "2", "V4.02");
    addUsb(2, 6801, "2", "V4.02");
    QProcess* no = start({});
    ASSERT_TRUE(answer("Calibrate", "Escape")) << log(no);
    EXPECT_EQ(finish(no), 255);

    mkdir("/etc/halvane/calibration", 0775);
    QProcess* yes = start({});
    ASSERT_TRUE(answer("Calibrate", "alt+y")) << log(yes);
    EXPECT_EQ(finish(yes), 0);
    const std::string text = log(yes);
    // Every hub in turn: its slates mapped onto the screen, the binding kept until the last.
    size_t first = text.find("wnd rect 0 0 1919 1079");
    ASSERT_NE(first, std::string::npos) << text;
    EXPECT_NE(text.find("wnd rect 0 0 1919 1079", first + 1), std::string::npos) << text;
    const std::string m = modes();
    EXPECT_NE(m.find("100100"), std::string::npos) << "each hub through calibration mode and back: " << m;
    // Both hubs of this family report no serial number: one file, the slate record.
    const std::string record = readFile("/etc/halvane/calibration/calibrate-000000000000.data");
    ASSERT_EQ(record.size(), 336u) << text;
    int64_t v[42];
    std::memcpy(v, record.data(), sizeof v);
    for (int i = 0; i < 42; ++i) {
        const bool set = i == 25 || i == 26 || (i >= 30 && i <= 31) || (i >= 34 && i <= 35) || i == 38 || i == 39;
        EXPECT_EQ(v[i] != 0, set) << i;
    }
    EXPECT_EQ(v[25], 1920);
    EXPECT_EQ(v[26], 1080);
}

TEST_F(CalibrateProgram, SecondStartLeavesAtOnce)
{
    QProcess* first = start({});
    ASSERT_FALSE(window("Error").empty());
    QProcess* second = start({"--instance", "1234"});
    EXPECT_EQ(finish(second), 0);
    EXPECT_EQ(window("Error").empty(), false) << "the first copy still runs";
    EXPECT_NE(log(second).find("check if running"), std::string::npos);
    ASSERT_TRUE(answer("Error", "Return"));
    EXPECT_EQ(finish(first), 255);
}

// A pen board kept in calibration mode by the unsupported point count's warning.
TEST_F(CalibrateProgram, ModeSequenceAndBoardMessages)
{
    addUsb(1, 6800, "2", "V2.10");
    QProcess* p = start({"-points", "7"});
    ASSERT_FALSE(window("Error").empty()) << log(p);
    EXPECT_EQ(modes(), "31") << "selection mode, then calibrating";

    // Calibrating: the pen makes a calibration click, no pointer output.
    ASSERT_TRUE(player.send("in 1 1 " + hex(boardclient::penPacket(3000, 2200, 0x05))));
    ASSERT_TRUE(player.send("in 1 1 " + hex(boardclient::penPacket(3000, 2200, 0x04))));
    EXPECT_FALSE(pointerMovedTo(480, 270, 1500));
    EXPECT_FALSE(player.sawLineStarting("input "));
    // General messages from the board reach the program.
    ASSERT_TRUE(player.send("in 1 1 " + hex(packet("2SELS"))));
    ASSERT_TRUE(player.send("in 1 1 " + hex(packet("2QUIT"))));
    ASSERT_TRUE(player.send("in 1 1 " + hex(packet("2CALIB"))));

    ASSERT_TRUE(answer("Error", "Return"));
    EXPECT_EQ(finish(p), 0);
    const std::string text = log(p);
    EXPECT_NE(text.find("Shown: This board does not support the selected calibration type.\n"
                        "This board takes 5, 9, 16, 25 or 36 points.\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("Received cb general next"), std::string::npos) << text;
    EXPECT_NE(text.find("Received cb general select"), std::string::npos) << text;
    EXPECT_NE(text.find("Received cb general quit"), std::string::npos) << text;
    EXPECT_NE(text.find("1 Screens detected. Virt: false"), std::string::npos) << text;
    // "SELS" switched to calibrating again; the end returned to normal operation.
    const std::string m = modes();
    ASSERT_GE(m.size(), 4u) << m;
    EXPECT_EQ(m.substr(0, 3), "311");
    EXPECT_EQ(m.substr(m.size() - 2), "00");

    ASSERT_TRUE(player.send("in 1 1 " + hex(boardclient::penPacket(3000, 2200, 0x04))));
    EXPECT_TRUE(waitUntil(5000, [&] { return player.sawLineStarting("input move"); }))
        << "the pointer is the system's again";
}

TEST_F(CalibrateProgram, CommandLineForms)
{
    addUsb(1, 6800, "2", "V2.10");
    writeSetting("calibration%20points=7");
    struct Case {
        QStringList args;
        bool warning;   // the 7 points of the setting or the line
    } cases[] = {
        {{"-points", "7", "--instance", "99"}, true},
        {{"/points", "7"}, true},
        {{"--points", "5"}, false},
        {{"--Points", "5"}, true},   // names are case-sensitive: the setting is used
        {{"points", "5"}, true},     // no prefix: ignored
        {{"--points", "x"}, true},   // no number: not given
        {{"--points"}, true},        // last argument: not given
    };
    for (const Case& c : cases) {
        QProcess* p = start(c.args);
        if (c.warning) {
            ASSERT_TRUE(answer("Error", "Return")) << c.args.join(' ').toStdString() << log(p);
        } else {
            // The calibration screens run: the board's "QUIT" ends them once they are up.
            for (int i = 0; i < 20 && !p->waitForFinished(1000); ++i)
                ASSERT_TRUE(player.send("in 1 1 " + hex(packet("2QUIT"))));
        }
        EXPECT_EQ(finish(p), 0) << c.args.join(' ').toStdString();
        const std::string text = log(p);
        EXPECT_EQ(text.find("Received cb general quit") != std::string::npos, !c.warning)
            << c.args.join(' ').toStdString() << text;
    }
}

TEST_F(CalibrateProgram, TwoBoardsWithoutAnInstanceTheFirstIsTaken)
{
    addUsb(1, 6800, "2", "V2.10");
    addUsb(2, 6801, "2", "V2.10");
    // Without an instance the first board enumerated is taken without asking:
    // it is calibrating, the other still moves the pointer.
    QProcess* p = start({"--points", "7"});
    ASSERT_FALSE(window("Error").empty()) << log(p);
    // One pen-down on each: one is a calibration click, the other moves the pointer.
    const std::string pen = hex(boardclient::penPacket(3000, 2200, 0x05));
    ASSERT_TRUE(player.send("in 1 1 " + pen));
    ASSERT_TRUE(player.send("in 2 1 " + pen));
    EXPECT_TRUE(waitUntil(5000, [&] { return player.sawLineStarting("input move"); }));
    usleep(500000);
    ASSERT_TRUE(answer("Error", "Return"));
    EXPECT_EQ(finish(p), 0);
    const std::string text = log(p);
    const size_t click = text.find("Received cb general next");
    ASSERT_NE(click, std::string::npos) << text;
    EXPECT_EQ(text.find("Received cb general next", click + 1), std::string::npos) << text;
    EXPECT_EQ(log(p).find("Selected board"), std::string::npos);
}

TEST_F(CalibrateProgram, WirelessBoardBehindAHubIsCalibratedThroughTheHub)
{
    // A 2.4 GHz hub answers the query with a registered board and its "OK".
    addUsb(1, 6800, "2", "V5.10",
           {{":HI\r", {packet("2OK"), kHiReply}}, {":GR08\r", {wirelessReply(0x12, 0x34), packet("2OK")}}});
    QProcess* p = start({"--points", "7"});
    // Family 8 is a pen family: the unsupported count is refused after the modes.
    ASSERT_FALSE(window("Error").empty()) << log(p);
    EXPECT_EQ(modes(), "31") << "the hub's instance in selection mode";
    ASSERT_TRUE(answer("Error", "Return"));
    EXPECT_EQ(finish(p), 0);
    EXPECT_EQ(log(p).find("No slate calibration available"), std::string::npos) << "not the hub path";
    EXPECT_TRUE(player.waitForWrite(1, ":GR08\r"));
}

TEST_F(CalibrateProgram, ABoardAndAHubTheBoardIsTakenWithoutAsking)
{
    addUsb(1, 6800, "2", "V2.10");
    addUsb(2, 6801, "2", "V4.02");
    // Both are listed; without an instance the class-1 board is taken.
    QProcess* board = start({"--points", "7"});
    ASSERT_FALSE(window("Error").empty()) << log(board);
    ASSERT_TRUE(answer("Error", "Return"));
    EXPECT_EQ(finish(board), 0);
    EXPECT_EQ(log(board).find("No slate calibration available"), std::string::npos);
}

TEST_F(CalibrateProgram, KnownHidFamilyBoardRoutesItsInputToTheProgram)
{
    // Vendor 0d48, product 000b: a board of the second touch-layer family.
    const std::string descriptor = "0600ff0901a10185020901150026ff007508953f810285050902953fb10285060903953f9102c0";
    ASSERT_TRUE(player.send("add hid 31 d48 b ff00 1 " + descriptor));
    ASSERT_TRUE(waitUntil(5000, [] { return boardclient::exists("/tmp/nuvraboard/nuvraboard6800_hid"); }))
        << service.errors();
    usleep(150000);
    // The board answers every query with its version message (HID input report 2).
    std::string report(64, '\0');
    const std::string version = packet("21.2.3");
    report[0] = 2;
    report[1] = char(version.size());
    report.replace(2, version.size(), version);
    std::atomic<bool> answering{true};
    std::thread board([&] {
        while (answering) {
            player.send("in 31 0 " + hex(report));
            usleep(200000);
        }
    });
    QProcess* p = start({});
    // Without a calibration interface the touch-layer window opens on its failure page; Escape ends it.
    for (int i = 0; i < 600 && log(p).find("Paint touch failure page") == std::string::npos; ++i)
        p->waitForReadyRead(100);
    std::system(("DISPLAY=" + xname +
                 " xdotool search --sync --onlyvisible --classname nuvracalibrate windowfocus --sync key Escape"
                 " >/dev/null 2>&1").c_str());
    const int status = finish(p, 60000);
    answering = false;
    board.join();
    EXPECT_EQ(status, 0) << log(p);
    const std::string errors = service.errors();
    // The service numbers pens 1 and 2 from 0.
    const std::string toProgram = "Set pen destination: pen 0 sl 0 dest 1";
    const std::string toSystem = "Set pen destination: pen 0 sl 0 dest 0";
    const size_t routed = errors.find(toProgram);
    ASSERT_NE(routed, std::string::npos) << errors;
    EXPECT_NE(errors.find("Set pen destination: pen 1 sl 0 dest 1"), std::string::npos) << errors;
    EXPECT_NE(errors.find(toSystem, routed), std::string::npos) << "back to the system before the calibrator";
    EXPECT_NE(log(p).find("Paint touch failure page"), std::string::npos) << log(p);
    EXPECT_EQ(modes().substr(0, 1), "1") << "no selection mode for a routed board";
}

namespace {

// The test's board: raw = H(pixel) on a 1920 x 1080 screen, keystoned.
const double kBoardMap[3][3] = {{5.6, 0.3, 700}, {-0.2, 7.4, 600}, {0.00003, 0.00005, 1}};

std::pair<uint16_t, uint16_t> rawAt(double px, double py)
{
    const double w = kBoardMap[2][0] * px + kBoardMap[2][1] * py + kBoardMap[2][2];
    return {uint16_t(std::lround((kBoardMap[0][0] * px + kBoardMap[0][1] * py + kBoardMap[0][2]) / w)),
            uint16_t(std::lround((kBoardMap[1][0] * px + kBoardMap[1][1] * py + kBoardMap[1][2]) / w))};
}

} // namespace

// A tap: tip down, then up, at the raw point of a pixel.
void tap(BoardPlayer& player, int location, double px, double py)
{
    const auto raw = rawAt(px, py);
    player.send("in " + std::to_string(location) + " 1 " + hex(boardclient::penPacket(raw.first, raw.second, 0x05)));
    usleep(100000);
    player.send("in " + std::to_string(location) + " 1 " + hex(boardclient::penPacket(raw.first, raw.second, 0x04)));
}

void CalibrateProgram::awaitDebounce()
{
    // The program's debounce: 750 ms from its handling of a tap, which comes
    // before the line it logs for it.
    constexpr qint64 kDebounceMs = 750;
    while (lastTaken.isValid() && lastTaken.elapsed() <= kDebounceMs + 50)
        usleep(10000);
}

size_t CalibrateProgram::tapsTaken(QProcess* p)
{
    const std::string text = log(p);
    size_t n = 0;
    for (size_t at = text.find("Clicking at"); at != std::string::npos; at = text.find("Clicking at", at + 1))
        ++n;
    return n;
}

bool CalibrateProgram::waitTaken(QProcess* p, size_t count)
{
    QElapsedTimer waited;
    waited.start();
    while (tapsTaken(p) < count && waited.elapsed() < 15000)
        p->waitForReadyRead(50);
    lastTaken.start();
    return tapsTaken(p) >= count;
}

void CalibrateProgram::tapTaken(QProcess* p, double px, double py, QElapsedTimer* sent)
{
    awaitDebounce();
    const size_t before = tapsTaken(p);
    tap(player, 1, px, py);
    if (sent)
        sent->start();
    EXPECT_TRUE(waitTaken(p, before + 1)) << "the tap at " << px << "," << py << " is taken: " << log(p);
}

TEST_F(CalibrateProgram, FivePointCalibrationIsHandedOverAndSaved)
{
    mkdir("/etc/halvane/calibration", 0775);
    // A grid file of an earlier calibration: the whole-screen record must take its place.
    std::ofstream("/etc/halvane/calibration/calibratev2-000000000000.data") << "QUADS";
    addUsb(1, 6800, "2", "V2.10");
    QProcess* p = start({"--points", "5"});
    waitCalibrating(p);
    // Targets: the four corners 5 % in, then the middle of the left edge; taps beyond the debounce.
    const double targets[5][2] = {{96, 54}, {1824, 54}, {1824, 1026}, {96, 1026}, {96, 540}};
    for (const auto& t : targets) {
        tapTaken(p, t[0], t[1]);
        if (t[0] == 1824 && t[1] == 54)
            screenshot("second-target");
    }
    EXPECT_EQ(finish(p), 0);
    const std::string text = log(p);
    EXPECT_NE(text.find("Calibration done"), std::string::npos) << text;
    EXPECT_EQ(readFile("/etc/halvane/calibration/calibrate-000000000000.data").size(), 336u) << text;
    EXPECT_FALSE(boardclient::exists("/etc/halvane/calibration/calibratev2-000000000000.data"));
    struct stat st {};
    ASSERT_EQ(stat("/etc/halvane/calibration/calibrate-000000000000.data", &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0664u);
    EXPECT_NE(service.errors().find("Set calibration Data"), std::string::npos);

    // In force at once: pen points land on their pixels.
    for (const auto& pixel : std::vector<std::pair<int, int>>{{500, 300}, {1400, 900}, {96, 54}}) {
        const auto raw = rawAt(pixel.first, pixel.second);
        ASSERT_TRUE(player.send("in 1 1 " + hex(boardclient::penPacket(raw.first, raw.second, 0x04))));
        bool landed = false;
        for (int i = 0; i < 50 && !landed; ++i) {
            for (int dx = -1; dx <= 1 && !landed; ++dx)
                for (int dy = -1; dy <= 1 && !landed; ++dy)
                    landed = player.sawLineStarting("input move " + std::to_string(pixel.first + dx) + " " +
                                                    std::to_string(pixel.second + dy));
            usleep(100000);
        }
        EXPECT_TRUE(landed) << pixel.first << "," << pixel.second;
    }
}

TEST_F(CalibrateProgram, PenButtonQuitLeavesEverythingAsItWas)
{
    mkdir("/etc/halvane/calibration", 0775);
    addUsb(1, 6800, "2", "V2.10");
    QProcess* p = start({"--points", "5"});
    waitCalibrating(p);
    tap(player, 1, 96, 54);
    usleep(1300000);
    ASSERT_TRUE(player.send("in 1 1 " + hex(packet("2QUIT"))));
    EXPECT_EQ(finish(p), 0);
    EXPECT_FALSE(boardclient::exists("/etc/halvane/calibration/calibrate-000000000000.data"));
    EXPECT_EQ(service.errors().find("Set calibration Data"), std::string::npos);
    EXPECT_EQ(modes().substr(modes().size() - 2), "00");
}

// The five targets of a 5-point calibration, tapped a second apart as a user does.
void tapFivePoints(BoardPlayer& player)
{
    const double targets[5][2] = {{96, 54}, {1824, 54}, {1824, 1026}, {96, 1026}, {96, 540}};
    for (const auto& t : targets) {
        tap(player, 1, t[0], t[1]);
        usleep(1300000);
    }
}

// Nothing but the service has made /etc/halvane/calibration (a fresh system).
TEST_F(CalibrateProgram, TheFirstCalibrationOnAFreshSystemIsSaved)
{
    struct stat st {};
    ASSERT_EQ(stat("/etc/halvane/calibration", &st), 0) << "the service made the folder";
    const struct group* shared = getgrnam("halvane");
    EXPECT_EQ(st.st_gid, shared ? shared->gr_gid : 0u);
    EXPECT_EQ(st.st_mode & 07777, 02775u);
    addUsb(1, 6800, "2", "V2.10");
    QProcess* p = start({"--points", "5"});
    waitCalibrating(p);
    tapFivePoints(player);
    EXPECT_EQ(finish(p), 0);
    EXPECT_EQ(readFile("/etc/halvane/calibration/calibrate-000000000000.data").size(), 336u) << log(p);
    EXPECT_EQ(log(p).find("Save failed"), std::string::npos) << log(p);
}

struct SaveFailure {
    const char* name;
    bool missing;          // else the folder is there but this user may not write in it
    const char* message;   // what the user is told, in part
};

const SaveFailure kSaveFailures[] = {
    {"missingFolder", true,
     "the folder /etc/halvane/calibration does not exist. The device service makes it when it starts: restart the "
     "device service, or ask an administrator to run the set-up."},
    {"folderNotWritable", false,
     "you may not write in the folder /etc/halvane/calibration. Only the members of its group \"halvane\" may: "
     "ask an administrator to add you to that group, or to run the set-up"},
};

void PrintTo(const SaveFailure& f, std::ostream* os) { *os << f.name; }

class CalibrationNotSaved : public CalibrateProgram, public ::testing::WithParamInterface<SaveFailure> {};

TEST_P(CalibrationNotSaved, TheMessageNamesTheFolderAndWhatToDo)
{
    const SaveFailure& failure = GetParam();
    QStringList prefix;
    if (failure.missing) {
        ASSERT_EQ(rmdir("/etc/halvane/calibration"), 0);
    } else {
        // Root writes anywhere: the program runs without the capabilities that let it.
        ASSERT_EQ(chmod("/etc/halvane/calibration", 0555), 0);
        prefix = QStringList{"setpriv", "--bounding-set=-dac_override,-dac_read_search",
                             "--inh-caps=-dac_override,-dac_read_search"};
    }
    addUsb(1, 6800, "2", "V2.10");
    QProcess* p = start({"--points", "5"}, QString(), prefix);
    waitCalibrating(p);
    tapFivePoints(player);
    ASSERT_TRUE(answer("Error", "Return")) << log(p);
    EXPECT_EQ(finish(p), 0);
    const std::string text = log(p);
    EXPECT_NE(text.find(std::string("Save failed: The calibration could not be saved: ") + failure.message),
              std::string::npos) << text;
    EXPECT_NE(text.find("It is in use until the device service restarts."), std::string::npos) << text;
    EXPECT_FALSE(boardclient::exists("/etc/halvane/calibration/calibrate-000000000000.data"));
}

INSTANTIATE_TEST_SUITE_P(Folders, CalibrationNotSaved, ::testing::ValuesIn(kSaveFailures),
                         [](const ::testing::TestParamInfo<SaveFailure>& info) { return std::string(info.param.name); });

// A calibration program that ends by a signal, caught or not, leaves no board
// in calibration mode: the pen moves the pointer again.
class CalibrateKilled : public CalibrateProgram, public ::testing::WithParamInterface<int> {};

TEST_P(CalibrateKilled, ThePenMovesThePointerAgain)
{
    const int sig = GetParam();
    const bool caught = sig == SIGTERM || sig == SIGINT || sig == SIGHUP;
    const struct rlimit noCore = {0, 0};
    setrlimit(RLIMIT_CORE, &noCore);   // the crashes leave no core file behind
    addUsb(1, 6800, "2", "V2.10");
    // Under ASan the program's crash signals stay its own, as elsewhere: the
    // sanitizer would catch them and exit with a report of a crash sent here.
    const QByteArray options = qgetenv("ASAN_OPTIONS");
    qputenv("ASAN_OPTIONS", options + ":handle_segv=0:handle_abort=0");
    QProcess* p = start({"--points", "5"});
    qputenv("ASAN_OPTIONS", options);
    waitCalibrating(p);
    ASSERT_EQ(::kill(pid_t(p->processId()), sig), 0);
    EXPECT_EQ(finish(p), -101) << "the signal ends the program: " << log(p);

    // The program leaves the mode itself on the signals it catches; otherwise
    // the mode ends with its connection.
    const std::string ended = "Calibration mode 1 ended with client";
    ASSERT_TRUE(waitUntil(10000, [&] {
        return caught ? modes().size() > 2 : service.errors().find(ended) != std::string::npos;
    })) << modes() << "\n" << service.errors();
    if (caught) {
        EXPECT_EQ(modes(), "310") << log(p);
        EXPECT_NE(log(p).find("Signal " + std::to_string(sig) + ": ending"), std::string::npos) << log(p);
        EXPECT_EQ(service.errors().find(ended), std::string::npos);
    } else {
        EXPECT_EQ(modes(), "31");
    }

    const size_t from = player.lines().size();
    ASSERT_TRUE(player.send("in 1 1 " + hex(boardclient::penPacket(3000, 2200, 0x04))));
    EXPECT_TRUE(waitUntil(5000, [&] {
        const std::vector<std::string> lines = player.lines();
        for (size_t k = from; k < lines.size(); ++k)
            if (lines[k].compare(0, 10, "input move") == 0)
                return true;
        return false;
    })) << "the pointer is the system's again";
}

INSTANTIATE_TEST_SUITE_P(Signals, CalibrateKilled,
                         ::testing::Values(SIGTERM, SIGINT, SIGHUP, SIGKILL, SIGSEGV, SIGABRT),
                         [](const ::testing::TestParamInfo<int>& info) { return std::string(sigabbrev_np(info.param)); });

TEST_F(CalibrateProgram, NinePointGridIsHandedOverAndSaved)
{
    mkdir("/etc/halvane/calibration", 0775);
    std::ofstream("/etc/halvane/calibration/calibrate-000000000000.data") << "earlier";
    addUsb(1, 6800, "2", "V2.10");
    QProcess* p = start({"--points", "9"});
    waitCalibrating(p);
    // Grid points at 30, 960, 1890 across and 30, 540, 1050 down, taken in serpentine order.
    const int order[9] = {0, 1, 2, 5, 4, 3, 6, 7, 8};
    const int xs[3] = {30, 960, 1890}, ys[3] = {30, 540, 1050};
    for (int index : order) {
        tapTaken(p, xs[index % 3], ys[index / 3]);
        if (index == 2)
            screenshot("fourth-point");
    }
    EXPECT_EQ(finish(p), 0);
    const std::string grid = readFile("/etc/halvane/calibration/calibratev2-000000000000.data");
    ASSERT_EQ(grid.size(), 743u) << log(p);
    EXPECT_EQ(grid.substr(0, 7), std::string("QUADS\x02\x02", 7));
    EXPECT_EQ(readFile("/etc/halvane/calibration/calibrate-000000000000.data"), "earlier")
        << "the whole-screen file stays";
    EXPECT_NE(service.errors().find("Set calibration DataEx"), std::string::npos);
    for (const auto& pixel : std::vector<std::pair<int, int>>{{500, 300}, {1400, 900}, {960, 540}}) {
        const auto raw = rawAt(pixel.first, pixel.second);
        ASSERT_TRUE(player.send("in 1 1 " + hex(boardclient::penPacket(raw.first, raw.second, 0x04))));
        bool landed = false;
        for (int i = 0; i < 50 && !landed; ++i) {
            for (int dx = -2; dx <= 2 && !landed; ++dx)
                for (int dy = -2; dy <= 2 && !landed; ++dy)
                    landed = player.sawLineStarting("input move " + std::to_string(pixel.first + dx) + " " +
                                                    std::to_string(pixel.second + dy));
            usleep(100000);
        }
        EXPECT_TRUE(landed) << pixel.first << "," << pixel.second;
    }
}

TEST_F(CalibrateProgram, TouchModeWritesTheFittedMatrixIntoTheBoard)
{
    mkdir("/etc/halvane/calibration", 0775);
    addUsb(1, 6800, "2", "V2.10");
    QProcess* p = start({"--touch"});
    waitCalibrating(p);
    // Pen pass, then the finger pass at the same points: the fit is the identity.
    const double targets[4][2] = {{96, 54}, {1824, 54}, {1824, 1026}, {96, 1026}};
    for (int pass = 0; pass < 2; ++pass)
        for (const auto& t : targets) {
            tap(player, 1, t[0], t[1]);
            usleep(1300000);
            if (pass == 1 && t[0] == 1824 && t[1] == 54)
                screenshot("finger-pass");
        }
    EXPECT_EQ(finish(p), 0) << log(p);
    const std::string reset = std::string("\x3a\x43\x4d\x31\x33\x0d\x01\x00\x01\x00", 10) + std::string(6, '\0') +
                              std::string("\x01\x00", 2) + std::string(6, '\0') + std::string("\x01\x00", 2);
    const std::string one = "\xff\x7f", zero(2, '\0');
    const std::string fitted = std::string("\x3a\x43\x4d\x31\x33\x0d", 6) + one + one + zero + zero + zero + one +
                               zero + zero + zero + one;
    EXPECT_TRUE(player.waitForWrite(1, reset));
    EXPECT_TRUE(player.waitForWrite(1, ":TM\r"));
    EXPECT_TRUE(player.waitForWrite(1, fitted)) << log(p);
    EXPECT_FALSE(boardclient::exists("/etc/halvane/calibration/calibrate-000000000000.data"));
}

// What the user meets in touch mode: the first tap once the window shows is
// taken, the crosses sit on the grey of the screen, the way out is told.
TEST_F(CalibrateProgram, TouchModeTakesTheFirstTapOverTransparentCrossesAndTellsHowToCancel)
{
    mkdir("/etc/halvane/calibration", 0775);
    addUsb(1, 6800, "2", "V2.10");
    QProcess* p = start({"--touch"});
    std::string shown;
    for (int i = 0; i < 100 && shown.empty(); ++i) {
        shown = commandOutput("DISPLAY=" + xname + " xdotool search --onlyvisible --class nuvracalibrate 2>/dev/null");
        if (shown.empty())
            p->waitForReadyRead(100);
    }
    ASSERT_FALSE(shown.empty()) << log(p);
    tap(player, 1, 96, 54);
    EXPECT_TRUE(logShows(p, "Clicking at", 5000)) << "the first tap is taken: " << log(p);

    const QImage screen = grabScreen();
    screenshot("touch-first-tap");
    const QRgb grey = qRgb(160, 160, 160);
    // An untouched cross (bottom right): its 48 x 48 picture lets the grey through.
    EXPECT_GT(pixelsOf(screen, grey, QRect(1800, 1002, 48, 48)), 1500);
    int dark = 0;
    for (int y = 1044; y < 1080; ++y)
        for (int x = 0; x < 1920; ++x)
            dark += qGray(screen.pixel(x, y)) < 60;
    EXPECT_GT(dark, 100) << "the cancel hint under the title";
    p->kill();
}

TEST_F(CalibrateProgram, DegenerateCornersStartOverAndADebouncedTapIsDropped)
{
    mkdir("/etc/halvane/calibration", 0775);
    addUsb(1, 6800, "2", "V2.10");
    QProcess* p = start({"--points", "5"});
    waitCalibrating(p);
    // Five taps at one point: no usable record, the targets start over.
    for (int i = 0; i < 5; ++i)
        tapTaken(p, 500, 500);
    // A tap right after the previous one is dropped; then the real targets.
    const double targets[5][2] = {{96, 54}, {1824, 54}, {1824, 1026}, {96, 1026}, {96, 540}};
    awaitDebounce();
    const size_t taken = tapsTaken(p);
    tap(player, 1, targets[0][0], targets[0][1]);
    usleep(50000);
    tap(player, 1, 1000, 1000);
    EXPECT_TRUE(waitTaken(p, taken + 1)) << log(p);
    for (int i = 1; i < 5; ++i)
        tapTaken(p, targets[i][0], targets[i][1]);
    EXPECT_EQ(finish(p), 0);
    const std::string text = log(p);
    EXPECT_NE(text.find("Invalid calibration !"), std::string::npos) << text;
    EXPECT_EQ(readFile("/etc/halvane/calibration/calibrate-000000000000.data").size(), 336u) << text;
    const auto raw = rawAt(1400, 900);
    ASSERT_TRUE(player.send("in 1 1 " + hex(boardclient::penPacket(raw.first, raw.second, 0x04))));
    bool landed = false;
    for (int i = 0; i < 50 && !landed; ++i) {
        for (int dx = -1; dx <= 1 && !landed; ++dx)
            for (int dy = -1; dy <= 1 && !landed; ++dy)
                landed = player.sawLineStarting("input move " + std::to_string(1400 + dx) + " " + std::to_string(900 + dy));
        usleep(100000);
    }
    EXPECT_TRUE(landed) << "the debounced tap did not enter the record";
}

// The screen tells the user how the calibration went: a failed round over
// the targets until the next round starts, the outcome in their place for a
// while after the last tap.
TEST_F(CalibrateProgram, TheScreenTellsHowItWent)
{
    mkdir("/etc/halvane/calibration", 0775);
    addUsb(1, 6800, "2", "V2.10");
    QProcess* p = start({"--points", "5"});
    waitCalibrating(p);
    const QRect middle(200, 340, 1520, 400);
    const QRgb notice = qRgb(200, 0, 0), outcome = qRgb(0, 100, 0);
    // Five taps at one point give no calibration (taps apart by more than the debounce).
    for (int i = 0; i < 5; ++i)
        tapTaken(p, 500, 500);
    ASSERT_TRUE(logShows(p, "Invalid calibration !", 5000)) << log(p);
    EXPECT_TRUE(waitUntil(5000, [&] { return pixelsOf(grabScreen(), notice, middle) > 200; }))
        << "the failed round is told on the screen";
    screenshot("invalid-round");

    const double targets[5][2] = {{96, 54}, {1824, 54}, {1824, 1026}, {96, 1026}, {96, 540}};
    QElapsedTimer sinceLastTap;
    for (const auto& t : targets) {
        if (&t == &targets[1]) {
            EXPECT_TRUE(waitUntil(5000, [&] { return pixelsOf(grabScreen(), notice, middle) == 0; }))
                << "the next round's first tap cleared it";
        }
        tapTaken(p, t[0], t[1], &sinceLastTap);
    }
    ASSERT_TRUE(logShows(p, "Outcome shown: System calibrated successfully.", 5000)) << log(p);
    EXPECT_TRUE(waitUntil(2000, [&] { return pixelsOf(grabScreen(), outcome, middle) > 200; }))
        << "the outcome in the middle of the screen";
    screenshot("outcome");
    EXPECT_EQ(finish(p), 0);
    EXPECT_GE(sinceLastTap.elapsed(), 2000) << "there to be read before the window closes";
    EXPECT_EQ(readFile("/etc/halvane/calibration/calibrate-000000000000.data").size(), 336u);
}

TEST_F(CalibrateProgram, WirelessBoardCalibrationIsSavedUnderTheHubAndTheBoard)
{
    mkdir("/etc/halvane/calibration", 0775);
    addUsb(1, 6800, "2", "V5.10",
           {{":HI\r", {packet("2OK"), kHiReply}}, {":GR08\r", {wirelessReply(0x12, 0x34), packet("2OK")}}});
    QProcess* p = start({"--points", "5"});
    waitCalibrating(p);
    const double targets[5][2] = {{96, 54}, {1824, 54}, {1824, 1026}, {96, 1026}, {96, 540}};
    for (const auto& t : targets)
        tapTaken(p, t[0], t[1]);
    EXPECT_EQ(finish(p), 0) << log(p);
    const std::string hubFile = readFile("/etc/halvane/calibration/calibrate-0000000a0b0c.data");
    const std::string boardFile = readFile("/etc/halvane/calibration/calibrate-123456789abc.data");
    EXPECT_EQ(hubFile.size(), 336u) << log(p);
    EXPECT_EQ(hubFile, boardFile);
}

TEST_F(CalibrateProgram, TwoWirelessBoardsTheTappedOneIsChosen)
{
    const std::string hi2 = packet(std::string("w\x0a\x0b\x0d" "x0123", 9));
    addUsb(1, 6800, "2", "V5.10",
           {{":HI\r", {packet("2OK"), kHiReply}}, {":GR08\r", {wirelessReply(0x12, 0x34), packet("2OK")}}});
    addUsb(2, 6801, "2", "V5.10",
           {{":HI\r", {packet("2OK"), hi2}}, {":GR08\r", {wirelessReply(0x12, 0x35), packet("2OK")}}});
    QProcess* p = start({"--points", "7"});
    ASSERT_FALSE(window("Halvane Calibration").empty()) << log(p);
    screenshot("board-selector");
    ASSERT_TRUE(waitUntil(5000, [&] { return modes().find("33") != std::string::npos; })) << modes();
    // A short general message is no tap that reads past its end; a message on the second hub chooses it.
    ASSERT_TRUE(player.send("in 2 1 " + hex(packet("2NEXT"))));
    ASSERT_TRUE(answer("Error", "Return")) << log(p);
    EXPECT_EQ(finish(p), 0);
    const std::string text = log(p);
    EXPECT_NE(text.find("Selected board "), std::string::npos) << text;
    const std::string m = modes();
    // Both into selection, both back, then the chosen one through the calibration modes.
    EXPECT_EQ(m.substr(0, 4), "3300") << m;
    EXPECT_EQ(m.substr(4, 2), "31") << m;
}

TEST_F(CalibrateProgram, ReminderInsideItsDateWindowCountsDown)
{
    if (!programAvailable("faketime"))
        GTEST_SKIP() << "no faketime";
    mkdir("/etc/halvane/calibration", 0775);
    addUsb(1, 6800, "2", "V2.10");
    const double targets[5][2] = {{96, 54}, {1824, 54}, {1824, 1026}, {96, 1026}, {96, 540}};
    struct Case {
        const char* date;
        bool reminder;
    } cases[] = {{"2013-04-29", true}, {"2013-04-30", false}};
    for (const Case& c : cases) {
        QProcess* p = start({"--points", "5"}, c.date);
        waitCalibrating(p);
        lastTaken.invalidate();
        for (const auto& t : targets)
            tapTaken(p, t[0], t[1]);
        if (c.reminder) {
            for (int i = 0; i < 100 && log(p).find("closeboard...") == std::string::npos; ++i)
                p->waitForReadyRead(100);
            usleep(1000000);
            screenshot("reminder");
            // Exit is the dialog's only button.
            std::system(("DISPLAY=" + xname + " xdotool key Return >/dev/null 2>&1").c_str());
        }
        EXPECT_EQ(finish(p), 0) << c.date << log(p);
        const std::string settings = readFile(home + "/.config/Halvane/Nuvramanager.ini");
        EXPECT_NE(settings.find("calibration.points.reminder=9"), std::string::npos) << c.date << settings;
    }
}

namespace {

// The targets of a calibration of points on a 1920 x 1080 window, in the
// order the window asks for them.
std::vector<std::pair<int, int>> targetsInOrder(int points)
{
    if (points == 5)
        return {{96, 54}, {1824, 54}, {1824, 1026}, {96, 1026}, {96, 540}};
    const int n = int(std::lround(std::sqrt(double(points)))) - 1;
    std::vector<std::pair<int, int>> order;
    for (int r = 0; r <= n; ++r)
        for (int k = 0; k <= n; ++k) {
            const int c = r % 2 == 0 ? k : n - k;   // serpentine by rows
            order.push_back({1860 * c / n + 30, 1020 * r / n + 30});
        }
    return order;
}

class CalibrateAndRestart : public CalibrateProgram, public ::testing::WithParamInterface<int> {};

} // namespace

// Each size: the record is in force at once and again once the service has
// restarted and the board has come back, read from the file alone.
TEST_P(CalibrateAndRestart, TheServiceLoadsTheFileAgain)
{
    const int points = GetParam();
    NuvraWrapper client;
    mkdir("/etc/halvane/calibration", 0775);
    addUsb(1, 6800, "2", "V2.10");
    QProcess* p = start({"--points", QString::number(points)});
    waitCalibrating(p);
    const std::vector<std::pair<int, int>> targets = targetsInOrder(points);
    for (const auto& t : targets)
        tapTaken(p, t.first, t.second);
    ASSERT_EQ(finish(p), 0) << log(p);
    const int n = int(std::lround(std::sqrt(double(points)))) - 1;
    const std::string file = points == 5 ? "/etc/halvane/calibration/calibrate-000000000000.data"
                                         : "/etc/halvane/calibration/calibratev2-000000000000.data";
    EXPECT_EQ(readFile(file).size(), points == 5 ? 336u : 7u + size_t(n * n) * 184u) << log(p);

    // The measured points and points between them.
    std::vector<std::pair<int, int>> probes = {targets.front(), targets.back(), {500, 300}, {1400, 900}, {961, 541}};
    if (points > 5)
        probes.push_back({(targets[0].first + targets[1].first) / 2, (targets[0].second + 1020 / n + 30) / 2 + 15});
    for (int round = 0; round < 2; ++round) {
        const size_t from = player.lines().size();
        for (const auto& pixel : probes)
            EXPECT_TRUE(lands(rawAt(pixel.first, pixel.second), pixel.first, pixel.second, 1, from))
                << (round ? "after the restart " : "at once ") << pixel.first << "," << pixel.second << "; last "
                << lastMove();
        if (round == 0) {
            restartService();
            addUsb(1, 6800, "2", "V2.10");
            const size_t before = player.lines().size();
            EXPECT_FALSE(lands(rawAt(500, 300), 500, 300, 1, before)) << "unidentified, the board has no calibration";
            // A client of the boards (the tray manager at login) identifies it: the service loads its file.
            client.Attach();
            ASSERT_EQ(client.GetDeviceCount(), 1);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(EveryCount, CalibrateAndRestart, ::testing::Values(5, 9, 16, 25, 36));

namespace {

// Two screens (Xephyr): screen 0 of 1280 x 1024 at the left, screen 1 of
// 1920 x 1080 at x = 1280. The test's board covers screen 1.
class CalibrateOnTwoScreens : public CalibrateProgram {
protected:
    bool twoScreens() const override { return true; }

    // The selector's windows on the screens, waiting until both are shown.
    std::vector<std::string> indicators()
    {
        for (int i = 0; i < 100; ++i) {
            const std::string ids = commandOutput("DISPLAY=" + xname +
                                                  " xdotool search --onlyvisible --classname nuvracalibrate 2>/dev/null");
            std::vector<std::string> found;
            for (size_t at = 0, end; (end = ids.find('\n', at)) != std::string::npos; at = end + 1)
                found.push_back(ids.substr(at, end - at));
            if (found.size() >= 2)
                return found;
            usleep(100000);
        }
        return {};
    }
    // The full-screen window whose top-left corner is at x, 0 (not the selector's 1 x 1 dialog).
    std::string windowAt(int x)
    {
        for (int i = 0; i < 50; ++i) {
            for (const std::string& id : indicators()) {
                const std::string geometry =
                    commandOutput("DISPLAY=" + xname + " xdotool getwindowgeometry " + id + " 2>/dev/null");
                if (geometry.find("Position: " + std::to_string(x) + ",0 ") != std::string::npos &&
                    geometry.find("Geometry: 1x1") == std::string::npos)
                    return id;
            }
            usleep(100000);
        }
        return {};
    }
    bool bothIndicatorsShown() { return !windowAt(0).empty() && !windowAt(1280).empty(); }
    bool logged(QProcess* p, const std::string& text, int timeoutMs = 10000)
    {
        for (int i = 0; i < timeoutMs / 100 && log(p).find(text) == std::string::npos; ++i)
            p->waitForReadyRead(100);
        return log(p).find(text) != std::string::npos;
    }
    // The board's selection: tip-down packets for longer than 2 s, then up.
    void hold(int location)
    {
        const std::string down = hex(boardclient::penPacket(3000, 2200, 0x05));
        for (int i = 0; i < 14; ++i) {
            player.send("in " + std::to_string(location) + " 1 " + down);
            usleep(200000);
        }
        player.send("in " + std::to_string(location) + " 1 " + hex(boardclient::penPacket(3000, 2200, 0x04)));
    }
    std::vector<int64_t> record(const std::string& path)
    {
        const std::string bytes = readFile(path);
        std::vector<int64_t> v(42);
        if (bytes.size() == 336)
            std::memcpy(v.data(), bytes.data(), 336);
        else
            v.clear();
        return v;
    }
};

} // namespace

TEST_F(CalibrateOnTwoScreens, ATapAdvancesAndAHoldChoosesTheSecondScreen)
{
    mkdir("/etc/halvane/calibration", 0775);
    addUsb(1, 6800, "2", "V2.10");
    QProcess* p = start({"--points", "5"});
    ASSERT_TRUE(logged(p, "2 Screens detected. Virt: true")) << log(p);
    ASSERT_TRUE(bothIndicatorsShown()) << log(p);
    ASSERT_TRUE(waitUntil(5000, [&] { return modes() == "3"; })) << modes();
    usleep(500000);
    screenshot("selector");
    tap(player, 1, 500, 500);
    ASSERT_TRUE(logged(p, "Received cb general next")) << log(p);
    usleep(500000);
    screenshot("advanced");
    hold(1);
    ASSERT_TRUE(logged(p, "Selected button screen 1")) << log(p);
    EXPECT_NE(log(p).find("Received cb general select"), std::string::npos);
    // Calibrating on screen 1: the main window there, a blank one on screen 0.
    waitCalibrating(p);
    EXPECT_TRUE(logged(p, "Main: true 1280 0 1920 1080")) << log(p);
    EXPECT_TRUE(logged(p, "Main: false 0 0 1280 1024")) << log(p);
    usleep(300000);
    screenshot("calibrating");
    for (const auto& t : targetsInOrder(5)) {
        tap(player, 1, t.first, t.second);
        usleep(1000000);
    }
    ASSERT_EQ(finish(p), 0) << log(p);
    const std::vector<int64_t> v = record("/etc/halvane/calibration/calibrate-000000000000.data");
    ASSERT_EQ(v.size(), 42u) << log(p);
    const std::vector<int64_t> bounds(v.begin() + 28, v.begin() + 40);
    EXPECT_EQ(bounds, (std::vector<int64_t>{1280, 0, 3200, 1080, 1280, 0, 3200, 1080, 0, 0, 3200, 1080}));
    for (const auto& pixel : std::vector<std::pair<int, int>>{{96, 54}, {500, 300}, {1400, 900}})
        EXPECT_TRUE(lands(rawAt(pixel.first, pixel.second), 1280 + pixel.first, pixel.second))
            << pixel.first << "," << pixel.second;
}

TEST_F(CalibrateOnTwoScreens, ThePenButtonOrAdvancingPastTheLastScreenCancels)
{
    mkdir("/etc/halvane/calibration", 0775);
    addUsb(1, 6800, "2", "V2.10");
    for (const char* how : {"pen button", "two taps"}) {
        const size_t modesBefore = modes().size();
        QProcess* p = start({"--points", "5"});
        ASSERT_TRUE(bothIndicatorsShown()) << how << log(p);
        ASSERT_TRUE(waitUntil(5000, [&] { return modes().size() > modesBefore; })) << how;
        if (std::string(how) == "pen button") {
            // Hovering, then the button pressed while the tip is up.
            ASSERT_TRUE(player.send("in 1 1 " + hex(boardclient::penPacket(3000, 2200, 0x04))));
            ASSERT_TRUE(player.send("in 1 1 " + hex(boardclient::penPacket(3000, 2200, 0x06))));
            ASSERT_TRUE(player.send("in 1 1 " + hex(boardclient::penPacket(3000, 2200, 0x04))));
        } else {
            tap(player, 1, 500, 500);
            ASSERT_TRUE(logged(p, "Received cb general next")) << log(p);
            usleep(300000);
            tap(player, 1, 500, 500);
        }
        EXPECT_EQ(finish(p), 0) << how << log(p);
        EXPECT_EQ(log(p).find("Main: true"), std::string::npos) << how << " no calibration window";
        EXPECT_FALSE(boardclient::exists("/etc/halvane/calibration/calibrate-000000000000.data")) << how;
        EXPECT_EQ(service.errors().find("Set calibration Data"), std::string::npos) << how;
        const std::string m = modes().substr(modesBefore);
        EXPECT_EQ(m.substr(0, 1), "3") << how << m;
        EXPECT_EQ(m.substr(m.size() - 2), "00") << how << m;
    }
    // The pen moves the system pointer again.
    const size_t from = player.lines().size();
    EXPECT_TRUE(waitUntil(5000, [&] {
        player.send("in 1 1 " + hex(boardclient::penPacket(3000, 2200, 0x04)));
        const std::vector<std::string> lines = player.lines();
        for (size_t k = from; k < lines.size(); ++k)
            if (lines[k].compare(0, 10, "input move") == 0)
                return true;
        return false;
    }));
}

TEST_F(CalibrateOnTwoScreens, AHubsSlatesGoOntoTheScreenChosenWithTheMouse)
{
    mkdir("/etc/halvane/calibration", 0775);
    addUsb(1, 6800, "2", "V4.02");
    const std::string file = "/etc/halvane/calibration/calibrate-000000000000.data";
    // The right button cancels: nothing is written.
    QProcess* cancelled = start({});
    ASSERT_TRUE(answer("Calibrate", "alt+y")) << log(cancelled);
    ASSERT_FALSE(windowAt(1280).empty()) << log(cancelled);
    std::system(("DISPLAY=" + xname + " xdotool mousemove 2000 600 click 3 >/dev/null 2>&1").c_str());
    EXPECT_EQ(finish(cancelled), 0) << log(cancelled);
    EXPECT_FALSE(boardclient::exists(file));

    QProcess* p = start({});
    ASSERT_TRUE(answer("Calibrate", "alt+y")) << log(p);
    const std::string second = windowAt(1280);
    ASSERT_FALSE(second.empty()) << log(p);
    usleep(500000);
    screenshot("slate-selector");
    // Tapping on the board chooses nothing here; the button on screen 2 does.
    tap(player, 1, 500, 500);
    usleep(500000);
    EXPECT_EQ(log(p).find("Selected button screen"), std::string::npos) << log(p);
    std::system(("DISPLAY=" + xname + " xdotool windowfocus --sync " + second + " key space >/dev/null 2>&1").c_str());
    ASSERT_EQ(finish(p), 0) << log(p);
    EXPECT_NE(log(p).find("Selected button screen 1"), std::string::npos) << log(p);
    const std::vector<int64_t> v = record(file);
    ASSERT_EQ(v.size(), 42u) << log(p);
    const std::vector<int64_t> values(v.begin() + 23, v.begin() + 40);
    EXPECT_EQ(values, (std::vector<int64_t>{0, 0, 1920, 1080, 0, 1280, 0, 3200, 1080, 1280, 0, 3200, 1080, 0, 0,
                                            3200, 1080}));
}

// A serial board answers the screen question with the mouse: its pen taps
// (in the service's mode 1 a click of the system pointer at 500, 500) do not
// move the selector.
TEST_F(CalibrateOnTwoScreens, ASerialBoardChoosesItsScreenWithTheMouse)
{
    mkdir("/etc/halvane/calibration", 0775);
    nuvratest::PtyBoard board(home + "/ttyBoard");
    ASSERT_TRUE(player.send("add serial 21 " + home + "/ttyBoard"));
    // The service identifies a serial board some 5 s after it arrives.
    ASSERT_TRUE(waitUntil(15000, [] { return boardclient::exists("/tmp/nuvraboard/nuvraboard6800_serial"); }))
        << service.errors();
    QProcess* p = start({"--points", "5"});
    ASSERT_TRUE(logged(p, "2 Screens detected. Virt: true", 20000)) << log(p);
    const std::string second = windowAt(1280);
    ASSERT_FALSE(second.empty()) << log(p);
    ASSERT_TRUE(waitUntil(5000, [&] { return modes() == "1"; })) << "calibrating at once: " << modes();
    usleep(500000);
    screenshot("serial-selector");
    ASSERT_TRUE(board.send(nuvratest::serialPen(3000, 2200, 1)));
    usleep(100000);
    ASSERT_TRUE(board.send(nuvratest::serialPen(3000, 2200, 0)));
    ASSERT_TRUE(player.waitForLine("input button 1 down")) << service.errors();
    usleep(500000);
    EXPECT_EQ(log(p).find("Selected button screen"), std::string::npos) << "a tap chooses nothing here";
    std::system(("DISPLAY=" + xname + " xdotool windowfocus --sync " + second + " key space >/dev/null 2>&1").c_str());
    ASSERT_TRUE(logged(p, "Selected button screen 1")) << log(p);
    ASSERT_TRUE(logged(p, "Main: true 1280 0 1920 1080")) << log(p);
    // The right button leaves the calibration: nothing handed over or written.
    std::system(("DISPLAY=" + xname + " xdotool mousemove 2000 600 click 3 >/dev/null 2>&1").c_str());
    EXPECT_EQ(finish(p), 0) << log(p);
    EXPECT_FALSE(boardclient::exists("/etc/halvane/calibration/calibrate-000000000000.data"));
    EXPECT_EQ(service.errors().find("Set calibration Data"), std::string::npos);
    const std::string m = modes();
    EXPECT_EQ(m.substr(m.size() - 2), "00") << m;
}

namespace {

// Input report 2 of the HID board of the second touch-layer family, carrying one board packet.
std::string hidReport(const std::string& packetBytes)
{
    std::string report(64, '\0');
    report[0] = 2;
    report[1] = char(packetBytes.size());
    report.replace(2, packetBytes.size(), packetBytes);
    return report;
}

// An 'E' packet of one contact, down or lifted.
std::string touch(bool down)
{
    return packet(std::string("E") + char(down ? 0x81 : 0x01) + std::string("\x00\x20\x00\x20\x10\x10", 6));
}

} // namespace

// A HID board's presses are timed by the program: released early they
// advance, held 2 s they choose. An optical board (family 103) stands for the
// HID families; once it is chosen its calibration starts on the chosen screen.
TEST_F(CalibrateOnTwoScreens, AHidPressReleasedEarlyAdvancesAndHeldChooses)
{
    const std::string descriptor = "0600ff0901a10185020901150026ff007508953f810285050902953fb10285060903953f9102c0";
    ASSERT_TRUE(player.send("add hid 31 d48 c ff00 1 " + descriptor));
    ASSERT_TRUE(waitUntil(5000, [] { return boardclient::exists("/tmp/nuvraboard/nuvraboard6800_hid"); }))
        << service.errors();
    usleep(150000);
    // The board answers every query with its version message.
    std::atomic<bool> answering{true};
    std::thread board([&] {
        while (answering) {
            player.send("in 31 0 " + hex(hidReport(packet("21.2.3"))));
            usleep(200000);
        }
    });
    QProcess* p = start({});
    const bool shown = logged(p, "2 Screens detected. Virt: true", 30000) && bothIndicatorsShown();
    // Screen 0's colour at a point clear of its texts.
    auto screen0 = [&] {
        return commandOutput("DISPLAY=" + xname + " import -window root -crop 1x1+40+40 txt:- 2>/dev/null");
    };
    bool greyed = false;
    if (shown) {
        player.send("in 31 0 " + hex(hidReport(touch(true))));
        usleep(500000);
        player.send("in 31 0 " + hex(hidReport(touch(false))));
        greyed = waitUntil(5000, [&] { return screen0().find("#FFFFFF") == std::string::npos; });
        screenshot("hid-advanced");
        player.send("in 31 0 " + hex(hidReport(touch(true))));
        logged(p, "Selected button screen", 6000);
        player.send("in 31 0 " + hex(hidReport(touch(false))));
        // The choice is what this test is about: the optical calibration that
        // follows is tested with its board elsewhere, so the program is ended here.
        logged(p, "[CorvelCalibrationHost] starting", 10000);
        p->terminate();
    }
    const int status = finish(p, 30000);
    answering = false;
    board.join();
    ASSERT_TRUE(shown) << log(p);
    EXPECT_TRUE(greyed) << "a short press advances: " << screen0();
    EXPECT_NE(log(p).find("Selected button screen 1"), std::string::npos) << log(p);
    EXPECT_NE(log(p).find("[CorvelCalibrationHost] starting"), std::string::npos) << log(p);
    (void)status;
    EXPECT_NE(service.errors().find("Set pen destination: pen 0 sl 0 dest 1"), std::string::npos)
        << "the board's input routed to the program while it chooses";
}
