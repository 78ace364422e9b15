// The real program under Xvfb with a gesture board on the fake hidapi.
#include "GestureBoardModel.h"
#include "Streams.h"
#include "XiEvents.h"
#include "XvfbDisplay.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <memory>

namespace {

int keycodeOf(const std::string& display, const std::string& keysym)
{
    // "keycode  21 = equal plus equal plus"
    std::istringstream in(commandOutput("DISPLAY=" + display + " xmodmap -pke"));
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line);
        std::string keycode, number, equals, word;
        // Skips the word "keycode" and the equals sign. The remaining words are the key's symbols
        // at its shift levels, and a match at any level returns the number.
        words >> keycode >> number >> equals;
        while (words >> word)
            if (word == keysym)
                return std::stoi(number);
    }
    return -1;
}

TEST(HalvmacgesturesProgram, ATwoFingerTapClicksAtTheFingersAndZeroEndsTheRunningInstance)
{
    for (const char* tool : {"Xvfb", "xdotool"})
        ASSERT_TRUE(programAvailable(tool)) << tool;
    XvfbDisplay x;
    ASSERT_TRUE(x.start());
    TempDir dir;
    const QString home = QString::fromStdString(dir.path());
    ASSERT_TRUE(QDir().mkpath(home + "/run"));
    // Qt expects a runtime directory that only its owner can enter.
    chmod((dir.path() + "/run").c_str(), 0700);

    HidSimHarness bus(dir.path() + "/hid.socket");
    GestureBoardModel board("g", 0x28E1);
    bus.attach(&board);
    // The board is attached and the link is up before the program starts, so its first search
    // already finds the board.
    bus.start();

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DISPLAY", QString::fromStdString(x.display()));
    env.insert("HOME", home);
    env.insert("XDG_RUNTIME_DIR", home + "/run");
    env.insert("XDG_CONFIG_HOME", home + "/config");
    // This variable leads the fake hidapi to the harness's socket; the library path below makes
    // the program load that fake instead of the system's library.
    env.insert("HALVANE_HIDSIM", QString::fromStdString(bus.path()));
    env.insert("LD_LIBRARY_PATH", NUVRA_FAKE_HIDAPI_DIR);
    env.insert("QT_QPA_PLATFORM", "xcb");
    const QString program = NUVRA_BUILD_BIN "/halvmacgestures";

    QProcess monitor;
    monitor.setProcessEnvironment(env);
    monitor.start("xinput", {"test-xi2", "--root"});
    ASSERT_TRUE(monitor.waitForStarted());
    std::string seen;
    // Raw events are not kept for late listeners, so a monitor that is not ready yet would miss
    // them for good.
    usleep(500000);   // until it has selected its events

    QProcess running;
    running.setProcessEnvironment(env);
    running.start(program, {"1"});
    ASSERT_TRUE(running.waitForStarted());
    ASSERT_TRUE(bus.waitConnected());
    // The program sends its opening commands at its own pace. Waiting for at least three and then
    // comparing the whole list also catches a surplus one.
    ASSERT_TRUE(waitFor([&] { return board.commands().size() >= 3; }));
    EXPECT_EQ(board.commands(), (std::vector<uint8_t>{0xC1, 0xF2, 0x33}));

    // A second start with "1" changes nothing.
    QProcess again;
    again.setProcessEnvironment(env);
    again.start(program, {"1"});
    ASSERT_TRUE(again.waitForFinished(10000));
    EXPECT_EQ(again.exitCode(), 0);
    EXPECT_EQ(running.state(), QProcess::Running);

    // Two fingers one above the other, lifted at once: a right click at the
    // upper finger: (1024, 1024) of 4096 on 1920 x 1080 (the pointer starts in the middle).
    ASSERT_EQ(x.pointerPosition(), std::make_pair(960, 540));
    // A contact is written as status, id, x, y; status 7 touches and 0 is lifted.
    ASSERT_TRUE(bus.input("g", GestureBoardModel::contactReport({{7, 1, 1024, 1024}, {7, 2, 1024, 1700}})));
    ASSERT_TRUE(bus.input("g", GestureBoardModel::contactReport({{0, 1, 1024, 1024}, {0, 2, 1024, 1700}})));
    // 1024 of 4096 is a quarter: 1920 / 4 = 480 and 1080 / 4 = 270. The lower finger, at y 1700,
    // has no part in it.
    EXPECT_EQ(x.pointerAt({480, 270}), std::make_pair(480, 270));
    // The seen string gathers the monitor's output over the whole test, so the counts are totals
    // since the start and not since the last look.
    EXPECT_TRUE(waitFor([&] { return count(rawEvents(monitor, &seen), std::make_pair(std::string("RawButtonRelease"), 3)) == 1; }));

    // Two fingers moving down: scrolling from the third report on, 2 pixels a code, a wheel click per 20.
    for (int k = 0; k <= 14; ++k)
        ASSERT_TRUE(bus.input("g", GestureBoardModel::contactReport({{7, 1, 1000, 1000 + 60 * k}, {7, 2, 1000, 1700 + 60 * k}})));
    // The third to the fifteenth report give 13 codes of 2 pixels, 26 in all, which passes 20
    // once. Button 4 is the X11 wheel-up button: the content follows the fingers down.
    EXPECT_TRUE(waitFor([&] { return count(rawEvents(monitor, &seen), std::make_pair(std::string("RawButtonRelease"), 4)) >= 1; }));
    // Lifts exactly where the last report left the fingers (1000 + 60 * 14 = 1840), so the lift
    // adds no movement. The pause lets events that are still under way arrive before the next
    // gesture.
    ASSERT_TRUE(bus.input("g", GestureBoardModel::contactReport({{0, 1, 1000, 1840}, {0, 2, 1000, 2540}})));
    usleep(300000);

    // A spread within the dead zones: the second pinch code is Ctrl+=.
    ASSERT_TRUE(bus.input("g", GestureBoardModel::contactReport({{7, 1, 3000, 1000}, {7, 2, 3000, 1150}})));
    // The gap between the fingers grows from 150 to 270 and then 350 counts. These are two pinch
    // codes, and the key follows the second.
    ASSERT_TRUE(bus.input("g", GestureBoardModel::contactReport({{7, 1, 3000, 940}, {7, 2, 3000, 1210}})));
    ASSERT_TRUE(bus.input("g", GestureBoardModel::contactReport({{7, 1, 3000, 900}, {7, 2, 3000, 1250}})));
    // Keycodes depend on the server's keyboard map, so they are looked up on this display.
    const int control = keycodeOf(x.display(), "Control_L"), equal = keycodeOf(x.display(), "equal");
    ASSERT_GT(control, 0);
    ASSERT_GT(equal, 0);
    EXPECT_TRUE(waitFor([&] { return count(rawEvents(monitor, &seen), std::make_pair(std::string("RawKeyRelease"), equal)) == 1; }));
    ASSERT_TRUE(bus.input("g", GestureBoardModel::contactReport({{0, 1, 3000, 900}, {0, 2, 3000, 1250}})));
    usleep(300000);
    // Read once more after the pause, so a repeated or late key event would be in the totals
    // checked below.
    auto events = rawEvents(monitor, &seen);
    EXPECT_EQ(count(events, std::make_pair(std::string("RawKeyPress"), control)), 1u);
    EXPECT_EQ(count(events, std::make_pair(std::string("RawKeyPress"), equal)), 1u);
    // Nothing stays down.
    for (const auto& [type, detail] : events) {
        // Compares presses and releases per key or button. A missing release would leave the key
        // held down for the user's other programs.
        if (type == "RawKeyPress") {
            EXPECT_EQ(count(events, std::make_pair(std::string("RawKeyRelease"), detail)), count(events, std::make_pair(std::string("RawKeyPress"), detail))) << detail;
        }
        if (type == "RawButtonPress") {
            EXPECT_EQ(count(events, std::make_pair(std::string("RawButtonRelease"), detail)), count(events, std::make_pair(std::string("RawButtonPress"), detail))) << detail;
        }
    }

    QProcess stop;
    stop.setProcessEnvironment(env);
    stop.start(program, {"0"});
    ASSERT_TRUE(stop.waitForFinished(10000));
    EXPECT_EQ(stop.exitCode(), 0);
    // The second process merely passes the request on; the running one must end by itself, with a
    // normal exit and not by a signal.
    ASSERT_TRUE(running.waitForFinished(10000));
    EXPECT_EQ(running.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(running.exitCode(), 0);
    // Waits because the last command may reach the board model after the process has ended.
    ASSERT_TRUE(waitFor([&] { return count(board.commands(), uint8_t(0xF0)) == 2; }));

    // "0" with nothing running starts nothing.
    QProcess alone;
    alone.setProcessEnvironment(env);
    alone.start(program, {"0"});
    ASSERT_TRUE(alone.waitForFinished(10000));
    EXPECT_EQ(alone.exitCode(), 0);
    // The opening command 0xC1 is still counted once, from the first program, so the lone "0"
    // never opened the board.
    EXPECT_EQ(count(board.commands(), uint8_t(0xC1)), 1u);
}

} // namespace

