// The diagnostics window for real under Xvfb, its pages in WebEngine, the
// optical board played by its model on the fake hidapi.
#include "AsanGlDispatch.h"
#include "CameraView.h"
#include "CorvelCalibrationHost.h"
#include "CorvelOnFake.h"
#include "PageScript.h"
#include "CorvelServices.h"
#include "DosGuide.h"
#include "ModalScenario.h"
#include "Tirnel.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <sys/stat.h>

#include <cmath>
#include <functional>

using namespace corveltest;

namespace {

// The command by which the tests see the window asking the board for its report. reportReplies()
// scripts the answer and countCommands() compares whole strings, so this must match what the
// window sends character for character; otherwise the page gets no report and the count stays at
// zero.
const std::string kProbe = "cat /usr/lbo/status/ssr.xml";

// A report with one fault, a software component and a serial number.
const std::string kReport =
    "<?xml version=\"1.0\"?><ssr><serialNumber>SN-42</serialNumber>"
    "<software><c><name>Corvel</name><version>Software version 2.4.1 by nightly</version></c></software>"
    "<hardware><obsrv_1><title>Pen &lt;tip&gt; worn</title><impact>fault</impact><value>7</value>"
    "<diag1>Replace the tip</diag1></obsrv_1></hardware></ssr>";

// Base of the tests below. A test usually attaches the board model with connect(), scripts its
// replies, then calls open() and drives the window either directly or by scripts in its two web
// views. Results come back asynchronously through the page channel and the board, so checks go
// through pump(), which polls a condition until it holds or its time runs out. Dialogs are handled
// by a scenario set up with duringModal() before the action that opens them.
class Window : public CorvelOnFake {
protected:
    // Environment and application attribute are put in place before the base SetUp runs and before
    // a test builds its window, because the web engine reads them when it starts and would not
    // notice a later change.
    void SetUp() override
    {
        // Chromium refuses to run as root with its sandbox on, and many containers lack what the
        // sandbox needs, so it is switched off for these tests.
        setenv("QTWEBENGINE_CHROMIUM_FLAGS", "--no-sandbox", 1);
        setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 1);
        // The tests compare English texts such as "Board connected", so the language is fixed here
        // whatever the caller's environment says.
        setenv("LANGUAGE", "en_US", 1);
        unsetenv("TEST_LANG");
        // A runtime folder of its own inside the test's home, with the owner-only mode that
        // XDG_RUNTIME_DIR requires. CameraPicturesAndVcdChunks looks for the capture files below
        // it.
        runtime = home_.path() + "/run";
        mkdir(runtime.c_str(), 0700);
        setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
        QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
        nuvra::keepGlDispatchLoaded();
        CorvelOnFake::SetUp();
    }
    // The window goes first, while the base fixture's board and bus are still up. This also runs
    // after a failed ASSERT, and deleting null does nothing, so a test that stops before open()
    // needs no special care.
    void TearDown() override
    {
        delete window;
        window = nullptr;
        CorvelOnFake::TearDown();
    }
    // The window has no parent and is owned through the member that TearDown() deletes. Call this
    // once per test: a second call would overwrite the pointer to the first window.
    void open(const QString& page = "systemtools")
    {
        window = new Tirnel(nullptr, page, "V1.3", 0x0D48, 0x000C);
        window->show();
    }
    // Scripts that are run for their effect end in "; 1", so that they yield a plain value and not
    // the undefined that click() returns.
    QString js(QWebEngineView* view, const QString& script) { return pageScript(view, script); }
    // Opens the dialog of type T from the menu entry id and runs scenario in it;
    // the window is back home afterwards.
    template <class T>
    void fromMenu(const QString& id, std::function<void(T*)> scenario)
    {
        bool finished = false;
        // Set up before the click, since the dialog that the click opens runs its own event loop
        // and the scenario must already be waiting for it. The scenario's end is reported through
        // finished, which the pump below watches.
        duringModal<T>(scenario, finished);
        // Until the channel has delivered its object, the menu's click would have nothing to call.
        // A failed ASSERT here leaves only this helper, not the test that called it.
        ASSERT_TRUE(domHas(window->menuView(), "String(typeof window.tirnel)", "object"));
        js(window->menuView(), "document.getElementById('" + id + "').click(); 1");
        // The limit covers the whole scenario, including the seconds a dialog spends waiting for
        // the board, and not just the opening of the dialog.
        ASSERT_TRUE(pump([&] { return finished; }, 90000));
        ASSERT_TRUE(pageShows("systemtools.html"));
    }
    // Runs script in the page view once its page holds the channel's "tirnel".
    void onPage(const QString& script)
    {
        ASSERT_TRUE(domHas(window->pageView(), "String(typeof window.tirnel)", "object"));
        js(window->pageView(), script + "; 1");
    }
    // Compares only the last part of the URL's path, with its case. It is true at once if the page
    // is already there, so it proves a navigation only when another page was showing before.
    bool pageShows(const QString& file, int timeoutMs = 15000)
    {
        return pump([&] { return window->pageView()->url().fileName() == file; }, timeoutMs);
    }
    // Runs the expression again on each poll and looks for a substring, so the texts must not
    // contain each other. "laseron" is not found in "laseroff", nor "Board connected" in "Board
    // not connected".
    bool domHas(QWebEngineView* view, const QString& expression, const QString& text, int timeoutMs = 15000)
    {
        return pump([&] { return js(view, expression).contains(text); }, timeoutMs);
    }
    void reportReplies() { board->setReplies(kProbe, CorvelBoardModel::textReplies(kReport)); }
    // A recording xdg-open first on PATH; returns the file it writes each URL to.
    QString fakeXdgOpen()
    {
        const QString bin = QString::fromStdString(home) + "/bin", log = QString::fromStdString(home) + "/opened.log";
        QDir().mkpath(bin);
        QFile script(bin + "/xdg-open");
        EXPECT_TRUE(script.open(QIODevice::WriteOnly));
        // Appending keeps the earlier launches when several links are opened in one test, and "$*"
        // puts all arguments on one line, so one launch is one line of the log.
        script.write(QString("#!/bin/sh\nprintf '%s\\n' \"$*\" >> '%1'\n").arg(log).toLocal8Bit());
        script.close();
        script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        // The folder goes in front and the rest of PATH stays, so other programs are still found.
        // Child processes inherit the change, which is why tests call this before anything opens a
        // link.
        setenv("PATH", (bin + ":" + qgetenv("PATH")).toLocal8Bit().constData(), 1);
        return log;
    }
    static QStringList linesOf(const QString& path)
    {
        QFile f(path);
        // The log does not exist until the first launch, so a missing file counts as no lines and
        // callers can poll from the start.
        if (!f.open(QIODevice::ReadOnly))
            return {};
        return QString::fromLocal8Bit(f.readAll()).split('\n', Qt::SkipEmptyParts);
    }
    // The guide's page, connected to its channel.
    bool guideReady(DosGuide* guide)
    {
        // The script's && yields its right-hand side, the text "function", once the object is
        // there with its Exit slot. Before that it yields false or another type name, neither of
        // which equals "function".
        return pump([&] {
            return guide->view()->url().path().endsWith("/dosguide/index.html")
                   && js(guide->view(), "typeof window.dosguide == 'object' && typeof dosguide.Exit") == "function";
        }, 20000);
    }

