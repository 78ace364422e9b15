// The real program under Xvfb on the fake hidapi, the controller played by
// the Sennic model.
#include "GestureBoardModel.h"
#include "SennicControllerModel.h"
#include "SensorReportBuilder.h"
#include "SensorView.h"
#include "XvfbDisplay.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>

#include <gtest/gtest.h>

#include <sys/stat.h>

using sensortest::frame;
using sensortest::side;

namespace {

// Polls every 20 ms and checks once more after the last sleep. Only the sleeps count towards
// timeoutMs, so a slow check such as a screenshot makes the real wait longer.
bool waitFor(const std::function<bool()>& done, int timeoutMs = 15000)
{
    for (int waited = 0; !done(); waited += 20) {
        if (waited > timeoutMs)
            return false;
        usleep(20000);
    }
    return true;
}

// Spelled out in plain bytes instead of through sennic::command(), so a change to the program's
// command codes shows up as a failure here.
SennicCommandReport startCommand()
{
    SennicCommandReport r;
    r.bytes[0] = 0x20;
    r.bytes[1] = 1;
    r.bytes[3] = 6;
    r.bytes[4] = 6;
    return r;
}

SennicCommandReport stopCommand()
{
    SennicCommandReport r;
    r.bytes[0] = 0x3A;
    r.bytes[1] = 1;
    return r;
}

bool operator==(const SennicCommandReport& a, const SennicCommandReport& b)
{
    return a.bytes == b.bytes;
}

// One entry on each side, well inside the range that is counted: indices 2 to 57 of 60 sensors and
// 2 to 87 of 90.
std::vector<uint8_t> damagedFrame()
{
    return frame(side(0, 60, {20}), side(0, 60, {10}), side(0, 90, {30}), side(0, 90, {5}));
}

class Diagnostics : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const char* tool : {"Xvfb", "xdotool", "import"})
            ASSERT_TRUE(programAvailable(tool)) << tool;
        ASSERT_TRUE(x.start());
        home = QString::fromStdString(dir.path());
        ASSERT_TRUE(QDir().mkpath(home + "/run"));
        // Qt expects the runtime directory to be open to its owner only and warns otherwise.
        chmod((dir.path() + "/run").c_str(), 0700);
        env = QProcessEnvironment::systemEnvironment();
        env.insert("DISPLAY", QString::fromStdString(x.display()));
        env.insert("HOME", home);
        env.insert("XDG_RUNTIME_DIR", home + "/run");
        env.insert("HALVANE_HIDSIM", QString::fromStdString(bus.path()));
        // Makes the loader pick the fake hidapi, which talks to the bus behind the HALVANE_HIDSIM
        // socket.
        env.insert("LD_LIBRARY_PATH", NUVRA_FAKE_HIDAPI_DIR);
        env.insert("QT_QPA_PLATFORM", "xcb");
    }
    void TearDown() override
    {
        // Still running only when a test stopped early at a failed assertion; without the kill it
        // would outlive its bus.
        if (program.state() != QProcess::NotRunning) {
            program.kill();
            program.waitForFinished();
        }
    }
    void start()
    {
        program.setProcessEnvironment(env);
        program.start(NUVRA_BUILD_BIN "/sennicdiagnostics", QStringList());
        ASSERT_TRUE(program.waitForStarted());
    }
    // The key goes to whichever window has the focus, so the program's window is found by its
    // class and focused first.
    void escape()
    {
        QProcess press;
        press.setProcessEnvironment(env);
        press.start("sh", {"-c", "w=$(xdotool search --onlyvisible --class sennicdiagnostics | head -1); "
                                 "xdotool windowfocus --sync $w key Escape"});
        press.waitForFinished(10000);
    }
    // Gives the exit code, -1 after a crash and -100 when the program is still running at the
    // timeout, so a comparison with 0 fails in both cases.
    int finish(int timeoutMs = 15000)
    {
        if (!program.waitForFinished(timeoutMs))
            return -100;
        return program.exitStatus() == QProcess::NormalExit ? program.exitCode() : -1;
    }
    QImage screenshot(const QString& name)
    {
        const QString file = home + "/" + name + ".png";
        QProcess import;
        import.setProcessEnvironment(env);
        import.start("import", {"-window", "root", file});
        import.waitForFinished(10000);
        const QString keepIn = qEnvironmentVariable("NUVRA_SCREENSHOTS");
        if (!keepIn.isEmpty()) {
            // QFile::copy() does not overwrite, so the picture of an earlier run has to go first.
            QFile::remove(keepIn + "/sennicdiagnostics-" + name + ".png");
            QFile::copy(file, keepIn + "/sennicdiagnostics-" + name + ".png");
        }
        return QImage(file);
    }
    // Black ink of a notice line below the middle of the screen.
    static int noticeInk(const QImage& image)
    {
        // Starts 40 pixels below the middle to leave out the map's count text. Grid lines are
        // lighter than the limit of 100, but the dark red of a damaged sensor has a grey value of
        // 44 (130 * 11 / 32) and would pass as ink, hence its exclusion by exact colour.
        const QRect band(image.width() / 2 - 450, image.height() / 2 + 40, 900, 90);
        int n = 0;
        for (int y = band.top(); y <= band.bottom(); ++y)
            for (int x = band.left(); x <= band.right(); ++x)
                n += qGray(image.pixel(x, y)) < 100 && image.pixel(x, y) != sensorview::kDamaged.rgb();
        return n;
    }
    // Looks at every second row, so the highest possible result is about half the pixels. The
    // colour must match exactly; blended edge pixels do not count.
    static int count(const QImage& image, QRgb colour)
    {
        int n = 0;
        for (int y = 0; y < image.height(); y += 2)
            for (int x = 0; x < image.width(); ++x)
                n += image.pixel(x, y) == colour;
        return n;
    }

    XvfbDisplay x;
    TempDir dir;
    // Built from dir's path, so dir must stay declared above it. Members are destroyed in reverse
    // order, which ends the program before its bus, directory and display.
    HidSimHarness bus{dir.path() + "/hid.socket"};
    QString home;
    QProcessEnvironment env;
    QProcess program;
};

} // namespace

