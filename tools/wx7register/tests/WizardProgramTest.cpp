// The real wizard and libnuvraboardex against the real service on its
// simulated bus, under Xvfb with a tray. The test plays the hub (a product-3
// board of version family 5) and the wireless board, which reads the letters
// off the screen and is registered only when they are the PIN handed to the hub.
#include "BoardPlayer.h"
#include "SimHarness.h"
#include "XvfbDisplay.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

using boardclient::BoardPlayer;
using boardclient::Rule;

namespace {

std::string packet(const std::string& body)
{
    return std::string(1, char(body.size() + 1)) + body;
}

const std::string kVersion = packet("2Q1V5.10");
const std::string kHi = packet(std::string("w\x0a\x0b\x0c" "x0123", 9));
const std::string kNoBoards = std::string("\x04S\x00\x00", 4);
const std::string kOneBoard = std::string("\x04S\x00\x01", 4);
const std::string kInformation = std::string("\x0aQ\x12\x34\x00\x00\x00\x77\x00\x99", 10);
const std::string kRegistered = std::string("\x09\x67\x00\x00\x00\x00\x00\x00\x08", 9);

std::vector<Rule> hubRules(const std::string& count, std::vector<std::string> information = {kInformation})
{
    return {{":Q1\r", {kVersion}},
            {":HI\r", {packet("2OK"), kHi}},
            {":GD08\r", {count}},
            {":CS08\r", {std::string("\x02" "2", 2)}},
            {":GI\r", information},
            {":VE\r", {packet("2OK")}}};
}

class Wizard : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const char* tool : {"Xvfb", "trayer", "xdotool", "import"})
            ASSERT_TRUE(programAvailable(tool)) << tool;
        ASSERT_TRUE(x.start(true));
        ASSERT_TRUE(service.start({}, {{"HVWLOG", "0"}, {"HALVANE_SIM", bus.path()}}));
        ASSERT_TRUE(bus.accept());
        ASSERT_TRUE(bus.waitFor("ready"));
        player.start();

        // The wizard beside a recording stand-in for the calibration program.
        home = QString::fromStdString(dir.path());
        for (const char* d : {"/bin", "/run", "/.config/Halvane"})
            ASSERT_TRUE(QDir().mkpath(home + d));
        chmod((dir.path() + "/run").c_str(), 0700);
        ASSERT_TRUE(QFile::copy(NUVRA_BUILD_BIN "/wx7register", home + "/bin/wx7register"));
        ASSERT_TRUE(QFile::link(QDir(NUVRA_BUILD_BIN "/../lib").absolutePath(), home + "/lib"));
        QFile standIn(home + "/bin/nuvracalibrate");
        ASSERT_TRUE(standIn.open(QIODevice::WriteOnly));
        standIn.write("#!/bin/sh\necho \"$#:$*\" >> \"$CALIBRATE_RECORD\"\n");
        standIn.close();
        chmod(standIn.fileName().toLocal8Bit().constData(), 0755);

        env = QProcessEnvironment::systemEnvironment();
        env.insert("DISPLAY", QString::fromStdString(x.display()));
        env.insert("HOME", home);
        env.insert("XDG_RUNTIME_DIR", home + "/run");
        env.insert("XDG_CONFIG_HOME", home + "/.config");
        env.insert("QT_QPA_PLATFORM", "xcb");
        env.insert("CALIBRATE_RECORD", home + "/calibrate.record");
        env.remove("LANGUAGE");
        env.insert("LANG", "C.UTF-8");
        env.remove("TEST_LANG");
    }
    void TearDown() override
    {
        if (wizard.state() != QProcess::NotRunning) {
            wizard.kill();
            wizard.waitForFinished();
        }
        player.stop();
        service.kill(SIGTERM);
        EXPECT_EQ(service.wait(), 0);
    }

    // A board at location that answers by rules, served on port: the library
    // identifies it when the wizard attaches.
    void addBoard(int location, int product, int port, const std::vector<Rule>& rules)
    {
        player.script(location, rules);
        ASSERT_TRUE(player.send("add usb " + std::to_string(location) + " d48 " + std::to_string(product)));
        ASSERT_TRUE(waitUntil(5000, [&] { return boardclient::exists(boardclient::deviceFile(port)); }));
        usleep(300000);   // the service's reader drops what arrives in its first 100 ms
    }
    void addHub(int location, const std::vector<Rule>& rules) { addBoard(location, 3, 6800, rules); }
    void start(const QStringList& arguments = {})
    {
        wizard.setProcessEnvironment(env);
        wizard.setProcessChannelMode(QProcess::SeparateChannels);
        wizard.start(home + "/bin/wx7register", arguments);
        ASSERT_TRUE(wizard.waitForStarted());
    }
    int finish(int timeoutMs = 20000)
    {
        if (!wizard.waitForFinished(timeoutMs))
            return -100;
        return wizard.exitStatus() == QProcess::NormalExit ? wizard.exitCode() : -1;
    }
    std::vector<std::string> hubWrites(int location = 1)
    {
        std::vector<std::string> out;
        for (const std::string& w : player.writes(location))
            if (w != ":Q1\r" && w != ":HI\r" && w != ":PW1\r")
                out.push_back(w);
        return out;
    }
    QImage screenshot(const QString& keep = QString())
    {
        const QString file = keep.isEmpty() ? home + "/shot.png" : keep;
        QProcess import;
        import.setProcessEnvironment(env);
        import.start("import", {"-window", "root", file});
        import.waitForFinished(10000);
        // NUVRA_SCREENSHOTS keeps the named shots for a look.
        const QString keepIn = qEnvironmentVariable("NUVRA_SCREENSHOTS");
        if (!keep.isEmpty() && !keepIn.isEmpty())
        {
            QFile::remove(keepIn + "/wx7register-" + QFileInfo(file).fileName());
            QFile::copy(file, keepIn + "/wx7register-" + QFileInfo(file).fileName());
        }
        return QImage(file);
    }
    // Pixels unlike the wizard's orange in a region.
    static int inked(const QImage& image, const QRect& r)
    {
        int n = 0;
        for (int y = r.top(); y <= r.bottom(); y += 4)
            for (int x = r.left(); x <= r.right(); x += 4) {
                const QColor c = image.pixelColor(x, y);
                n += std::abs(c.red() - 246) + std::abs(c.green() - 144) + std::abs(c.blue() - 30) > 60;
            }
        return n;
    }
    // Samples of the end pictures' white background.
    static int whitish(const QImage& image)
    {
        int n = 0;
        for (int y = 0; y < image.height(); y += 4)
            for (int x = 0; x < image.width(); x += 4)
                n += qGray(image.pixel(x, y)) > 240;
        return n;
    }
    // The cell (0 to 5) that shows a pen, or -1.
    int penCell(const QImage& image)
    {
        if (image.isNull())
            return -1;
        int found = -1;
        for (int k = 0; k < 6; ++k) {
            const QRect cell((k % 3) * 640, (k / 3) * 540, 640, 540);
            if (inked(image, cell.adjusted(300, 250, -5, -45)) > 100) {
                if (found >= 0)
                    return -2;   // two cells at once
                found = k;
            }
        }
        return found;
    }
    // The wireless board: the letters the screen shows, in order, until count.
    // The PIN's letters differ, so a cell seen again after a shot without a
    // pen (a frame between the pen's two pictures) is the same letter. A shot
    // of the introduction, which a slow window still shows after the PIN went
    // out, counts for none: its picture, at the screen's left edge, inks the
    // first cell, and the pens (right-aligned in their cells) never reach that
    // strip.
    std::string readLetters(size_t count, int timeoutMs = 40000)
    {
        const QRect introduction(20, 320, 260, 200);
        std::string letters;
        int last = -1;
        QElapsedTimer clock;
        clock.start();
        while (letters.size() < count && clock.elapsed() < timeoutMs) {
            const QImage shot = screenshot();
            if (inked(shot, introduction) > 100)
                continue;
            const int cell = penCell(shot);
            if (cell >= 0 && cell != last) {
                letters += char('A' + cell);
                last = cell;
            }
        }
        return letters;
    }
    // Writes of the wizard's hub commands to a board.
    size_t wizardWrites(int location)
    {
        size_t n = 0;
        for (const std::string& w : player.writes(location))
            for (const char* c : {":GD", ":CS", ":GI", ":WB001", ":VE"})
                n += w.compare(0, strlen(c), c) == 0;
        return n;
    }
    std::string pinWritten(int location = 1)
    {
        for (const std::string& w : player.writes(location))
            if (w.compare(0, 7, ":WB001\r") == 0 && w.size() == 15)
                return w.substr(12, 3);
        return "";
    }
    bool waitForFile(const QString& path, int timeoutMs = 10000)
    {
        return waitUntil(timeoutMs, [&] { return QFile::exists(path); });
    }
    void xdotool(const QStringList& arguments)
    {
        QProcess run;
        run.setProcessEnvironment(env);
        run.start("xdotool", arguments);
        run.waitForFinished(10000);
    }
    // Presses a key in the message box once one is open: the box is the only
    // window of the wizard that is not full screen.
    bool answerBox(const char* keyName, int timeoutMs = 15000)
    {
        for (int waited = 0; waited < timeoutMs; waited += 300) {
            QProcess search;
            search.setProcessEnvironment(env);
            search.start("sh", {"-c", "for w in $(xdotool search --onlyvisible --name 'WX7 Registration'); do "
                                      "xdotool getwindowgeometry $w | grep -q '1920x1080' || echo $w; done"});
            search.waitForFinished(5000);
            const QString id = QString::fromLatin1(search.readAllStandardOutput()).split('\n').value(0).trimmed();
            if (!id.isEmpty()) {
                QProcess press;
                press.setProcessEnvironment(env);
                press.start("xdotool", {"windowfocus", "--sync", id, "key", keyName});
                press.waitForFinished(5000);
                return true;
            }
            usleep(300000);
        }
        return false;
    }

    XvfbDisplay x;
    SimHarness bus;
    ServiceProcess service;
    BoardPlayer player{bus};
    TempDir dir;
    QString home;
    QProcessEnvironment env;
    QProcess wizard;
};

} // namespace