    std::string runtime;
    Tirnel* window = nullptr;
};

// Counts exact matches over all commands since the board was set up. The tests therefore compare
// with an earlier count or know how many went before.
size_t countCommands(const CorvelBoardModel& board, const std::string& text)
{
    const auto texts = board.commandTexts();
    return size_t(std::count(texts.begin(), texts.end(), text));
}

// Visible and infrared pictures are asked for with this same command. The tests tell the two modes
// apart by the calibration reports around it and by the pixels that arrive.
const std::string kCameraCommand = "BUILTIN getTrace TraceMask=1 ImageFormat=2";

// A camera frame: 752 by 480 little-endian 16-bit samples.
QByteArray cameraFrame(const std::function<uint16_t(int, int)>& sample)
{
    QByteArray frame(752 * 480 * 2, 0);
    for (int y = 0; y < 480; ++y)
        for (int x = 0; x < 752; ++x) {
            const uint16_t v = sample(x, y);
            // Low byte first, rows one after another: the sample at (1, 1) starts at byte 2 * (752
            // + 1) = 1506.
            frame[2 * (y * 752 + x)] = char(v & 0xFF);
            frame[2 * (y * 752 + x) + 1] = char(v >> 8);
        }
    return frame;
}

// What the camera sees in visible light (the board's surface, lit from the
// left) and in infrared (dark, with two pen tips).
uint16_t visibleSample(int x, int y)
{
    // A checkerboard of 16 by 12 cells, each 47 by 40 pixels, over a ramp that brightens to the
    // right. (0, 0) gives 60; (100, 50) lies in cell 2, 1, whose sum is odd, and gives 60 + 20 +
    // 120 = 200. The sum can pass 255, so it is clipped. The factor 4 moves the value to the bits
    // that grey() reads.
    const int stripes = ((x / 47) + (y / 40)) % 2 ? 120 : 0;
    return uint16_t(4 * std::min(255, 60 + x / 5 + stripes));
}
uint16_t infraredSample(int x, int y)
{
    // Each tip is 255 at its centre and loses 12 per pixel, so it is gone at a distance of 22. Far
    // from both tips the background of 12 is left; at a centre the sum is clipped to 255.
    const auto blob = [&](int cx, int cy) { return std::max(0, 255 - 12 * int(std::hypot(x - cx, y - cy))); };
    return uint16_t(4 * std::min(255, 12 + blob(200, 150) + blob(540, 330)));
}

// Calibration-collection reports (report 2) that begin with these bytes.
size_t countReports(const std::vector<Bytes>& frames, const Bytes& start)
{
    // The first byte of a frame is skipped and start is compared from the second. The size check
    // comes first, so that the comparison cannot run past a short frame: four bytes to match need
    // a frame of at least five.
    return size_t(std::count_if(frames.begin(), frames.end(), [&](const Bytes& f) {
        return f.size() > start.size() && std::equal(start.begin(), start.end(), f.begin() + 1);
    }));
}
// In the camera test the first pattern arrives when visible light is switched on and the second
// when it is switched back, so their counts show whether a mode change touched the light.
const Bytes kVisibleStart = {0x13, 0x00, 0x01, 0x3F};
const Bytes kVisibleEnd = {0x01, 0x00, 0x02};

// Stop frames on the diagnostic collection.
size_t countStops(const CorvelBoardModel& board)
{
    const auto frames = board.commandFrames();
    // Shorter frames are ruled out before the fourth byte is read. Callers take a count beforehand
    // and look at the difference.
    return size_t(std::count_if(frames.begin(), frames.end(), [](const Bytes& f) { return f.size() > 3 && f[3] == 1; }));
}

QRgb shownAt(CameraView* view, int x, int y)
{
    // Grabs the widget as painted, not the picture it holds, so scaling or a shifted drawing would
    // show. Picture pixel (x, y) is found one pixel further right and down in the grab.
    return view->area()->grab().toImage().pixel(x + 1, y + 1);
}