TEST_F(Diagnostics, EachIdPairAloneIsOpenedAndNeighboursNever)
{
    for (size_t pair = 0; pair < 4; ++pair) {
        SCOPED_TRACE(pair);
        // Another usage of the same vendor beside the controller is never written to.
        HidSimHarness link(dir.path() + "/pair" + std::to_string(pair) + ".socket");
        GestureBoardModel neighbour("n", 0x0D48);
        SennicControllerModel model("s", pair);
        model.setSensorFrame(damagedFrame());
        link.attach(&neighbour);
        link.attach(&model);
        link.start();
        // The program reads its environment at launch, so the pair's own socket must be set before
        // start().
        env.insert("HALVANE_HIDSIM", QString::fromStdString(link.path()));
        start();
        ASSERT_TRUE(waitFor([&] { return !model.commands().empty(); }));
        // Leaves time for the reply to arrive before Escape, yet stays far below the 3 seconds
        // after which an unanswered start would be repeated.
        usleep(500000);
        escape();
        EXPECT_EQ(finish(), 0);
        const auto commands = model.commands();
        // One start, because the reply removes the connection timer, and one stop from Escape.
        ASSERT_EQ(commands.size(), 2u);
        EXPECT_TRUE(commands[0] == startCommand());
        EXPECT_TRUE(commands[1] == stopCommand());
        const auto outputs = link.outputs(model.location());
        ASSERT_FALSE(outputs.empty());
        EXPECT_EQ(outputs[0].size(), 64u) << "report id and the 63 command bytes";
        EXPECT_EQ(outputs[0][0], 4);
        EXPECT_TRUE(link.outputs("n").empty());
    }
}