TEST_F(Wizard, PairsTheBoardThatEntersThePinAndStartsCalibrationOnYes)
{
    addHub(1, hubRules(kNoBoards));
    start();
    ASSERT_TRUE(player.waitForWrite(1, ":GD08\r", 10000));
    // The introduction on the screen, then the information query and the PIN.
    ASSERT_TRUE(player.waitForWrite(1, ":GI\r", 30000));
    ASSERT_TRUE(waitUntil(5000, [&] { return !pinWritten().empty(); }));
    const std::string pin = pinWritten();
    const std::string entered = readLetters(3);
    screenshot(home + "/letters.png");
    ASSERT_EQ(entered, pin) << "the letters on the screen are the PIN";
    EXPECT_NE(pin[0], pin[1]);
    EXPECT_NE(pin[1], pin[2]);
    EXPECT_NE(pin[0], pin[2]);
    for (char c : pin)
        EXPECT_TRUE(c >= 'A' && c <= 'F') << c;
    std::string write;
    for (const std::string& w : player.writes(1))
        if (w.compare(0, 7, ":WB001\r") == 0)
            write = w;
    EXPECT_EQ(write, std::string(":WB001\r\x08\x12\x34\x77\x99", 12) + pin);

    ASSERT_TRUE(player.send("in 1 1 " + boardclient::hex(kRegistered)));
    ASSERT_TRUE(player.waitForWrite(1, ":VE\r", 10000));
    EXPECT_TRUE(waitUntil(20000, [&] {
        const QImage shown = screenshot(home + "/success.png");
        return whitish(shown) > 5000;
    })) << "the success picture under the calibration question";
    ASSERT_TRUE(answerBox("y"));
    EXPECT_EQ(finish(), 0) << wizard.readAllStandardError().toStdString();
    EXPECT_EQ(hubWrites(), (std::vector<std::string>{":GD08\r", ":GI\r", write, ":VE\r"}));
    ASSERT_TRUE(waitForFile(home + "/calibrate.record"));
    QFile record(home + "/calibrate.record");
    ASSERT_TRUE(record.open(QIODevice::ReadOnly));
    EXPECT_EQ(record.readAll(), "0:\n") << "started once, without arguments";
}