QRgb grey(uint16_t sample)
{
    // Drops the two lowest bits and keeps the next eight, as the window's conversion is expected
    // to do: 840 gives 210, while 0x0400 gives 0x100 and thus 0.
    const int v = (sample >> 2) & 0xFF;
    return qRgb(v, v, v);
}

}  // namespace

// Follows a report from the board to the page, a click from the page to the board, and a menu
// click to another page, then checks that closing the window leaves the laser off.
TEST_F(Window, PagesThroughTheChannel)
{
    connect();
    reportReplies();
    open("SystemTools");
    // The page name was given in mixed case; the start page comes out in lower case.
    EXPECT_EQ(window->startPage(), "systemtools");
    ASSERT_TRUE(pageShows("systemtools.html"));
    ASSERT_TRUE(domHas(window->pageView(), "document.getElementById('statussummary').innerHTML",
                       "Number of faults reported:"));
    const QString summary = js(window->pageView(), "document.getElementById('statussummary').innerText");
    EXPECT_TRUE(summary.contains("NuvraWall Software Version")) << summary.toStdString();
    // The report says "Software version 2.4.1 by nightly"; the summary keeps the number and puts a
    // V before it.
    EXPECT_TRUE(summary.contains("V2.4.1"));
    EXPECT_EQ(js(window->pageView(), "document.querySelector('#statussummary dd').textContent"), "1");
    ASSERT_TRUE(domHas(window->pageView(), "document.getElementById('vislaserbutton').innerHTML", "laseroff"));
    ASSERT_TRUE(domHas(window->menuView(), "document.getElementById('connection').textContent", "Board connected"));
    screenshot(window, "tirnel-systemtools");

    // The inserted laser button calls its slot through the channel.
    js(window->pageView(), "document.querySelector('#vislaserbutton button').click(); 1");
    // The click passes through the channel asynchronously, so the window's state, the button and
    // the board's report each have to be waited for.
    ASSERT_TRUE(pump([&] { return window->isLaserOn(); }));
    ASSERT_TRUE(domHas(window->pageView(), "document.getElementById('vislaserbutton').innerHTML", "laseron"));
    ASSERT_TRUE(pump([&] { return !board->features().empty(); }));
    const Bytes on = board->features().back();
    // Byte 0 is left out. The length 4 is given with the literal for bytes 1 to 4, and the byte
    // after them carries the state: 1 for on, 0 for off.
    EXPECT_EQ(std::string(on.begin() + 1, on.begin() + 5), std::string("\x05:VL", 4));
    EXPECT_EQ(on[5], 1);

    // The refresh link and the menu navigate through nav().
    js(window->menuView(), "document.getElementById('m-systemdetails').click(); 1");
    ASSERT_TRUE(pageShows("systemdetails.html"));
    ASSERT_TRUE(domHas(window->pageView(), "document.getElementById('detailedstatus').innerText", "SN-42"));
    const QString details = js(window->pageView(), "document.getElementById('detailedstatus').innerHTML");
    EXPECT_TRUE(details.contains("Pen &lt;tip&gt; worn")) << details.toStdString();   // text, not markup
    EXPECT_TRUE(details.contains("Replace the tip"));
    // Had the title been inserted as markup, its "<tip>" would have become an element of that
    // name. None may exist.
    EXPECT_EQ(js(window->pageView(), "String(document.querySelectorAll('#detailedstatus tip').length)"), "0");
    screenshot(window, "tirnel-systemdetails");

    // Closing switches the laser off.
    window->close();
    ASSERT_TRUE(pump([&] {
        // One snapshot serves both checks, so the size and the last report belong together. The
        // first report switched the laser on, hence at least two are needed.
        const auto f = board->features();
        return f.size() >= 2 && f.back()[5] == 0;
    }));
}

// With no board the laser button says that the laser could not be switched,
// and keeps showing it off.
TEST_F(Window, TheLaserButtonTellsWhenTheBoardDoesNotTakeIt)
{
    connect();
    reportReplies();
    open("SystemTools");
    ASSERT_TRUE(pageShows("systemtools.html"));
    ASSERT_TRUE(domHas(window->pageView(), "document.getElementById('vislaserbutton').innerHTML", "laseroff"));
    // Armed only now, with the page loaded and the button drawn, so that the failure meets the
    // report sent by the click below.
    ASSERT_TRUE(bus->failNextFeature(kLocation, 7));
    ASSERT_TRUE(bus->sync());
    QString text;
    bool finished = false;
    // The message box is modal, so what reads and closes it has to be waiting before the click.
    duringModal<QMessageBox>(
        [&](QMessageBox* box) {
            text = box->text();
            EXPECT_EQ(box->icon(), QMessageBox::Warning);
            screenshot(box, "tirnel-laser-failed");
        },
        finished);
    onPage("document.querySelector('#vislaserbutton button').click()");
    ASSERT_TRUE(pump([&] { return finished; }, 10000));
    EXPECT_TRUE(text.startsWith("The visible laser could not be switched")) << text.toStdString();
    EXPECT_FALSE(window->isLaserOn());

    // Taken the next time: the button follows.
    onPage("document.querySelector('#vislaserbutton button').click()");
    // The failure was for one report only. A second click that works shows that the refusal left
    // no wrong state behind in the window.
    ASSERT_TRUE(pump([&] { return window->isLaserOn(); }));
    EXPECT_TRUE(domHas(window->pageView(), "document.getElementById('vislaserbutton').innerHTML", "laseron"));
}