TEST_F(Diagnostics, StartIsRepeatedUntilTheFirstChunkAndTheMapIsDrawn)
{
    SennicControllerModel model("s", 0);
    model.setSensorFrame(damagedFrame());
    // The first two start commands get no answer, so the third, two timer periods later, is the
    // one that brings the report.
    model.injectFault(SennicControllerModel::Fault::Silence, 2);
    bus.attach(&model);
    bus.start();
    start();
    ASSERT_TRUE(bus.waitConnected());
    usleep(1000000);
    const QImage connecting = screenshot("connecting");
    // count() samples half the pixels, so a third of the whole area means that over two thirds of
    // the samples are white.
    EXPECT_EQ(count(connecting, QColor(Qt::white).rgb()) > connecting.width() * connecting.height() / 3, true);
    ASSERT_TRUE(waitFor([&] { return model.commands().size() >= 3; }, 20000));
    usleep(4000000);   // a further timer period: no more start commands
    const auto commands = model.commands();
    ASSERT_EQ(commands.size(), 3u);
    for (const auto& c : commands)
        EXPECT_TRUE(c == startCommand());
    const QImage map = screenshot("damaged");
    EXPECT_GT(count(map, sensorview::kDamaged.rgb()), 100) << "the damaged sensors in dark red";

    // A second report with no damaged sensor replaces the map.
    model.setSensorFrame(frame(side(0, 60, {}), side(0, 60, {}), side(0, 90, {}), side(0, 90, {})));
    // The program sends no more start commands by now, so the packets are pushed in directly. They
    // are accepted because the assembler is back at chunk 0 after a complete report.
    for (const auto& p : SennicControllerModel::sensorPackets(
             frame(side(0, 60, {}), side(0, 60, {}), side(0, 90, {}), side(0, 90, {}))))
        ASSERT_TRUE(bus.input("s", p));
    ASSERT_TRUE(bus.sync());
    EXPECT_TRUE(waitFor([&] { return count(screenshot("clear"), sensorview::kDamaged.rgb()) == 0; }, 5000));

    escape();
    EXPECT_EQ(finish(), 0);
    EXPECT_TRUE(model.commands().back() == stopCommand());
}

TEST_F(Diagnostics, EscapeWithoutAControllerEndsTheProgram)
{
    bus.start();
    start();
    // Escape also tries to open a controller for the stop command; that attempt fails here and
    // must not keep the program from closing.
    ASSERT_TRUE(bus.waitConnected());
    // After the first attempt, a line under "Connecting" says none was found.
    EXPECT_TRUE(waitFor([&] { return noticeInk(screenshot("no-controller")) > 50; }, 8000));
    escape();
    EXPECT_EQ(finish(), 0);
    // A line that begins with "out " is a write to a device; with nothing attached there must be
    // none.
    for (const std::string& line : bus.received())
        EXPECT_NE(line.rfind("out ", 0), 0u) << line;
}

TEST_F(Diagnostics, FailedWriteReopensAndUnplugKeepsTheReportOnScreen)
{
    SennicControllerModel model("s", 3);
    model.setSensorFrame(damagedFrame());
    bus.attach(&model);
    bus.start();
    start();
    ASSERT_TRUE(bus.waitConnected());
    // The write is reported as failed, so sendCommand() calls stopUSB(), while onConnectionTimer()
    // rearms itself whatever the outcome.
    ASSERT_TRUE(bus.failNextWrite("s", -1));
    // The failed start command closes the controller; the next tick opens it again.
    ASSERT_TRUE(waitFor([&] { return model.commands().size() >= 1; }, 20000));
    EXPECT_TRUE(model.commands()[0] == startCommand());
    ASSERT_TRUE(waitFor([&] { return count(screenshot("before-unplug"), sensorview::kDamaged.rgb()) > 100; }, 8000));
    // A successful connection clears the notice, so the band must be empty until the unplug.
    EXPECT_EQ(noticeInk(screenshot("before-unplug")), 0);
    ASSERT_TRUE(bus.remove("s"));
    // The map stays, with a line saying the controller went away.
    EXPECT_TRUE(waitFor([&] { return noticeInk(screenshot("unplugged")) > 50; }, 8000));
    EXPECT_GT(count(screenshot("unplugged"), sensorview::kDamaged.rgb()), 100) << "the last report stays";
    escape();
    EXPECT_EQ(finish(), 0);
}
