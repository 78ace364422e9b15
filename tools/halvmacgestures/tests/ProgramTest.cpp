// The real program under Xvfb with a gesture board on the fake hidapi.
#include "GestureBoardModel.h"
#include "XvfbDisplay.h"

#include <QCoreApplication>
#include <QDir>
#include <QProcess>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

size_t count(const std::vector<uint8_t>& v, uint8_t c)
{
    return size_t(std::count(v.begin(), v.end(), c));
}

bool waitFor(const std::function<bool()>& done, int timeoutMs = 10000)
{
    for (int waited = 0; !done(); waited += 10) {
        if (waited > timeoutMs)
            return false;
        usleep(10000);
    }
    return true;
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
    chmod((dir.path() + "/run").c_str(), 0700);

    HidSimHarness bus(dir.path() + "/hid.socket");
    GestureBoardModel board("g", 0x28E1);
    bus.attach(&board);
    bus.start();

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DISPLAY", QString::fromStdString(x.display()));
    env.insert("HOME", home);
    env.insert("XDG_RUNTIME_DIR", home + "/run");
    env.insert("XDG_CONFIG_HOME", home + "/config");
    env.insert("HALVANE_HIDSIM", QString::fromStdString(bus.path()));
    env.insert("LD_LIBRARY_PATH", NUVRA_FAKE_HIDAPI_DIR);
    env.insert("QT_QPA_PLATFORM", "xcb");
    const QString program = NUVRA_BUILD_BIN "/halvmacgestures";

    QProcess running;
    running.setProcessEnvironment(env);
    running.start(program, {"1"});
    ASSERT_TRUE(running.waitForStarted());
    ASSERT_TRUE(bus.waitConnected());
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
    ASSERT_TRUE(bus.input("g", GestureBoardModel::contactReport({{7, 1, 1024, 1024}, {7, 2, 1024, 1700}})));
    ASSERT_TRUE(bus.input("g", GestureBoardModel::contactReport({{0, 1, 1024, 1024}, {0, 2, 1024, 1700}})));
    EXPECT_EQ(x.pointerAt({480, 270}), std::make_pair(480, 270));

    QProcess stop;
    stop.setProcessEnvironment(env);
    stop.start(program, {"0"});
    ASSERT_TRUE(stop.waitForFinished(10000));
    EXPECT_EQ(stop.exitCode(), 0);
    ASSERT_TRUE(running.waitForFinished(10000));
    EXPECT_EQ(running.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(running.exitCode(), 0);
    ASSERT_TRUE(waitFor([&] { return count(board.commands(), 0xF0) == 2; }));

    // "0" with nothing running starts nothing.
    QProcess alone;
    alone.setProcessEnvironment(env);
    alone.start(program, {"0"});
    ASSERT_TRUE(alone.waitForFinished(10000));
    EXPECT_EQ(alone.exitCode(), 0);
    EXPECT_EQ(count(board.commands(), 0xC1), 1u);
}

} // namespace