// Starts without a board, then attaches and detaches it under the running window. Nothing here
// tells the window, which has to notice by its own repeated check; the 12 second limits leave time
// for that.
TEST_F(Window, ConnectionCheckFollowsTheBoard)
{
    connect(false);
    open();
    ASSERT_TRUE(pageShows("disconnected.html"));
    EXPECT_FALSE(window->isConnected());
    ASSERT_TRUE(domHas(window->menuView(), "document.getElementById('connection').textContent", "Board not connected"));
    screenshot(window, "tirnel-disconnected");

    bus->attach(board.get());
    reportReplies();
    ASSERT_TRUE(pageShows("systemtools.html", 12000));
    EXPECT_TRUE(window->isConnected());

    bus->detach(board.get());
    ASSERT_TRUE(pageShows("disconnected.html", 12000));
    EXPECT_FALSE(window->isConnected());
}

// Checks which page names load and which count as special, and that the regular probe rests on a
// special page and comes back afterwards.
TEST_F(Window, SpecialPagesAndStreamsSuspendTheProbe)
{
    connect();
    reportReplies();
    open();
    ASSERT_TRUE(pageShows("systemtools.html"));
    struct Case {
        QString page;
        QString file;   // empty: nothing loads
        bool special;
    } cases[] = {
        {"calibration", "calibration.html", true}, {"localsettings", "localsettings.html", true},
        {"Camera", "Camera.html", false},
        {"../x", "", false},                       {"", "", false},
        {"statusfiles", "statusfiles.html", false},
    };
    for (const Case& c : cases) {
        // Each case starts from the same ordinary page, so a name that loads nothing can be
        // recognised by that page still showing, and the special state of the case before is
        // cleared.
        window->nav("statusfiles");
        ASSERT_TRUE(pageShows("statusfiles.html"));
        window->nav(c.page);
        if (c.file.isEmpty()) {
            // That nothing happens cannot be polled for, so the test waits a fixed time and then
            // looks.
            pumpFor(300);
            EXPECT_EQ(window->pageView()->url().fileName(), "statusfiles.html") << c.page.toStdString();
        } else {
            EXPECT_TRUE(pageShows(c.file)) << c.page.toStdString();
        }
        // Case matters for this: "Camera" loads as an ordinary page, whereas "camera", used in
        // CameraViewFromTheCameraPage, is special and opens the dialog.
        EXPECT_EQ(window->isSpecialPage(), c.special) << c.page.toStdString();
    }
    // On a special page the probes stop; back home they resume.
    window->nav("calibration");
    const size_t before = countCommands(*board, kProbe);
    pumpFor(11000);
    EXPECT_EQ(countCommands(*board, kProbe), before);
    EXPECT_TRUE(Tirnel::checkSuspended());
    window->nav("systemtools");
    // Asks for two more probes, not one, so that a single question on arriving at the page is not
    // taken for the repeated check running again.
    ASSERT_TRUE(pump([&] { return countCommands(*board, kProbe) > before + 1; }, 16000));

    // A page of another origin is refused by the view.
    window->pageView()->load(QUrl("file:///etc/hostname"));
    pumpFor(500);
    EXPECT_NE(window->pageView()->url().toString(), "file:///etc/hostname");
}

// The saved files must equal what the board sent byte for byte, and a refused command, a missing
// folder name or an unwritable folder must give false.
TEST_F(Window, StatusFilesHoldTheBoardsBytes)
{
    connect();
    // A carriage return and bytes that are not valid UTF-8: passing the log through a text
    // conversion or a text-mode file would change them and fail the comparison below.
    std::string log = "line 1\r\nbytes \x80\xE9\xFF end\n";
    reportReplies();
    board->setReplies("cat /usr/lbo/log/errorLog", CorvelBoardModel::textReplies(log));
    board->setReplies("cat /usr/lbo/user/UserConfig.xml", {CorvelBoardModel::result(0), CorvelBoardModel::end(1)});
    open();
    ASSERT_TRUE(pageShows("systemtools.html"));
    TempDir out;
    const QString folder = QString::fromStdString(out.path());
    EXPECT_TRUE(window->saveSSRFile(folder));
    EXPECT_TRUE(window->saveErrorLog(folder));
    EXPECT_FALSE(window->saveUserConfig(folder));   // a refused command writes nothing
    EXPECT_FALSE(QFile::exists(folder + "/UserConfig.xml"));
    EXPECT_FALSE(window->saveSSRFile(QString()));  // no folder: nothing asked, nothing written
    QFile ssr(folder + "/ssr.xml"), errorLog(folder + "/errorlog.txt");
    ASSERT_TRUE(ssr.open(QIODevice::ReadOnly));
    ASSERT_TRUE(errorLog.open(QIODevice::ReadOnly));
    EXPECT_EQ(ssr.readAll().toStdString(), kReport);
    EXPECT_EQ(errorLog.readAll().toStdString(), log);

    // An unwritable folder: the message, and false.
    const QString locked = folder + "/locked";
    QDir().mkdir(locked);
    chmod(locked.toLocal8Bit().constData(), 0500);
    bool messageShown = false;
    QTimer closer;
    // saveSSRFile() stays in the message box's event loop until the box is closed. The timer fires
    // inside that loop, reads the text and accepts the box; without it the test would hang.
    QObject::connect(&closer, &QTimer::timeout, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            messageShown = box->text().contains("Unable to create a file");
            box->accept();
        }
    });
    closer.start(50);
    // Root may write to a folder whatever its mode, so the 0500 folder proves nothing when the
    // tests run as root.
    if (getuid() != 0) {
        EXPECT_FALSE(window->saveSSRFile(locked));
        EXPECT_TRUE(messageShown);
    }
    EXPECT_FALSE(window->saveSSRFile(folder + "/missing/folder"));
    EXPECT_TRUE(messageShown);
}