namespace {

TEST(HalvmacgesturesProgram, DebugLinesOnlyWithTheDebugArgument)
{
    XvfbDisplay x;
    ASSERT_TRUE(x.start());
    TempDir dir;
    const QString home = QString::fromStdString(dir.path());
    ASSERT_TRUE(QDir().mkpath(home + "/run"));
    chmod((dir.path() + "/run").c_str(), 0700);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DISPLAY", QString::fromStdString(x.display()));
    env.insert("HOME", home);
    env.insert("XDG_RUNTIME_DIR", home + "/run");
    env.insert("LD_LIBRARY_PATH", NUVRA_FAKE_HIDAPI_DIR);
    const QString program = NUVRA_BUILD_BIN "/halvmacgestures";
    for (const char* argument : {"-D", "1"}) {
        // The harness takes one peer: one for each run.
        HidSimHarness bus(dir.path() + "/hid-" + argument + ".socket");
        GestureBoardModel board("g", 0x0D48);
        bus.attach(&board);
        bus.start();
        // Set within the loop because the socket's path differs for each run.
        env.insert("HALVANE_HIDSIM", QString::fromStdString(bus.path()));
        QProcess p;
        p.setProcessEnvironment(env);
        p.start(program, {argument});
        ASSERT_TRUE(p.waitForStarted());
        // The information report must not be sent before the board has been opened, or nobody
        // would read it.
        ASSERT_TRUE(waitFor([&] { return board.commands().size() >= 3; }));
        ASSERT_TRUE(bus.input("g", GestureBoardModel::corvelInformation(1600, 900, 4095, 4095)));
        // The second 0x44 shows that the program has handled the information report, so its debug
        // line is written before the stop.
        ASSERT_TRUE(waitFor([&] { return count(board.commands(), uint8_t(0x44)) == 2; }));
        QProcess stop;
        stop.setProcessEnvironment(env);
        stop.start(program, {"0"});
        ASSERT_TRUE(stop.waitForFinished(10000));
        ASSERT_TRUE(p.waitForFinished(10000));
        // Read after the process has ended, so the output is complete.
        const QByteArray out = p.readAllStandardOutput();
        if (argument[0] == '-') {
            EXPECT_TRUE(out.contains("OpenbyUsage \n")) << out.toStdString();
            EXPECT_TRUE(out.contains("Got Handle \n"));
            // The numbers are printed in hexadecimal: 1600 is 640, 900 is 384 and 4095 is fff.
            EXPECT_TRUE(out.contains("width_mm =640 height_mm=384 maxXcord=fff maxYcord=fff \n")) << out.toStdString();
        } else {
            EXPECT_TRUE(out.isEmpty()) << out.toStdString();
        }
    }
}

} // namespace