TEST_F(Wizard, TimesOutWhenOnlyOtherBoardsOrOtherKindsReply)
{
    addHub(1, hubRules(kNoBoards));
    addBoard(2, 2, 6801, {{":Q1\r", {packet("2Q1V2.10")}}});
    start();
    ASSERT_TRUE(player.waitForWrite(1, ":GI\r", 30000));
    ASSERT_TRUE(waitUntil(5000, [&] { return !pinWritten().empty(); }));
    // A registration from the other board, and one of another kind from the hub.
    ASSERT_TRUE(player.send("in 2 1 " + boardclient::hex(kRegistered)));
    ASSERT_TRUE(player.send("in 1 1 " + boardclient::hex(std::string("\x09\x90\x00\x00\x00\x00\x00\x00\x07", 9))));
    // After the letters, until the time-out: a line in the middle of the
    // screen says what the wizard waits for.
    // The writes are read before each shot: on a loaded machine a shot can
    // end after the time-out that came while it was taken.
    const QRect waiting(660, 515, 360, 50);
    bool beforeTheTimeOut = false;
    EXPECT_TRUE(waitUntil(30000, [&] {
        const auto writes = hubWrites();
        const QImage shown = screenshot();
        beforeTheTimeOut = writes.empty() || writes.back() != ":VE\r";
        return penCell(shown) == -1 && inked(shown, waiting) > 20;
    })) << "the waiting line";
    EXPECT_TRUE(beforeTheTimeOut) << "shown before the time-out";
    screenshot(home + "/waiting.png");
    ASSERT_TRUE(player.waitForWrite(1, ":VE\r", 40000)) << "the time-out's stop command";
    // Once the stop command is acknowledged and drained: the failure picture until the end.
    EXPECT_TRUE(waitUntil(6000, [&] {
        const QImage failed = screenshot(home + "/failed.png");
        return whitish(failed) > 5000;
    })) << "the failure picture";
    EXPECT_EQ(finish(10000), 0);
    EXPECT_EQ(wizardWrites(2), 0u) << "no hub command went to the other board";
    const QString log = QString::fromLocal8Bit(wizard.readAllStandardError());
    EXPECT_TRUE(log.contains("No registration received")) << log.toStdString();
    EXPECT_FALSE(log.contains("Received registration")) << "a time-out is no registration";
}

