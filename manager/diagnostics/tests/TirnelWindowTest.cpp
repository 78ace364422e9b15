// The diagnostics window for real under Xvfb, its pages in WebEngine, the
// optical board played by its model on the fake hidapi.
#include "CorvelOnFake.h"
#include "PageScript.h"
#include "CorvelServices.h"
#include "Tirnel.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QMessageBox>
#include <QTimer>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <sys/stat.h>

using namespace corveltest;

namespace {

const std::string kProbe = "cat /usr/lbo/status/ssr.xml";

// A report with one fault, a software component and a serial number.
const std::string kReport =
    "<?xml version=\"1.0\"?><ssr><serialNumber>SN-42</serialNumber>"
    "<software><c><name>Corvel</name><version>Software version 2.4.1 by nightly</version></c></software>"
    "<hardware><obsrv_1><title>Pen &lt;tip&gt; worn</title><impact>fault</impact><value>7</value>"
    "<diag1>Replace the tip</diag1></obsrv_1></hardware></ssr>";

class Window : public CorvelOnFake {
protected:
    void SetUp() override
    {
        setenv("QTWEBENGINE_CHROMIUM_FLAGS", "--no-sandbox", 1);
        setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 1);
        setenv("LANGUAGE", "en_US", 1);
        unsetenv("TEST_LANG");
        runtime = home_.path() + "/run";
        mkdir(runtime.c_str(), 0700);
        setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
        QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
        CorvelOnFake::SetUp();
    }
    void TearDown() override
    {
        delete window;
        window = nullptr;
        CorvelOnFake::TearDown();
    }
    void open(const QString& page = "systemtools")
    {
        window = new Tirnel(nullptr, page, "V1.3", 0x0D48, 0x000C);
        window->show();
    }
    QString js(QWebEngineView* view, const QString& script) { return pageScript(view, script); }
    bool pageShows(const QString& file, int timeoutMs = 15000)
    {
        return pump([&] { return window->pageView()->url().fileName() == file; }, timeoutMs);
    }
    bool domHas(QWebEngineView* view, const QString& expression, const QString& text, int timeoutMs = 15000)
    {
        return pump([&] { return js(view, expression).contains(text); }, timeoutMs);
    }
    void reportReplies() { board->setReplies(kProbe, CorvelBoardModel::textReplies(kReport)); }

    std::string runtime;
    Tirnel* window = nullptr;
};

size_t countCommands(const CorvelBoardModel& board, const std::string& text)
{
    const auto texts = board.commandTexts();
    return size_t(std::count(texts.begin(), texts.end(), text));
}

}  // namespace

TEST_F(Window, PagesThroughTheChannel)
{
    connect();
    reportReplies();
    open("SystemTools");
    EXPECT_EQ(window->startPage(), "systemtools");
    ASSERT_TRUE(pageShows("systemtools.html"));
    ASSERT_TRUE(domHas(window->pageView(), "document.getElementById('statussummary').innerHTML",
                       "Number of faults reported:"));
    const QString summary = js(window->pageView(), "document.getElementById('statussummary').innerText");
    EXPECT_TRUE(summary.contains("NuvraWall Software Version")) << summary.toStdString();
    EXPECT_TRUE(summary.contains("V2.4.1"));
    EXPECT_EQ(js(window->pageView(), "document.querySelector('#statussummary dd').textContent"), "1");
    ASSERT_TRUE(domHas(window->pageView(), "document.getElementById('vislaserbutton').innerHTML", "laseroff"));
    ASSERT_TRUE(domHas(window->menuView(), "document.getElementById('connection').textContent", "Board connected"));
    screenshot(window, "tirnel-systemtools");

    // The inserted laser button calls its slot through the channel.
    js(window->pageView(), "document.querySelector('#vislaserbutton button').click(); 1");
    ASSERT_TRUE(pump([&] { return window->isLaserOn(); }));
    ASSERT_TRUE(domHas(window->pageView(), "document.getElementById('vislaserbutton').innerHTML", "laseron"));
    ASSERT_TRUE(pump([&] { return !board->features().empty(); }));
    const Bytes on = board->features().back();
    EXPECT_EQ(std::string(on.begin() + 1, on.begin() + 5), std::string("\x05:VL", 4));
    EXPECT_EQ(on[5], 1);

    // The refresh link and the menu navigate through nav().
    js(window->menuView(), "document.getElementById('m-systemdetails').click(); 1");
    ASSERT_TRUE(pageShows("systemdetails.html"));
    ASSERT_TRUE(domHas(window->pageView(), "document.getElementById('detailedstatus').innerText", "SN-42"));
    const QString details = js(window->pageView(), "document.getElementById('detailedstatus').innerHTML");
    EXPECT_TRUE(details.contains("Pen &lt;tip&gt; worn")) << details.toStdString();   // text, not markup
    EXPECT_TRUE(details.contains("Replace the tip"));
    EXPECT_EQ(js(window->pageView(), "String(document.querySelectorAll('#detailedstatus tip').length)"), "0");
    screenshot(window, "tirnel-systemdetails");

    // Closing switches the laser off.
    window->close();
    ASSERT_TRUE(pump([&] {
        const auto f = board->features();
        return f.size() >= 2 && f.back()[5] == 0;
    }));
}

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
        {"Camera", "Camera.html", false},          {"camera", "camera.html", true},
        {"../x", "", false},                       {"", "", false},
        {"statusfiles", "statusfiles.html", false},
    };
    for (const Case& c : cases) {
        window->nav("statusfiles");
        ASSERT_TRUE(pageShows("statusfiles.html"));
        window->nav(c.page);
        if (c.file.isEmpty()) {
            pumpFor(300);
            EXPECT_EQ(window->pageView()->url().fileName(), "statusfiles.html") << c.page.toStdString();
        } else {
            EXPECT_TRUE(pageShows(c.file)) << c.page.toStdString();
        }
        EXPECT_EQ(window->isSpecialPage(), c.special) << c.page.toStdString();
    }
    // On a special page the probes stop; back home they resume.
    window->nav("calibration");
    const size_t before = countCommands(*board, kProbe);
    pumpFor(11000);
    EXPECT_EQ(countCommands(*board, kProbe), before);
    EXPECT_TRUE(Tirnel::checkSuspended());
    window->nav("systemtools");
    ASSERT_TRUE(pump([&] { return countCommands(*board, kProbe) > before + 1; }, 16000));

    // A page of another origin is refused by the view.
    window->pageView()->load(QUrl("file:///etc/hostname"));
    pumpFor(500);
    EXPECT_NE(window->pageView()->url().toString(), "file:///etc/hostname");
}