// Covers the conversion of camera frames, the signal that passes pictures on, and the files of a
// waveform capture with the folder they go to.
TEST_F(Window, CameraPicturesAndVcdChunks)
{
    struct Case {
        const char* name;
        QByteArray frame;
        bool picture;
    } cases[] = {
        {"exact", QByteArray(752 * 480 * 2, 0), true},
        {"one byte short", QByteArray(752 * 480 * 2 - 1, 0), false},
        {"longer", QByteArray(752 * 480 * 2 + 9, 0), true},
        {"empty", QByteArray(), false},
    };
    // A full frame is 721920 bytes. One byte less gives no picture; extra bytes at the end are
    // ignored.
    for (const Case& c : cases)
        EXPECT_EQ(!Tirnel::cameraFrameToImage(c.frame).isNull(), c.picture) << c.name;
    QByteArray frame(752 * 480 * 2, 0);
    // Values at the edges of the conversion, which shifts right by two and keeps eight bits:
    // 0x03FF gives 255, 0x0400 wraps to 0, 0xFFFF gives 255 and 0x0004 gives 1.
    const uint16_t samples[] = {0x03FF, 0x0400, 0xFFFF, 0x0004};
    for (int i = 0; i < 4; ++i) {
        frame[2 * i] = char(samples[i] & 0xFF);
        frame[2 * i + 1] = char(samples[i] >> 8);
    }
    const QImage grey = Tirnel::cameraFrameToImage(frame);
    EXPECT_EQ(grey.format(), QImage::Format_RGB32);
    EXPECT_EQ(grey.pixel(0, 0), qRgb(255, 255, 255));
    EXPECT_EQ(grey.pixel(1, 0), qRgb(0, 0, 0));
    EXPECT_EQ(grey.pixel(2, 0), qRgb(255, 255, 255));
    EXPECT_EQ(grey.pixel(3, 0), qRgb(1, 1, 1));

    connect();
    reportReplies();
    open();
    int pictures = 0;
    // Adds one only for a picture of full size. The 100 bytes sent second are too short for a
    // picture, so the count stays at 1.
    QObject::connect(window, &Tirnel::newCameraPicture, [&](QPixmap* p) { pictures += p->size() == QSize(752, 480); });
    window->refreshCamera(frame);
    window->refreshCamera(frame.left(100));
    EXPECT_EQ(pictures, 1);

    // Two captures: their own bases, chunks from 0, in a private folder.
    QStringList bases;
    for (int capture = 0; capture < 2; ++capture) {
        window->startVCDCapture();
        EXPECT_TRUE(window->isStreamRunning());
        // The slot is invoked by name with made-up data in place of a stream. Caller and window
        // share a thread, so each call is done before the next line runs.
        for (int chunk = 0; chunk < 2; ++chunk)
            QMetaObject::invokeMethod(window, "vcdDataRxd", Q_ARG(QByteArray, QByteArray("$chunk ") + char('0' + chunk) + '\x9F'));
        bases << window->captureBaseName();
        window->stopVCDCapture();
        EXPECT_FALSE(window->isStreamRunning());
        // Two chunks in each round and a count of 2 both times: the counter starts again with each
        // capture.
        EXPECT_EQ(Tirnel::vcdChunkCounter(), 2u);
        // Chunk 1 is in the file ending in "-1.vcd", while the plain name holds a fixed text. The
        // byte 0x9F shows that chunks are written unconverted.
        QFile base(bases.last() + ".vcd"), second(bases.last() + "-1.vcd");
        ASSERT_TRUE(base.open(QIODevice::ReadOnly));
        EXPECT_EQ(base.readAll(), QByteArray("base file"));
        ASSERT_TRUE(second.open(QIODevice::ReadOnly));
        EXPECT_EQ(second.readAll(), QByteArray("$chunk 1\x9F"));
    }
    const QString folder = QString::fromStdString(runtime) + "/tirnel/";
    EXPECT_TRUE(bases[0].startsWith(folder + "wave_")) << bases[0].toStdString();
    struct stat info;
    ASSERT_EQ(stat((runtime + "/tirnel").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    // The second start came while the first stream was still ending: refused.
    EXPECT_EQ(countCommands(*board, "BUILTIN getTrace TraceMask=2"), 1u);

    // A capture folder that is a link is refused.
    rmdir((runtime + "/tirnel").c_str());
    // The runtime folder is cleared and made anew, so that the name "tirnel" is free for the link.
    // The link leads to a real, writable folder, so a refusal can only come from its being a link.
    QDir(QString::fromStdString(runtime)).removeRecursively();
    mkdir(runtime.c_str(), 0700);
    TempDir elsewhere;
    ASSERT_EQ(symlink(elsewhere.path().c_str(), (runtime + "/tirnel").c_str()), 0);
    EXPECT_TRUE(Tirnel::captureFolder().isEmpty());
}

// Looks at trace, camera and laser from the board's side, by counting the commands, stops and
// reports that reach it.
TEST_F(Window, StreamsAndLaserOnTheBoard)
{
    connect();
    reportReplies();
    // Both streams are empty: here only their start and end matter, not what they carry.
    board->setStream("BUILTIN getTrace TraceMask=60", {});
    board->setStream("BUILTIN getTrace TraceMask=1 ImageFormat=2", {});
    open();
    ASSERT_TRUE(pageShows("systemtools.html"));
    window->starttrace();
    EXPECT_TRUE(window->isStreamRunning());
    // A page's trace ends when another page starts loading.
    const size_t stops = countStops(*board);
    // Emitted by hand, so the window reacts as to a new page while the page itself stays.
    emit window->pageView()->loadStarted();
    ASSERT_TRUE(pump([&] { return countStops(*board) == stops + 1; }));
    window->stoptrace();
    EXPECT_FALSE(window->isStreamRunning());
    EXPECT_EQ(countCommands(*board, "BUILTIN getTrace TraceMask=60"), 1u);

    // A visible camera: stream stop at once, the switch-back a second later.
    window->startcamera(true);
    ASSERT_TRUE(pump([&] { return countCommands(*board, "BUILTIN getTrace TraceMask=1 ImageFormat=2") == 1; }));
    // Taken before the stop, so that a later rise is the report that switches the light back.
    const size_t framesBefore = board->calibrationFrames().size();
    // A dialog's stream outlives a load of its page that starts late: its
    // own stop is the only one (frames reach the board in order).
    const size_t cameraStops = countStops(*board);
    emit window->pageView()->loadStarted();
    window->stopcamera();
    // Still running although the stop was asked for: the stream counts as ended only after the
    // delayed switch-back.
    EXPECT_TRUE(window->isStreamRunning());
    ASSERT_TRUE(pump([&] { return countStops(*board) > cameraStops; }));
    EXPECT_EQ(countStops(*board), cameraStops + 1);
    ASSERT_TRUE(pump([&] { return !window->isStreamRunning(); }));
    EXPECT_GT(board->calibrationFrames().size(), framesBefore);

    // The emergency trace streams, then returns home.
    window->nav("trace");
    ASSERT_TRUE(pageShows("trace.html"));
    window->emergencyStopTrace();
    EXPECT_TRUE(window->isStreamRunning());
    ASSERT_TRUE(pageShows("systemtools.html"));
    EXPECT_FALSE(window->isStreamRunning());

    // Two toggles without a pause must reach the board as two reports in order, on and then off,
    // and not cancel each other out.
    window->toggleVisLaser();
    window->toggleVisLaser();
    EXPECT_FALSE(window->isLaserOn());
    ASSERT_TRUE(pump([&] { return board->features().size() >= 2; }));
    const auto f = board->features();
    EXPECT_EQ(f[f.size() - 2][5], 1);
    EXPECT_EQ(f.back()[5], 0);
}

// Takes the camera dialog through three visits: both modes and Exit, Escape in visible light, and
// Exit in the middle of a mode change. The command and report counts run on from visit to visit,
// so the expected numbers depend on this order.
TEST_F(Window, CameraViewFromTheCameraPage)
{
    connect();
    reportReplies();
    const QByteArray visible = cameraFrame(visibleSample), infrared = cameraFrame(infraredSample);
    // The picture travels as the file frame.raw in a tar archive, so unpacking is tested along
    // with the conversion.
    board->setStream(kCameraCommand, bytes(tarArchive({{"frame.raw", visible}})));
    open();
    ASSERT_TRUE(pageShows("systemtools.html"));

    bool finished = false;
    duringModal<CameraView>(
        [&](CameraView* view) {
            // The window stays up behind the view, on its camera page.
            EXPECT_TRUE(window->isVisible());
            EXPECT_EQ(view->parentWidget(), window);
            EXPECT_TRUE(view->windowFlags() & Qt::FramelessWindowHint);
            EXPECT_TRUE(view->styleSheet().contains("QPushButton:!enabled")) << view->styleSheet().toStdString();
            EXPECT_TRUE(window->isSpecialPage());
            EXPECT_TRUE(pageShows("camera.html"));
            EXPECT_TRUE(view->area()->picture().isNull());
            EXPECT_EQ(shownAt(view, 0, 0), qRgb(255, 255, 255));
            EXPECT_TRUE(view->visibleButton()->isEnabled());
            EXPECT_TRUE(view->irButton()->isEnabled());

            // Visible Mode from idle: the light switched first, then the stream.
            view->visibleButton()->click();
            // The button of the running mode is disabled and the other stays available; during a
            // change both are disabled.
            EXPECT_FALSE(view->visibleButton()->isEnabled());
            EXPECT_TRUE(view->irButton()->isEnabled());
            ASSERT_TRUE(pump([&] { return countReports(board->calibrationFrames(), kVisibleStart) == 1; }));
            ASSERT_TRUE(pump([&] { return countCommands(*board, kCameraCommand) == 1; }));
            ASSERT_TRUE(pump([&] { return !view->area()->picture().isNull(); }, 20000));
            // The corner, a point in a bright cell and one near the far corner, with greys of 60,
            // 200 and 210: a shifted or mirrored picture would not match at all three.
            for (const QPoint p : {QPoint(0, 0), QPoint(100, 50), QPoint(750, 478)})
                EXPECT_EQ(shownAt(view, p.x(), p.y()), grey(visibleSample(p.x(), p.y()))) << p.x() << "," << p.y();
            screenshot(view, "tirnel-camera-visible");

            // IR Mode: stop, the light switched back, 3000 ms, then infrared.
            board->setStream(kCameraCommand, bytes(tarArchive({{"frame.raw", infrared}})));
            const size_t stops = countStops(*board);
            QElapsedTimer switching;
            switching.start();
            view->irButton()->click();
            EXPECT_FALSE(view->visibleButton()->isEnabled());
            EXPECT_FALSE(view->irButton()->isEnabled());
            ASSERT_TRUE(pump([&] { return countStops(*board) == stops + 1; }));
            ASSERT_TRUE(pump([&] { return countReports(board->calibrationFrames(), kVisibleEnd) == 1; }));
            ASSERT_TRUE(pump([&] { return countCommands(*board, kCameraCommand) == 2; }, 20000));
            // The pause is 3000 ms; the 100 ms less allow for timer tolerance.
            EXPECT_GE(switching.elapsed(), 2900);
            EXPECT_EQ(countReports(board->calibrationFrames(), kVisibleStart), 1u) << "infrared needs no switch";
            EXPECT_TRUE(view->visibleButton()->isEnabled());
            EXPECT_FALSE(view->irButton()->isEnabled());
            // The old picture may stay up until the first infrared frame is painted. The greys at
            // this point differ, 220 in visible light and 255 at the pen tip, so the wait really
            // ends with the new picture.
            ASSERT_TRUE(pump([&] { return shownAt(view, 200, 150) == grey(infraredSample(200, 150)); }, 20000));
            EXPECT_EQ(shownAt(view, 10, 10), grey(infraredSample(10, 10)));
            screenshot(view, "tirnel-camera-infrared");

            // Exit: everything disabled, the stream stopped at once, closed later.
            QElapsedTimer closing;
            closing.start();
            view->exitButton()->click();
            EXPECT_FALSE(view->exitButton()->isEnabled());
            EXPECT_FALSE(view->visibleButton()->isEnabled());
            EXPECT_FALSE(view->irButton()->isEnabled());
            // One stop came from the mode change and one from Exit.
            ASSERT_TRUE(pump([&] { return countStops(*board) == stops + 2; }));
            ASSERT_TRUE(pump([&] { return !view->isVisible(); }, 20000));
            EXPECT_GE(closing.elapsed(), 2900);
        },
        finished);
    onPage("tirnel.nav('camera')");
    ASSERT_TRUE(pump([&] { return finished; }, 90000));
    ASSERT_TRUE(pageShows("systemtools.html"));
    EXPECT_FALSE(window->isSpecialPage());
    EXPECT_FALSE(window->isStreamRunning());
    // Still the one from the mode change: leaving from infrared had no light to switch back.
    EXPECT_EQ(countReports(board->calibrationFrames(), kVisibleEnd), 1u);

    // Escape in visible light takes the Exit path: the light is switched back.
    fromMenu<CameraView>("m-camera", [&](CameraView* view) {
        view->visibleButton()->click();
        // The third camera command, after the two of the first visit.
        ASSERT_TRUE(pump([&] { return countCommands(*board, kCameraCommand) == 3; }));
        const size_t stops = countStops(*board);
        QTest::keyClick(view, Qt::Key_Escape);
        EXPECT_FALSE(view->exitButton()->isEnabled());
        ASSERT_TRUE(pump([&] { return countStops(*board) == stops + 1; }));
        ASSERT_TRUE(pump([&] { return countReports(board->calibrationFrames(), kVisibleEnd) == 2; }));
        EXPECT_TRUE(view->isVisible()) << "the view waits for the board";
        QTest::keyClick(view, Qt::Key_Escape);   // a second Escape changes nothing
        ASSERT_TRUE(pump([&] { return !view->isVisible(); }, 20000));
        EXPECT_EQ(countStops(*board), stops + 1);
    });
    EXPECT_FALSE(window->isStreamRunning());
    EXPECT_EQ(countReports(board->calibrationFrames(), kVisibleEnd), 2u);

    // Exit while switching modes: the camera stays stopped.
    fromMenu<CameraView>("m-camera", [&](CameraView* view) {
        view->irButton()->click();
        ASSERT_TRUE(pump([&] { return countCommands(*board, kCameraCommand) == 4; }));
        view->visibleButton()->click();
        view->exitButton()->click();
        ASSERT_TRUE(pump([&] { return !view->isVisible(); }, 20000));
        // Time for a late restart of the camera to show itself before the counts are compared.
        pumpFor(500);
        EXPECT_EQ(countCommands(*board, kCameraCommand), 4u);
        // One from each of the two visits before. Exit came before the change to visible light got
        // as far as switching it.
        EXPECT_EQ(countReports(board->calibrationFrames(), kVisibleStart), 2u);
    });
    EXPECT_FALSE(window->isStreamRunning());
}

// Runs the installation guide four times: with a calibration inside it, asked for twice at once,
// left through an outside link, and with a script trying to leave its page.
TEST_F(Window, InstallationGuideFromItsPage)
{
    connect();
    reportReplies();
    const QString opened = fakeXdgOpen();
    open();
    ASSERT_TRUE(pageShows("systemtools.html"));

    // Full screen over the hidden window; the calibration through the
    // channel, Escape in its screens left to them; Exit through the channel.
    bool finished = false;
    duringModal<DosGuide>(
        [&](DosGuide* guide) {
            EXPECT_FALSE(window->isVisible());
            EXPECT_TRUE(pageShows("beamorainstall.html"));
            ASSERT_TRUE(guideReady(guide));
            // Xvfb has no window manager to keep the full-screen state; what
            // counts is that the guide covers the whole screen.
            const QRect screen = QGuiApplication::primaryScreen()->geometry();
            ASSERT_TRUE(pump([&] { return guide->geometry() == screen; }))
                << guide->geometry().x() << "," << guide->geometry().y() << " " << guide->width() << "x"
                << guide->height();
            EXPECT_TRUE(guide->windowFlags() & Qt::WindowStaysOnTopHint);
            EXPECT_TRUE(guide->windowFlags() & Qt::FramelessWindowHint);
            // The guide's page gets its own channel object, dosguide, and not the main window's.
            EXPECT_EQ(js(guide->view(), "typeof window.tirnel"), "undefined");
            pumpFor(1000);
            screenshot(guide, "tirnel-dosguide");

            bool calibrated = false;
            // A modal scenario within another: this one too is set up before the click that opens
            // its dialog. The guide hides for the calibration and must cover the screen again
            // afterwards.
            duringModal<CorvelCalibrationHost>(
                [&](CorvelCalibrationHost* host) {
                    EXPECT_TRUE(guide->isHidden());
                    EXPECT_EQ(loggedContaining("installation calibration called"), 1u);
                    QTest::keyClick(host, Qt::Key_Escape);
                    pumpFor(300);
                    host->reject();
                },
                calibrated);
            js(guide->view(), "document.getElementById('calibrate').click(); 1");
            ASSERT_TRUE(pump([&] { return calibrated; }, 30000));
            ASSERT_TRUE(pump([&] { return guide->isVisible() && guide->geometry() == screen; }));

            js(guide->view(), "document.getElementById('exit').click(); 1");
            ASSERT_TRUE(pump([&] { return !guide->isVisible(); }));
        },
        finished);
    ASSERT_TRUE(domHas(window->menuView(), "String(typeof window.tirnel)", "object"));
    js(window->menuView(), "document.getElementById('m-beamorainstall').click(); 1");
    ASSERT_TRUE(pump([&] { return finished; }, 120000));
    ASSERT_TRUE(pageShows("systemtools.html"));
    EXPECT_TRUE(window->isVisible());
    EXPECT_FALSE(window->isSpecialPage());

    // Asked twice at once: one guide. Escape released in another window ends it.
    QWidget other;
    other.show();
    finished = false;
    duringModal<DosGuide>(
        [&](DosGuide* guide) {
            int guides = 0;
            pumpFor(500);
            for (QWidget* w : QApplication::topLevelWidgets())
                guides += qobject_cast<DosGuide*>(w) && w->isVisible();
            EXPECT_EQ(guides, 1);
            ASSERT_TRUE(guideReady(guide));
            // The key is released in a window that is not the guide's, and with no press before
            // it; the guide must still be gone when the call returns.
            QTest::keyRelease(&other, Qt::Key_Escape);
            EXPECT_FALSE(guide->isVisible());
        },
        finished);
    // Both calls are in one script, so the second is sent without waiting for the first guide to
    // open.
    onPage("tirnel.nav('beamorainstall'); tirnel.nav('beamorainstall')");
    ASSERT_TRUE(pump([&] { return finished; }, 60000));
    ASSERT_TRUE(pageShows("systemtools.html"));
    EXPECT_TRUE(window->isVisible());

    // An outside link through the channel: handed to the desktop, the guide closed.
    finished = false;
    duringModal<DosGuide>(
        [&](DosGuide* guide) {
            ASSERT_TRUE(guideReady(guide));
            js(guide->view(), "document.getElementById('help').click(); 1");
            ASSERT_TRUE(pump([&] { return !guide->isVisible(); }));
        },
        finished);
    onPage("tirnel.nav('beamorainstall')");
    ASSERT_TRUE(pump([&] { return finished; }, 60000));
    // The script that records the link is a separate process and may write after the guide has
    // closed, so the log is waited for.
    ASSERT_TRUE(pump([&] { return !linesOf(opened).isEmpty(); }));
    EXPECT_EQ(linesOf(opened), QStringList{"https://support.halvane.com/nuvraboard/installation"});
    EXPECT_GE(loggedContaining("Request to Launch External URL"), 1u);
    ASSERT_TRUE(pageShows("systemtools.html"));

    // The guide's view stays on the content folder.
    finished = false;
    duringModal<DosGuide>(
        [&](DosGuide* guide) {
            ASSERT_TRUE(guideReady(guide));
            js(guide->view(), "location.href = 'file:///etc/hostname'; 1");
            pumpFor(1000);
            EXPECT_TRUE(guide->view()->url().path().endsWith("/dosguide/index.html"))
                << guide->view()->url().toString().toStdString();
            guide->Exit();
        },
        finished);
    onPage("tirnel.nav('beamorainstall')");
    ASSERT_TRUE(pump([&] { return finished; }, 60000));
}

// Sends links through a fresh guide each and compares what reached the desktop with the list of
// allowed ones.
TEST_F(Window, LaunchExternalOpensOnlyWebAndMailLinks)
{
    connect();
    reportReplies();
    const QString opened = fakeXdgOpen();
    open();
    // The allowed links arrive in QUrl's form: a space becomes %20, and scheme and host are in
    // lower case. Among the refused are other schemes, a web link with no host, a mail link with
    // no address and a plain path with no scheme.
    struct Case {
        const char* url;
        const char* opened;   // as the desktop receives it; null: refused
    } cases[] = {
        {"https://support.halvane.com/nuvraboard/installation", "https://support.halvane.com/nuvraboard/installation"},
        {"http://example.org/a b?x=1", "http://example.org/a%20b?x=1"},
        {"HTTPS://Example.ORG/", "https://example.org/"},
        {"mailto:support@example.org", "mailto:support@example.org"},
        {"file:///etc/passwd", nullptr},
        {"javascript:alert(1)", nullptr},
        {"ftp://example.org/file", nullptr},
        {"smb://server/share", nullptr},
        {"http:///etc/passwd", nullptr},
        {"mailto:", nullptr},
        {"/usr/bin/xterm", nullptr},
        {"", nullptr},
        {"https://exa mple.org/", nullptr},
    };
    QDir content(window->getContentPath());
    QStringList expected;
    for (const Case& c : cases) {
        EXPECT_EQ(DosGuide::isExternalUrlAllowed(QUrl(c.url)), c.opened != nullptr) << c.url;
        auto* guide = new DosGuide(content, window, Qt::Window | Qt::FramelessWindowHint);
        // The constructor shows the guide by itself; no show() is called here.
        EXPECT_TRUE(guide->isVisible());
        guide->LaunchExternal(c.url);
        EXPECT_FALSE(guide->isVisible()) << c.url;   // refused or not, the guide closes
        delete guide;
        if (c.opened)
            expected << c.opened;
    }
    ASSERT_TRUE(pump([&] { return linesOf(opened).size() >= expected.size(); }));
    // The wait above ends as soon as enough lines are there. This extra time lets a link that
    // should have been refused turn up as well.
    pumpFor(500);
    QStringList got = linesOf(opened);
    // The launches are separate processes that may write in any order, so both lists are sorted
    // before they are compared.
    got.sort();
    expected.sort();
    EXPECT_EQ(got, expected);
}