TEST_F(Wizard, NoHubShowsTheBoxAndEnds)
{
    addBoard(2, 2, 6800, {{":Q1\r", {packet("2Q1V2.10")}}});
    start();
    ASSERT_TRUE(answerBox("Return"));
    EXPECT_EQ(finish(), 0);
    EXPECT_EQ(wizardWrites(2), 0u);
}

TEST_F(Wizard, RegisteredBoardQuestionNoEndsWithoutClearing)
{
    addHub(1, hubRules(kOneBoard));
    start();
    ASSERT_TRUE(player.waitForWrite(1, ":GD08\r", 10000));
    usleep(500000);
    screenshot(home + "/question.png");
    ASSERT_TRUE(answerBox("n"));
    EXPECT_EQ(finish(), 0);
    EXPECT_EQ(hubWrites(), (std::vector<std::string>{":GD08\r"}));
}

TEST_F(Wizard, ShortOrMissingInformationReplyEndsWithTheErrorBoxAndWritesNothing)
{
    // Nine bytes of 'Q' are no reply: nothing of it reaches the registration write.
    addHub(1, hubRules(kNoBoards, {std::string("\x09Q\x12\x34\x00\x00\x00\x77\x00", 9)}));
    start();
    ASSERT_TRUE(player.waitForWrite(1, ":GI\r", 30000));
    ASSERT_TRUE(answerBox("Return"));
    EXPECT_EQ(finish(), 0);
    EXPECT_EQ(hubWrites(), (std::vector<std::string>{":GD08\r", ":GI\r"}));
}

TEST_F(Wizard, RightClickDuringTheIntroductionFailsWithoutTheStopCommand)
{
    addHub(1, hubRules(kNoBoards));
    start();
    ASSERT_TRUE(player.waitForWrite(1, ":GD08\r", 10000));
    usleep(1500000);
    xdotool({"mousemove", "400", "400", "click", "3"});
    EXPECT_EQ(finish(10000), 0);
    EXPECT_EQ(hubWrites(), (std::vector<std::string>{":GD08\r"}));
}