TEST_F(Window, StatusFilesHoldTheBoardsBytes)
{
    connect();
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
    QObject::connect(&closer, &QTimer::timeout, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            messageShown = box->text().contains("Unable to create a file");
            box->accept();
        }
    });
    closer.start(50);
    if (getuid() != 0) {
        EXPECT_FALSE(window->saveSSRFile(locked));
        EXPECT_TRUE(messageShown);
    }
    EXPECT_FALSE(window->saveSSRFile(folder + "/missing/folder"));
    EXPECT_TRUE(messageShown);
}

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
    for (const Case& c : cases)
        EXPECT_EQ(!Tirnel::cameraFrameToImage(c.frame).isNull(), c.picture) << c.name;
    QByteArray frame(752 * 480 * 2, 0);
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
    QObject::connect(window, &Tirnel::newCameraPicture, [&](QPixmap* p) { pictures += p->size() == QSize(752, 480); });
    window->refreshCamera(frame);
    window->refreshCamera(frame.left(100));
    EXPECT_EQ(pictures, 1);

    // Two captures: their own bases, chunks from 0, in a private folder.
    QStringList bases;
    for (int capture = 0; capture < 2; ++capture) {
        window->startVCDCapture();
        EXPECT_TRUE(window->isStreamRunning());
        for (int chunk = 0; chunk < 2; ++chunk)
            QMetaObject::invokeMethod(window, "vcdDataRxd", Q_ARG(QByteArray, QByteArray("$chunk ") + char('0' + chunk) + '\x9F'));
        bases << window->captureBaseName();
        window->stopVCDCapture();
        EXPECT_FALSE(window->isStreamRunning());
        EXPECT_EQ(Tirnel::vcdChunkCounter(), 2u);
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
    QDir(QString::fromStdString(runtime)).removeRecursively();
    mkdir(runtime.c_str(), 0700);
    TempDir elsewhere;
    ASSERT_EQ(symlink(elsewhere.path().c_str(), (runtime + "/tirnel").c_str()), 0);
    EXPECT_TRUE(Tirnel::captureFolder().isEmpty());
}

TEST_F(Window, StreamsAndLaserOnTheBoard)
{
    connect();
    reportReplies();
    board->setStream("BUILTIN getTrace TraceMask=60", {});
    board->setStream("BUILTIN getTrace TraceMask=1 ImageFormat=2", {});
    open();
    ASSERT_TRUE(pageShows("systemtools.html"));
    window->starttrace();
    EXPECT_TRUE(window->isStreamRunning());
    window->stoptrace();
    EXPECT_FALSE(window->isStreamRunning());
    EXPECT_EQ(countCommands(*board, "BUILTIN getTrace TraceMask=60"), 1u);

    // A visible camera: stream stop at once, the switch-back a second later.
    window->startcamera(true);
    ASSERT_TRUE(pump([&] { return countCommands(*board, "BUILTIN getTrace TraceMask=1 ImageFormat=2") == 1; }));
    const size_t framesBefore = board->calibrationFrames().size();
    window->stopcamera();
    EXPECT_TRUE(window->isStreamRunning());
    ASSERT_TRUE(pump([&] { return !window->isStreamRunning(); }));
    EXPECT_GT(board->calibrationFrames().size(), framesBefore);

    // The emergency trace streams, then returns home.
    window->nav("trace");
    ASSERT_TRUE(pageShows("trace.html"));
    window->emergencyStopTrace();
    EXPECT_TRUE(window->isStreamRunning());
    ASSERT_TRUE(pageShows("systemtools.html"));
    EXPECT_FALSE(window->isStreamRunning());

    window->toggleVisLaser();
    window->toggleVisLaser();
    EXPECT_FALSE(window->isLaserOn());
    ASSERT_TRUE(pump([&] { return board->features().size() >= 2; }));
    const auto f = board->features();
    EXPECT_EQ(f[f.size() - 2][5], 1);
    EXPECT_EQ(f.back()[5], 0);
}