namespace {

// The program with its own home, display and board link, and an XI2 monitor.
class ProgramOnBoard : public ::testing::Test {
protected:
    // Starts things in the order in which they depend on each other: display, link with board,
    // monitor, program. A failed assertion here makes GoogleTest skip the test body but still run
    // TearDown().
    void SetUp() override
    {
        for (const char* tool : {"Xvfb", "xinput", "xmodmap"})
            ASSERT_TRUE(programAvailable(tool)) << tool;
        ASSERT_TRUE(x.start());
        home = QString::fromStdString(dir.path());
        ASSERT_TRUE(QDir().mkpath(home + "/run"));
        chmod((dir.path() + "/run").c_str(), 0700);
        bus = std::make_unique<HidSimHarness>(dir.path() + "/hid.socket");
        bus->attach(&board);
        bus->start();
        env = QProcessEnvironment::systemEnvironment();
        env.insert("DISPLAY", QString::fromStdString(x.display()));
        env.insert("HOME", home);
        env.insert("XDG_RUNTIME_DIR", home + "/run");
        env.insert("XDG_CONFIG_HOME", home + "/config");
        env.insert("HALVANE_HIDSIM", QString::fromStdString(bus->path()));
        env.insert("LD_LIBRARY_PATH", NUVRA_FAKE_HIDAPI_DIR);
        monitor.setProcessEnvironment(env);
        monitor.start("xinput", {"test-xi2", "--root"});
        ASSERT_TRUE(monitor.waitForStarted());
        usleep(500000);   // until it has selected its events
        running.setProcessEnvironment(env);
        running.start(program, {"1"});
        ASSERT_TRUE(running.waitForStarted());
        ASSERT_TRUE(bus->waitConnected());
        ASSERT_TRUE(waitFor([&] { return board.commands().size() >= 3; }));
    }
    // Runs after a failed test too, so the program and the monitor do not outlive it. The program
    // is asked to quit with "0", so the regular way out is checked in each of these tests.
    void TearDown() override
    {
        QProcess stop;
        stop.setProcessEnvironment(env);
        stop.start(program, {"0"});
        stop.waitForFinished(10000);
        EXPECT_TRUE(running.waitForFinished(10000));
        monitor.kill();
        monitor.waitForFinished();
    }
    // A recorded stream, sent as it was recorded.
    void play(const std::string& name)
    {
        const Stream s = readStream(name);
        ASSERT_TRUE(s.found) << name;
        int at = 0;
        for (const auto& [ms, report] : s.reports) {
            // The stream's times count from its start, so the wait is the difference to the
            // previous report. They must not decrease: a negative difference would become a huge
            // unsigned one.
            usleep(useconds_t(ms - at) * 1000);
            at = ms;
            // A failed ASSERT leaves only this function; the calling test goes on.
            ASSERT_TRUE(bus->input("g", report));
        }
    }
    // Counts since the start of the test, as text keeps what was read before. A second tap is
    // therefore expected as 2.
    size_t seen(const std::string& type, int detail) { return count(rawEvents(monitor, &text), {type, detail}); }