TEST_F(Wizard, SecondStartAndCloseArgumentsLeaveTheRunningWizard)
{
    // Without a wizard running, a close argument opens nothing.
    start({"-close"});
    EXPECT_EQ(finish(), 0);

    addHub(1, hubRules(kNoBoards));
    start();
    ASSERT_TRUE(player.waitForWrite(1, ":GD08\r", 10000));
    for (const QStringList& arguments : {QStringList{}, QStringList{"-close"}, QStringList{"--close"}}) {
        QProcess again;
        again.setProcessEnvironment(env);
        again.start(home + "/bin/wx7register", arguments);
        ASSERT_TRUE(again.waitForFinished(15000));
        EXPECT_EQ(again.exitCode(), 0);
    }
    EXPECT_EQ(wizard.state(), QProcess::Running);

    // SIGTERM: the windows close and the wizard ends with 0.
    kill(pid_t(wizard.processId()), SIGTERM);
    EXPECT_EQ(finish(), 0);
    EXPECT_EQ(wizard.readAllStandardOutput(), "Exiting\nExited\n");
}

TEST_F(Wizard, ClearingTheRegisteredBoardReplugsTheHubAndTheWizardGoesOn)
{
    addHub(1, hubRules(kOneBoard));
    start();
    ASSERT_TRUE(player.waitForWrite(1, ":GD08\r", 10000));
    ASSERT_TRUE(answerBox("Return")) << "Yes is the default";
    ASSERT_TRUE(player.waitForWrite(1, ":CS08\r", 10000));
    // Cleared, the hub leaves the bus and comes back: the wizard scans again and asks again.
    player.script(1, hubRules(kNoBoards));
    ASSERT_TRUE(player.send("remove 1"));
    usleep(1000000);
    ASSERT_TRUE(player.send("add usb 1 d48 3"));
    ASSERT_TRUE(waitUntil(20000, [&] {
        const auto w = hubWrites();
        return std::count(w.begin(), w.end(), std::string(":GD08\r")) >= 2;
    })) << "the count query after the replug";
    ASSERT_TRUE(player.waitForWrite(1, ":GI\r", 30000));
    ASSERT_TRUE(waitUntil(5000, [&] { return !pinWritten().empty(); }));
    xdotool({"mousemove", "400", "400", "click", "3"});
    ASSERT_TRUE(player.waitForWrite(1, ":VE\r", 10000));
    EXPECT_EQ(finish(), 0);
    const auto w = hubWrites();
    EXPECT_EQ(std::count(w.begin(), w.end(), std::string(":GI\r")), 1) << "one information query after the rescan";
}

TEST_F(Wizard, SignalsEndItUnlessIgnoredAndNoTrayEndsWithOne)
{
    addHub(1, hubRules(kNoBoards));
    // As under nohup: SIGHUP stays ignored, SIGINT ends the wizard.
    wizard.setProcessEnvironment(env);
    wizard.start("sh", {"-c", "trap '' HUP; exec \"$0\"", home + "/bin/wx7register"});
    ASSERT_TRUE(wizard.waitForStarted());
    ASSERT_TRUE(player.waitForWrite(1, ":GD08\r", 10000));
    kill(pid_t(wizard.processId()), SIGHUP);
    usleep(500000);
    EXPECT_EQ(wizard.state(), QProcess::Running);
    kill(pid_t(wizard.processId()), SIGINT);
    EXPECT_EQ(finish(), 0);
    EXPECT_EQ(wizard.readAllStandardOutput(), "Exiting\nExited\n");

    // A display without a tray: no window, status 1 after 30 checks.
    XvfbDisplay bare;
    ASSERT_TRUE(bare.start(false));
    env.insert("DISPLAY", QString::fromStdString(bare.display()));
    start();
    EXPECT_EQ(finish(45000), 1);
    const QString log = QString::fromLocal8Bit(wizard.readAllStandardError());
    EXPECT_TRUE(log.startsWith("wx7register: waiting up to 30 s for the desktop's system tray\n")) << log.toStdString();
    EXPECT_TRUE(log.contains("wx7register: no system tray appeared")) << log.toStdString();
}

TEST_F(Wizard, TwoScreensGetAWindowEachAndOnlyTheFirstTalksToTheHub)
{
    if (!programAvailable("Xephyr"))
        GTEST_SKIP() << "Xephyr";
    // Two screens side by side in Xephyr inside the Xvfb, with its own tray.
    ChildProcess xephyr, tray;
    ASSERT_TRUE(xephyr.start({"env", "DISPLAY=" + x.display(), "Xephyr", "-displayfd", "3", "-noreset", "-nolisten",
                              "tcp", "+xinerama", "-extension", "RANDR", "-screen", "800x600+0+0", "-screen",
                              "800x600+800+0"},
                             3));
    std::string number;
    ASSERT_TRUE(xephyr.readReport(&number));
    const std::string display = ":" + number;
    ASSERT_TRUE(tray.start({"trayer", "--display", display, "--edge", "bottom", "--align", "right"}));
    env.insert("DISPLAY", QString::fromStdString(display));
    ASSERT_TRUE(waitUntil(5000, [&] {
        return std::system(("DISPLAY=" + display + " xdotool search --classname trayer >/dev/null 2>&1").c_str()) == 0;
    }));

    addHub(1, hubRules(kNoBoards));
    start();
    ASSERT_TRUE(player.waitForWrite(1, ":GD08\r", 10000));
    // The wizard's windows as the X server lists them: "name": ("class" "name")  WxH+X+Y
    QString tree;
    ASSERT_TRUE(waitUntil(10000, [&] {
        QProcess list;
        list.setProcessEnvironment(env);
        list.start("xwininfo", {"-root", "-tree"});
        list.waitForFinished(5000);
        tree = QString::fromLatin1(list.readAllStandardOutput());
        return tree.contains("(\"wx7register\" \"WX7 Registration\")  800x600+0+0") &&
               tree.contains("(\"wx7register\" \"WX7 Registration\")  800x600+800+0");
    })) << tree.toStdString();
    EXPECT_EQ(tree.count("(\"wx7register\" \"WX7 Registration\")  800x600"), 2);

    ASSERT_TRUE(player.waitForWrite(1, ":GI\r", 30000));
    ASSERT_TRUE(waitUntil(5000, [&] { return !pinWritten().empty(); }));
    kill(pid_t(wizard.processId()), SIGTERM);
    EXPECT_EQ(finish(), 0);
    const auto w = hubWrites();
    EXPECT_EQ(std::count(w.begin(), w.end(), std::string(":GD08\r")), 1) << "one window talks to the hub";
    EXPECT_EQ(std::count(w.begin(), w.end(), std::string(":GI\r")), 1);
}

TEST_F(Wizard, TwoHubsTheLastOneIsUsedAndOnlyItsReplyCounts)
{
    // Two information replies: the values of the last one are written.
    const std::string earlier = std::string("\x0aQ\x01\x02\x00\x00\x00\x03\x00\x04", 10);
    addHub(1, hubRules(kNoBoards, {earlier, kInformation}));
    // Its own serial number, so its own instance.
    std::vector<Rule> second = hubRules(kNoBoards, {earlier, kInformation});
    second[1].replies = {packet("2OK"), packet(std::string("w\x0d\x0e\x0f" "x0123", 9))};
    addBoard(2, 3, 6801, second);
    start();
    ASSERT_TRUE(player.waitForWrite(1, ":GD08\r", 10000));
    ASSERT_TRUE(player.waitForWrite(2, ":GD08\r", 10000));
    ASSERT_TRUE(waitUntil(30000, [&] { return !pinWritten(1).empty() || !pinWritten(2).empty(); }));
    const int chosen = pinWritten(1).empty() ? 2 : 1, other = 3 - chosen;
    EXPECT_EQ(wizardWrites(other), 1u) << "only the count query went to the other hub";
    std::string write;
    for (const std::string& w : player.writes(chosen))
        if (w.compare(0, 7, ":WB001\r") == 0)
            write = w;
    EXPECT_EQ(write.substr(0, 12), std::string(":WB001\r\x08\x12\x34\x77\x99", 12)) << "the last 'Q' reply";

    // The other hub's registration is not the chosen hub's.
    ASSERT_TRUE(player.send("in " + std::to_string(other) + " 1 " + boardclient::hex(kRegistered)));
    usleep(1500000);
    EXPECT_EQ(wizardWrites(chosen), 3u) << "no stop command yet";
    ASSERT_TRUE(player.send("in " + std::to_string(chosen) + " 1 " + boardclient::hex(kRegistered)));
    ASSERT_TRUE(player.waitForWrite(chosen, ":VE\r", 10000));
    ASSERT_TRUE(answerBox("n"));
    EXPECT_EQ(finish(), 0);
    EXPECT_FALSE(QFile::exists(home + "/calibrate.record")) << "No starts no calibration";
    EXPECT_EQ(wizardWrites(other), 1u);
}