    XvfbDisplay x;
    TempDir dir;
    QString home;
    GestureBoardModel board{"g", 0x28E1};
    // Declared after the board, so it is destroyed before the board whose address it was given.
    std::unique_ptr<HidSimHarness> bus;
    QProcessEnvironment env;
    QProcess monitor, running;
    std::string text;
    const QString program = NUVRA_BUILD_BIN "/halvmacgestures";
};

TEST_F(ProgramOnBoard, AFourFingerSpreadRunsTheLauncherSettingWithoutAShell)
{
    // Unset: Super pressed and released.
    const int super = keycodeOf(x.display(), "Super_L");
    ASSERT_GT(super, 0);
    play("four-spread.qbt0");
    EXPECT_TRUE(waitFor([&] { return seen("RawKeyRelease", super) == 1; }));
    EXPECT_EQ(seen("RawKeyPress", super), 1u);

    // Set: the program and its arguments exactly as written, no shell between.
    const QString script = home + "/launch.sh", out = home + "/launched";
    {
        // The braces close the file before the script is launched. Its content is then written
        // out, and Linux refuses to execute a file that is still open for writing.
        QFile f(script);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(("#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + out + "'\n").toUtf8());
    }
    chmod(script.toLocal8Bit().constData(), 0700);
    ASSERT_TRUE(QDir().mkpath(home + "/config/Halvane"));
    {
        QFile ini(home + "/config/Halvane/halvmacgestures.ini");
        ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
        // An INI value with commas is read as a list, here the program and two arguments; the
        // quotes keep the last one whole. A shell would run the touch command and create the file
        // pwned.
        ini.write(("[General]\nlauncher=" + script + ", two words, \"$(touch " + home + "/pwned)\"\n").toUtf8());
    }
    usleep(300000);
    // The program has not been restarted, so it must read the setting when the gesture comes.
    play("four-spread.qbt0");
    // Waits for content and not for the file itself, because the script's redirection creates it
    // empty before printf writes.
    ASSERT_TRUE(waitFor([&] { return QFile(out).size() > 0; }));
    QFile result(out);
    ASSERT_TRUE(result.open(QIODevice::ReadOnly));
    // The script's own path is missing because $@ holds just the arguments.
    EXPECT_EQ(result.readAll().toStdString(), "two words\n$(touch " + home.toStdString() + "/pwned)\n");
    EXPECT_FALSE(QFile::exists(home + "/pwned"));
    // Still the one press from before: the launcher replaces the Super key and is not added to it.
    EXPECT_EQ(seen("RawKeyPress", super), 1u);
}

TEST_F(ProgramOnBoard, AnUnpluggedBoardIsFoundAgainWhenItReturns)
{
    play("two-tap.qbt0");
    ASSERT_TRUE(waitFor([&] { return seen("RawButtonRelease", 3) == 1; }));

    // The board goes away under the running program, which has to notice this and keep searching
    // without a restart.
    bus->detach(&board);
    usleep(300000);
    bus->attach(&board);
    // A second 0xC1 means that the board was opened again.
    ASSERT_TRUE(waitFor([&] { return count(board.commands(), uint8_t(0xC1)) == 2; }));
    ASSERT_TRUE(waitFor([&] { return board.commands().size() >= 6; }));
    // One copy serves both iterators below. The wait above guarantees six commands, so the range
    // from 3 to 6 exists and must repeat the opening sequence.
    const std::vector<uint8_t> commands = board.commands();
    EXPECT_EQ(std::vector<uint8_t>(commands.begin() + 3, commands.begin() + 6), (std::vector<uint8_t>{0xC1, 0xF2, 0x33}));

    usleep(500000);   // the reader's quiet time after opening
    play("two-tap.qbt0");
    // Two in total, one tap before and one after the return, so the reopened board delivers
    // gestures and not just commands.
    EXPECT_TRUE(waitFor([&] { return seen("RawButtonRelease", 3) == 2; }));
}

} // namespace
