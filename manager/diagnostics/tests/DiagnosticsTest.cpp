// The capture dialog for real under Xvfb, opened from the window's menu page,
// the optical board played by its model on the fake hidapi; the archive read
// back by unzip, zipinfo and python3, the trace by python3 and sigrok-cli.
// Before any Qt header: the library's own header uses the name "slots".
#include "NuvraWrapper.h"

#include "AsanGlDispatch.h"
#include "CorvelOnFake.h"
#include "PageScript.h"
#include "SimHarness.h"
#include "CorvelServices.h"
#include "Diagnostics.h"
#include "Tirnel.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QHostInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTextEdit>
#include <QTimer>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <csignal>
#include <sys/stat.h>

using namespace corveltest;

namespace {

// SystemModeCaptureIsArchivedWhole looks for this text's size in the archive's listing as well as
// for its bytes, so it can be changed here alone.
const std::string kReport = "<?xml version=\"1.0\"?><ssr><serialNumber>SN-42</serialNumber></ssr>";
// The carriage return and the two bytes that are not valid UTF-8 show that the log is passed on as
// bytes: any text conversion on the way would change them and fail the comparison.
const std::string kErrorLog = "E1 lamp\r\nE2 \x80\xFF bytes\n";
const std::string kUserConfig = "<user><mode>2</mode></user>";
const std::string kFactoryConfig = "<factory><serial>SN-42</serial></factory>";
// The model streams the trace archive in answer to exactly this command, see boardFiles().
const char kVcdCommand[] = "BUILTIN getTrace TraceMask=2";

// Three trace chunks as the board makes them; the last ends without a line feed.
const QByteArray kChunks[] = {
    "$timescale 1000 ps $end\n$scope module logic $end\n$var wire 1 ! pen $end\n$var wire 8 \" x $end\n"
    "$upscope $end\n$enddefinitions $end\n#0\n0!\nb101 \"\n#10\n1!\n",
    "$timescale 1000 ps $end\n$scope module logic $end\n$var wire 1 ! pen $end\n$var wire 8 # y $end\n"
    "$upscope $end\n$enddefinitions $end\n#20\nb11 #\n#30\n0!\n",
    "$var wire 1 ! pen $end\n$enddefinitions $end\n#40\n1!\n#50\nb0 \"",
};

// The error output is joined to the result, so a tool that fails puts its own message into the
// text a test compares or prints.
std::string shell(const std::string& command)
{
    // In a shell line the redirection belongs to the last command alone: of "a | b" it catches b's
    // errors.
    return commandOutput(command + " 2>&1");
}

// A file that cannot be opened gives "<missing>" and not an empty string, so it cannot be taken
// for an empty file.
std::string readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll().toStdString() : std::string("<missing>");
}

// Answers the save dialog and the message boxes of a capture as they appear.
struct SaveDriver {
    QString file;          // chosen; empty: cancel
    // Asking number n, counted from 0, takes entry n - 1. With {good} the first asking gets file,
    // the second good, and a third would fall back to file.
    QStringList files;     // chosen at the later askings, when given
    // Counts the save dialogs; message boxes are kept in messages instead.
    int asked = 0;
    QString offered;       // the name the dialog offered first
    QString title;
    QStringList messages;
    // The slot holds a pointer to this object, so the driver has to stay in place; as a member the
    // timer ends together with it.
    QTimer timer;

    // The click on Stop returns only after the save dialog and its boxes are closed, so the test
    // cannot answer them in its next line. The timer fires inside their nested event loops and
    // answers from there; the driver must therefore exist before the click.
    SaveDriver()
    {
        QObject::connect(&timer, &QTimer::timeout, [this] {
            // Null when nothing modal is open, and the capture dialog itself is neither of the two
            // kinds looked for; in both cases the tick does nothing.
            QWidget* modal = QApplication::activeModalWidget();
            if (auto* fd = qobject_cast<QFileDialog*>(modal)) {
                // The mark sits on the dialog object: the closing call is queued, so another tick
                // may meet the same dialog before it runs. A later dialog is a new object without
                // the mark and gets its own answer.
                if (fd->property("answered").toBool())
                    return;
                fd->setProperty("answered", true);
                // Only the first asking is recorded, as the name offered at a repeated one may
                // differ.
                if (asked == 0) {
                    offered = fd->selectedFiles().value(0);
                    title = fd->windowTitle();
                }
                const QString choice = asked > 0 && asked <= files.size() ? files.at(asked - 1) : file;
                ++asked;
                if (choice.isEmpty()) {
                    // Queued, so that the dialog closes from its own event loop after this slot
                    // has returned, and not from within it.
                    QMetaObject::invokeMethod(fd, "reject", Qt::QueuedConnection);
                } else {
                    // The path goes in twice: selectFile() chooses it, and the name field, which
                    // Qt's own dialog reads on accept, gets it as typed text, also for a path that
                    // does not exist.
                    fd->selectFile(choice);
                    if (auto* edit = fd->findChild<QLineEdit*>("fileNameEdit"))
                        edit->setText(choice);
                    // accept() is protected in QFileDialog, so it is called by name through the
                    // meta object.
                    QMetaObject::invokeMethod(fd, "accept", Qt::QueuedConnection);
                }
            } else if (auto* box = qobject_cast<QMessageBox*>(modal)) {
                if (box->property("answered").toBool())
                    return;
                box->setProperty("answered", true);
                messages << box->text();
                // Null when the box has no Yes button: a question is answered with Yes, a plain
                // notice is just closed.
                QAbstractButton* yes = box->button(QMessageBox::Yes);
                if (yes)
                    QMetaObject::invokeMethod(yes, "click", Qt::QueuedConnection);
                else
                    QMetaObject::invokeMethod(box, "accept", Qt::QueuedConnection);
            }
        });
        timer.start(30);
    }
};

// The fixture for all the tests here. open() connects the board, fills in its answers and brings
// up the window; runDialog() then opens the capture dialog from the menu page and runs the test's
// body within its modal run. The body drives it with startRecording(), click() and a SaveDriver,
// and checks with expectLeft() that it left nothing behind. What a test needs later it copies out,
// since the dialog is deleted before runDialog() returns.
class Capture : public CorvelOnFake {
protected:
    // The order matters: Qt reads the environment as it starts, and takes the attribute for shared
    // OpenGL contexts only before the application object exists, so all of this stands before the
    // base's SetUp().
    void SetUp() override
    {
        setenv("QTWEBENGINE_CHROMIUM_FLAGS", "--no-sandbox", 1);
        setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 1);
        // The tests compare the dialog's English texts word for word.
        setenv("LANGUAGE", "en_US", 1);
        runtime = home_.path() + "/run";
        // A runtime directory has to belong to its user alone; Qt complains about one with wider
        // permissions.
        mkdir(runtime.c_str(), 0700);
        setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
        QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
        nuvra::keepGlDispatchLoaded();
        CorvelOnFake::SetUp();
        // The trailing slash is part of the value: tests append file names to it directly.
        folder = QString::fromStdString(runtime) + "/tirnel/";
    }
    void TearDown() override
    {
        // The window was made after the base's set-up and so goes before its teardown. The pointer
        // is null in a test that did not call open(), which delete allows.
        delete window;
        window = nullptr;
        CorvelOnFake::TearDown();
    }
    // Without the report the model gets no answer for its command, while the other files and the
    // trace stay available. open() calls this with no board connected too, so board must point to
    // a model in that case as well.
    void boardFiles(bool withReport)
    {
        if (withReport)
            board->setReplies("cat /usr/lbo/status/ssr.xml", CorvelBoardModel::textReplies(kReport));
        board->setReplies("cat /usr/lbo/log/errorLog", CorvelBoardModel::textReplies(kErrorLog));
        board->setReplies("cat /usr/lbo/user/UserConfig.xml", CorvelBoardModel::textReplies(kUserConfig));
        board->setReplies("cat /usr/lbo/factory/FactoryConfig.xml", CorvelBoardModel::textReplies(kFactoryConfig));
        // The trace comes as one tar archive of three members, which is why tests wait for a chunk
        // counter of 3.
        board->setStream(kVcdCommand, bytes(tarArchive({{"t0.vcd", kChunks[0]}, {"t1.vcd", kChunks[1]},
                                                        {"t2.vcd", kChunks[2]}})));
    }
    // An assertion that fails in here returns from open() alone, so callers wrap the call in
    // ASSERT_NO_FATAL_FAILURE. The answers are in place before the window is made, so whatever it
    // asks at its start finds them.
    void open(bool withReport = true, bool withBoard = true)
    {
        connect(withBoard);
        boardFiles(withReport);
        window = new Tirnel(nullptr, "systemtools", "V1.3", 0x0D48, 0x000C);
        window->show();
        // Without a board the window shows its "disconnected" page; the menu still offers the capture.
        const QString page = withBoard ? "systemtools.html" : "disconnected.html";
        ASSERT_TRUE(pump([&] { return window->pageView()->url().fileName() == page; }, 15000));
        // The menu is a web view of its own and can be later than the page; before its "tirnel"
        // object exists runDialog() could not navigate.
        ASSERT_TRUE(pump([&] { return menuReady(); }, 15000));
    }
    bool menuReady()
    {
        // The object is turned into a truth value and then into text, so the answer is "true" or
        // "false" whatever the object looks like.
        return js(window->menuView(), "String(!!window.tirnel)") == "true";
    }
    QString js(QWebEngineView* view, const QString& script) { return pageScript(view, script); }
    // Searches the window's descendants, so it gives null both before the dialog is made and after
    // it is deleted; runDialog() relies on the second to learn that the run is over.
    Diagnostics* dialog() const { return window ? window->findChild<Diagnostics*>() : nullptr; }

    // Opens the dialog from the menu page and runs body inside its modal run;
    // returns once the window has deleted the dialog.
    void runDialog(const std::function<void(Diagnostics*)>& body)
    {
        bool ran = false;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            Diagnostics* d = dialog();
            // Inside the modal run (the window hides just before it): the
            // constructor itself processes events.
            if (!d || ran || !d->isVisible() || window->isVisible())
                return;
            // Stopped before the body runs: the body processes events itself, and a further tick
            // would enter it a second time.
            poll.stop();
            ran = true;
            body(d);
            // The body has usually left the dialog by now. The pointer is compared with the one
            // still in the window before it is used, since d may no longer exist.
            if (dialog() == d && d->isVisible())
                d->done(0);   // a failed body still ends the modal run
        });
        // Started before the menu is asked, so the ticks come in whichever event loop runs next,
        // the dialog's own included.
        poll.start(20);
        js(window->menuView(), "tirnel.nav('diagnostics'); 1");
        // Two minutes leave room for a full thirty-second recording with its waits and its save.
        ASSERT_TRUE(pump([&] { return ran && !dialog(); }, 120000));
        EXPECT_TRUE(window->isVisible());
        EXPECT_TRUE(pump([&] { return window->pageView()->url().fileName() == "systemtools.html"; }));
    }
    // QTest would send a click to a disabled button without complaint and the test would fail much
    // later, so the button's state is checked first. A failure returns from click() only; the
    // caller goes on.
    static void click(QPushButton* b)
    {
        ASSERT_TRUE(b->isVisible() && b->isEnabled()) << b->objectName().toStdString();
        QTest::mouseClick(b, Qt::LeftButton);
    }
    // Moves the pointer of the test's X server, so the events reach the dialog by way of the
    // window system, unlike those QTest makes.
    void x(const std::string& command)
    {
        ASSERT_EQ(std::system(("DISPLAY=" + display.name() + " xdotool " + command + " >/dev/null 2>&1").c_str()), 0)
            << command;
    }
    // Start, then Start (system or private): the dialog records.
    void startRecording(Diagnostics* d, bool privateMode)
    {
        click(d->button("startButton"));
        ASSERT_EQ(Diagnostics::state(), Diagnostics::Ready);
        ASSERT_TRUE(QFile::exists(folder + "info.txt"));
        screenshot(d, "capture-ready");
        click(d->button(privateMode ? "startPrivateButton" : "startSystemButton"));
        ASSERT_EQ(Diagnostics::state(), Diagnostics::Recording);
    }
    // Counts the command frames sent to the board whose fourth byte is 1; the length is tested
    // first, so shorter frames are not read past their end. The count runs on over a test, so
    // compare it with an earlier one when there is more than one recording.
    size_t stops() const
    {
        size_t n = 0;
        for (const auto& f : board->commandFrames())
            n += f.size() > 3 && f[3] == 1;
        return n;
    }
    // To be called in the body, after the dialog was left: it is hidden then but not yet deleted,
    // so its result can still be read. State and wrapper are static and would otherwise carry over
    // into the next dialog.
    void expectLeft(Diagnostics* d)
    {
        EXPECT_EQ(Diagnostics::state(), Diagnostics::Idle);
        EXPECT_EQ(Diagnostics::wrapper(), nullptr);
        EXPECT_FALSE(QFileInfo::exists(folder)) << "the capture folder is removed";
        EXPECT_EQ(d->result(), 0);
    }

    std::string runtime;
    QString folder;
    // Null until open() has made it; dialog() allows for that.
    Tirnel* window = nullptr;
};

// Members of an archive by python3's zipfile: "name method size" lines.
std::string zipMembers(const QString& zip)
{
    // Sorted by name, so tests can rely on a line's position. Method 8 is deflate, and the size is
    // the uncompressed one. The path stands in single quotes and must not contain one.
    return shell("/usr/bin/python3 -c \"import zipfile,sys\nz=zipfile.ZipFile(sys.argv[1])\nfor i in sorted(z.infolist(), "
                 "key=lambda i: i.filename): print(i.filename, i.compress_type, i.file_size)\" '" +
                 zip.toStdString() + "'");
}

// Writes the raw bytes with no line feed added, so the result compares exactly, even for the error
// log that is not valid text. For a name not in the archive Python's error message comes back and
// the comparison fails.
std::string zipMember(const QString& zip, const std::string& name)
{
    return shell("/usr/bin/python3 -c \"import zipfile,sys\nsys.stdout.buffer.write(zipfile.ZipFile(sys.argv[1]).read(sys.argv[2]))"
                 "\" '" + zip.toStdString() + "' '" + name + "'");
}

}  // namespace

// One recording stopped by hand, checked first in the dialog and then in the archive it left. The
// archive is read after the dialog is gone, so nothing in the capture folder can stand in for it.
TEST_F(Capture, SystemModeCaptureIsArchivedWhole)
{
    ASSERT_NO_FATAL_FAILURE(open());
    const QString documents = QString::fromStdString(home) + "/Documents";
    const QString target = documents + "/capture.zip";
    // Copied out of the SaveDriver, which lives in the body only.
    QString offered, title;
    QStringList percents;
    runDialog([&](Diagnostics* d) {
        EXPECT_EQ(Diagnostics::state(), Diagnostics::Idle);
        // The window system sets the size some time after the dialog appears, so it is waited for.
        EXPECT_TRUE(pump([&] { return d->geometry() == QRect(0, 0, 1920, 1080); })) << "full screen";
        EXPECT_TRUE(d->button("startButton")->isVisible());
        EXPECT_FALSE(d->button("startSystemButton")->isVisible());
        EXPECT_FALSE(d->button("stopButton")->isEnabled());
        EXPECT_EQ(d->instruction()->text(), "Click Start to Begin");
        EXPECT_NE(Diagnostics::wrapper(), nullptr);
        screenshot(d, "capture-idle");

        // Sampled from before the start: on a loaded machine the start's own
        // waits can outlast the first tick and the Stop button's delay. The
        // first look at the recording comes before them (timers fire in turn).
        struct Look {
            QString percent;
            bool stop, exit;
        };
        // Declared before the timer that appends to it and so destroyed after it, also when an
        // assertion leaves the body early.
        QList<Look> looks;
        QTimer sample;
        // Label and buttons are read in one tick, so the three values of a Look belong to the same
        // moment.
        QObject::connect(&sample, &QTimer::timeout, [&] {
            if (Diagnostics::state() == Diagnostics::Recording)
                looks.append({d->percent()->text(), d->button("stopButton")->isEnabled(),
                              d->button("exitButton")->isEnabled()});
        });
        sample.start(20);
        ASSERT_NO_FATAL_FAILURE(startRecording(d, false));
        // By the time the recording runs the board's report is already in the capture folder.
        EXPECT_EQ(readFile(folder + "ssr.xml"), kReport);
        EXPECT_EQ(d->instruction()->text(), "Recording. Click 'Stop' to finish early.");
        ASSERT_TRUE(pump([&] { return !looks.isEmpty(); }, 5000));
        EXPECT_EQ(looks.first().percent, "30s");
        EXPECT_FALSE(looks.first().stop) << "Stop waits 1500 ms";
        EXPECT_FALSE(looks.first().exit);
        // The board streams its chunks into the capture folder.
        ASSERT_TRUE(pump([&] { return Tirnel::vcdChunkCounter() == 3; }));

        ASSERT_TRUE(pump([&] {
            return std::any_of(looks.begin(), looks.end(), [](const Look& l) { return l.percent == "29s"; });
        }, 5000));
        // No more looks are needed once the label has reached "29s"; the loop below judges a
        // finished list.
        sample.stop();
        for (const Look& l : looks) {
            if (l.percent == "30s") {
                EXPECT_FALSE(l.stop) << "Stop is enabled only after the first tick";
            }
        }
        // A drag on the dialog draws with the pointer (pen 1's colour).
        // Each step painted before the next, as a hand would draw.
        x("mousemove --sync 300 250 mousedown 1");
        // Four steps, to 350, 400, 450 and 500, at height 250. The stroke thus runs from 300 to
        // 500, and its middle (400, 250) is the pixel checked in the picture later.
        for (int px = 350; px <= 500; px += 50) {
            pumpFor(60);
            x("mousemove --sync " + std::to_string(px) + " 250");
        }
        pumpFor(60);
        x("mouseup 1");
        // Time for the release and the last piece of the stroke to be handled before Stop ends the
        // recording.
        pumpFor(300);
        ASSERT_TRUE(pump([&] { return d->button("stopButton")->isEnabled(); }, 5000));
        screenshot(d, "capture-recording");

        // Made just before the click, since the save dialog opens within it.
        SaveDriver save;
        save.file = target;
        click(d->button("stopButton"));
        // Already filled in: the click came back only after the save was done.
        offered = save.offered;
        title = save.title;
        EXPECT_EQ(Diagnostics::state(), Diagnostics::Idle);
        EXPECT_EQ(d->instruction()->text(),
                  "Complete. Click 'Exit' to leave this page or 'Start' to record another file.");
        // The folder goes with the save and not only with the exit, so a second recording begins
        // with an empty one.
        EXPECT_FALSE(QFileInfo::exists(folder));
        EXPECT_TRUE(d->button("startButton")->isEnabled());
        EXPECT_TRUE(d->button("startButton")->isVisible());
        EXPECT_FALSE(d->button("stopButton")->isEnabled());
        EXPECT_EQ(d->button("startSystemButton")->text(), "Start (system)");
        screenshot(d, "capture-complete");
        click(d->button("exitButton"));
        expectLeft(d);
    });
    EXPECT_EQ(title, "Save Diagnostic Data");
    EXPECT_TRUE(offered.startsWith(documents + "/Diagnostics_" + QHostInfo::localHostName() + "_"))
        << offered.toStdString();
    EXPECT_TRUE(offered.endsWith(QDateTime::currentDateTime().toString("yyyy-MM-dd_hhmm") + ".zip") ||
                offered.endsWith(".zip"));
    // A single recording sends the board a single stop.
    EXPECT_EQ(stops(), 1u);

    // The archive: top-level members, deflated, bytes as the board sent them.
    ASSERT_TRUE(QFile::exists(target));
    const std::string listing = shell("unzip -l '" + target.toStdString() + "'");
    for (const char* member : {"ssr.xml", "errorlog.txt", "UserConfig.xml", "FactoryConfig.xml", "info.txt",
                               "annotation.png", "wave_"})
        EXPECT_NE(listing.find(member), std::string::npos) << member << "\n" << listing;
    EXPECT_EQ(listing.find("/"), listing.find(target.toStdString().substr(0, 1))) << "no folders inside";
    const std::string zipinfo = shell("zipinfo '" + target.toStdString() + "'");
    // "defN" is zipinfo's mark for a deflated member, "stor" its mark for one stored without
    // compression.
    EXPECT_NE(zipinfo.find("defN"), std::string::npos) << zipinfo;
    EXPECT_EQ(zipinfo.find("stor"), std::string::npos) << zipinfo;
    const std::string members = zipMembers(target);
    EXPECT_NE(members.find("ssr.xml 8 " + std::to_string(kReport.size())), std::string::npos) << members;
    EXPECT_EQ(zipMember(target, "ssr.xml"), kReport);
    EXPECT_EQ(zipMember(target, "errorlog.txt"), kErrorLog);
    EXPECT_EQ(zipMember(target, "UserConfig.xml"), kUserConfig);
    EXPECT_EQ(zipMember(target, "FactoryConfig.xml"), kFactoryConfig);
    // info.txt: the suite's version as the control panel shows it (the project's), and this system.
    const std::string project = readFile(QStringLiteral(NUVRA_SOURCE_DIR "/CMakeLists.txt"));
    // The text sought is nine characters long, so the version starts at at + 9 and runs to the
    // next closing bracket. The leading space keeps "cmake_minimum_required(VERSION" from
    // matching. It must stay the last argument of its call, or the rest of the arguments would be
    // taken along.
    const size_t at = project.find(" VERSION ");
    ASSERT_NE(at, std::string::npos);
    const std::string version = project.substr(at + 9, project.find(')', at) - at - 9);
    // printf and the tr below leave out the final line feed, as both values stand inside a line of
    // the expected text.
    const std::string pretty = shell(". /etc/os-release && printf %s \"$PRETTY_NAME\"");
    const std::string kernel = shell("uname -r | tr -d '\\n'");
    EXPECT_EQ(zipMember(target, "info.txt"), "NuvraManager - Version " + version + ".\n" +
                                                 QHostInfo::localHostName().toStdString() + "\n" + pretty +
                                                 ", linux kernel " + kernel + "\nNuvraManager Word Size: 64\n");
    // Member times are the files' own (this minute, give or take the run).
    const std::string times = shell("/usr/bin/python3 -c \"import zipfile,sys,time\nz=zipfile.ZipFile(sys.argv[1])\n"
                                    "print(all(abs(time.mktime(i.date_time+(0,0,-1))-time.time())<600 for i in "
                                    "z.infolist()))\" '" + target.toStdString() + "'");
    // mktime() takes a member's six date fields as local time, and the -1 leaves it to find out
    // about daylight saving. Ten minutes of tolerance cover a slow run, but not a wrong time zone
    // or a zero date.
    EXPECT_EQ(times, "True\n");

    // The drawing: the screen's size, white, pen 1's green where the drag went.
    const std::string picture = shell(
        "/usr/bin/python3 -c \"import zipfile,sys,io\nfrom PIL import Image\nz=zipfile.ZipFile(sys.argv[1])\n"
        "im=Image.open(io.BytesIO(z.read('annotation.png'))).convert('RGB')\n"
        "print(im.size[0], im.size[1], im.getpixel((5,5)), im.getpixel((400,250)))\" '" + target.toStdString() + "'");
    // (5, 5) lies away from the stroke and shows the background, (400, 250) is on the stroke.
    EXPECT_EQ(picture, "1920 1080 (255, 255, 255) (0, 250, 0)\n");

    // The trace: one header, the chunks' value changes in order, readable by sigrok-cli.
    std::string wave;
    // Each line reads "name method size", and the trace's name is not fixed, so the part before
    // the first space is taken from the line that begins with "wave_".
    const QStringList names = QString::fromStdString(members).split('\n');
    for (const QString& n : names)
        if (n.startsWith("wave_"))
            wave = n.section(' ', 0, 0).toStdString();
    ASSERT_FALSE(wave.empty()) << members;
    EXPECT_EQ(members.find("-0.vcd"), std::string::npos) << "the chunks are merged into the base file";
    const std::string merged = zipMember(target, wave);
    // All three chunks declare pen, yet it appears once; x and y come from one chunk each. The
    // last chunk ended without a line feed, and the merged file has one there.
    EXPECT_EQ(merged,
              "$version VCD generator V1.0. $end\n$comment VCD generator by Halvane $end\n$timescale 1000 ps $end\n"
              "$scope module logic $end\n$var wire 1 ! pen $end\n$var wire 8 \" x $end\n$var wire 8 # y $end\n"
              "$upscope $end\n$enddefinitions $end\n#0\n0!\nb101 \"\n#10\n1!\n#20\nb11 #\n#30\n0!\n#40\n1!\n#50\n"
              "b0 \"\n");
    TempDir out;
    const std::string file = out.path() + "/merged.vcd";
    // The stream is a temporary that is closed at the end of this statement, so the file is
    // complete when sigrok-cli reads it.
    std::ofstream(file, std::ios::binary) << merged;
    const std::string sigrok = shell("sigrok-cli -I vcd -i '" + file + "' --show");
    EXPECT_NE(sigrok.find("- pen: logic"), std::string::npos) << sigrok;
}

// Lets the countdown run out and checks that every second was shown once and in order, and that
// the save then starts by itself.
TEST_F(Capture, ThirtySecondsInPrivateMode)
{
    ASSERT_NO_FATAL_FAILURE(open());
    const QString target = QString::fromStdString(home) + "/Documents/full.zip";
    QStringList percents;
    runDialog([&](Diagnostics* d) {
        // Sampling starts before the recording does: on a loaded machine the
        // start's own waits can outlast the first ticks.
        QTimer sample;
        QObject::connect(&sample, &QTimer::timeout, [&] {
            // A label is added only when it differs from the last one, so the list holds one entry
            // a second although the timer looks about twenty times in that span. Texts that do not
            // end in "s" are no countdown and are left out.
            if (Diagnostics::state() == Diagnostics::Recording && d->percent()->text().endsWith('s') &&
                (percents.isEmpty() || percents.last() != d->percent()->text()))
                percents << d->percent()->text();
        });
        sample.start(50);
        ASSERT_NO_FATAL_FAILURE(startRecording(d, true));
        // The save dialog opens at the last tick with no click from the test, so the driver has to
        // be there beforehand; with none, the dialog would wait for an answer.
        SaveDriver save;
        save.file = target;
        // Nobody stops it: the thirtieth tick ends it.
        ASSERT_TRUE(pump([&] { return save.asked == 1 && Diagnostics::state() == Diagnostics::Idle; }, 60000));
        // The save is over, so percents is complete before the body goes on.
        sample.stop();
        EXPECT_EQ(d->instruction()->text(),
                  "Complete. Click 'Exit' to leave this page or 'Start' to record another file.");
        click(d->button("exitButton"));
        expectLeft(d);
    });
    QStringList expected = {"30s"};
    // Together with "30s" this makes thirty labels, down to "1s"; "0s" is not expected.
    for (int s = 29; s >= 1; --s)
        expected << QString::number(s) + "s";
    EXPECT_EQ(percents, expected);
    // Seven members: four files from the board, info.txt, annotation.png and the trace. Trimming
    // matters, as the listing's final line feed would otherwise count as an eighth line.
    EXPECT_EQ(QString::fromStdString(zipMembers(target)).trimmed().split('\n').size(), 7) << zipMembers(target);
}

// The board is connected and streams its trace, but gives no report. The report decides whether
// the other three files are asked for, although the model could answer for them.
TEST_F(Capture, WithoutTheStatusReportOnlyTheCapturesOwnFiles)
{
    ASSERT_NO_FATAL_FAILURE(open(false));
    const QString target = QString::fromStdString(home) + "/Documents/noreport.zip";
    runDialog([&](Diagnostics* d) {
        ASSERT_NO_FATAL_FAILURE(startRecording(d, false));
        EXPECT_FALSE(QFile::exists(folder + "ssr.xml"));
        EXPECT_FALSE(QFile::exists(folder + "errorlog.txt")) << "no report: no further files asked";
        ASSERT_TRUE(pump([&] { return d->button("stopButton")->isEnabled(); }, 5000));
        SaveDriver save;
        save.file = target;
        click(d->button("stopButton"));
        click(d->button("exitButton"));
        expectLeft(d);
    });
    const std::string members = zipMembers(target);
    const QStringList lines = QString::fromStdString(members).trimmed().split('\n');
    // In the order of their names: the drawing, the information and the trace.
    ASSERT_EQ(lines.size(), 3) << members;
    EXPECT_TRUE(lines[0].startsWith("annotation.png 8 "));
    EXPECT_TRUE(lines[1].startsWith("info.txt 8 "));
    EXPECT_TRUE(lines[2].startsWith("wave_"));
}

// With no board the capture still saves what this computer has, and says
// what the board did not give, instead of "Complete.".
TEST_F(Capture, WithNoBoardTheOutcomeSaysWhatIsMissing)
{
    // The model has its answers but is not connected, so nothing of them can reach the capture.
    ASSERT_NO_FATAL_FAILURE(open(true, false));
    const QString target = QString::fromStdString(home) + "/Documents/noboard.zip";
    QString outcome;
    runDialog([&](Diagnostics* d) {
        ASSERT_NO_FATAL_FAILURE(startRecording(d, false));
        // Stop becomes available without any data from the board; the recording does not depend on
        // the stream.
        ASSERT_TRUE(pump([&] { return d->button("stopButton")->isEnabled(); }, 5000));
        SaveDriver save;
        save.file = target;
        click(d->button("stopButton"));
        // Copied, because the dialog is deleted before the text is compared.
        outcome = d->instruction()->text();
        screenshot(d, "capture-no-board");
        click(d->button("exitButton"));
        expectLeft(d);
    });
    EXPECT_EQ(outcome.toStdString(),
              "Saved without the board's status files and its trace, which the board did not send. Check that the "
              "NuvraBoard is connected, then click 'Start' to record again, or 'Exit' to leave this page.");
    const QStringList lines = QString::fromStdString(zipMembers(target)).trimmed().split('\n');
    // Only what this computer makes itself: no trace file is put in when no chunk came.
    ASSERT_EQ(lines.size(), 2) << zipMembers(target);
    EXPECT_TRUE(lines[0].startsWith("annotation.png 8 "));
    EXPECT_TRUE(lines[1].startsWith("info.txt 8 "));
}

// Leaves the dialog by Escape, once before and once during a recording. No SaveDriver stands by:
// Escape must not ask for a file, or the save dialog would stay open unanswered. The second round
// also shows that the first left no state behind.
TEST_F(Capture, EscapeTakesTheExitPath)
{
    ASSERT_NO_FATAL_FAILURE(open());
    struct Case {
        const char* name;
        bool record;
    } cases[] = {{"ready", false}, {"recording", true}};
    size_t stopsBefore = 0;
    for (const Case& c : cases) {
        runDialog([&](Diagnostics* d) {
            EXPECT_EQ(Diagnostics::state(), Diagnostics::Idle) << c.name << ": every dialog starts in Idle";
            EXPECT_FALSE(d->destinationsSaved()) << "no board in the library: nothing saved, nothing set";
            click(d->button("startButton"));
            ASSERT_EQ(Diagnostics::state(), Diagnostics::Ready);
            if (c.record) {
                click(d->button("startPrivateButton"));
                ASSERT_EQ(Diagnostics::state(), Diagnostics::Recording);
                EXPECT_TRUE(d->annotating());
                // Waits until the stream has really delivered, so that there is something for
                // Escape to stop.
                ASSERT_TRUE(pump([&] { return Tirnel::vcdChunkCounter() == 3; }));
                // Taken right before the key, so the difference checked after the run is Escape's
                // alone.
                stopsBefore = stops();
            }
            ASSERT_TRUE(QFileInfo::exists(folder));
            QTest::keyClick(d, Qt::Key_Escape);
            EXPECT_FALSE(d->isVisible()) << c.name;
            EXPECT_FALSE(d->annotating()) << c.name;
            expectLeft(d);
        });
        if (c.record) {
            // Exactly one more: neither a stream left running nor a second stop.
            EXPECT_EQ(stops(), stopsBefore + 1) << "the board's stream is stopped";
        }
        EXPECT_FALSE(window->isStreamRunning()) << c.name;
    }
}

// All three cases run in one dialog, one after the other, so each also proves that the save before
// it left the dialog ready to record again.
TEST_F(Capture, FailedSavesAreShownAndNeverAddedTo)
{
    ASSERT_NO_FATAL_FAILURE(open());
    TempDir out;
    const QString dir = QString::fromStdString(out.path());
    const QString good = dir + "/good.zip";
    struct Case {
        const char* name;
        // Given to the SaveDriver as its first choice; empty means that the dialog is cancelled.
        QString file;
        // The choices for further askings, needed only where the first file cannot be replaced.
        QStringList later;
        QString text;
        bool asksTwice;
    } cases[] = {
        {"cancelled", "", {}, "Cancelled, nothing was saved. Click 'Exit' to leave this page or 'Start' to try again.",
         false},
        {"unwritable", "/proc/capture.zip", {},
         "Nothing was saved: the archive could not be written. Click 'Exit' to leave this page or 'Start' to try again.",
         false},
        // A file that exists and cannot be removed: asked again, then saved elsewhere.
        {"not removable", "/proc/version", {good},
         "Complete. Click 'Exit' to leave this page or 'Start' to record another file.", true},
    };
    runDialog([&](Diagnostics* d) {
        for (const Case& c : cases) {
            ASSERT_NO_FATAL_FAILURE(startRecording(d, false));
            ASSERT_TRUE(pump([&] { return d->button("stopButton")->isEnabled(); }, 5000));
            // A new driver for each case, so the number of askings and the messages start from
            // nothing.
            SaveDriver save;
            save.file = c.file;
            save.files = c.later;
            click(d->button("stopButton"));
            EXPECT_EQ(d->instruction()->text(), c.text) << c.name;
            EXPECT_EQ(save.asked, c.asksTwice ? 2 : 1) << c.name;
            EXPECT_FALSE(QFileInfo::exists(folder)) << c.name;
            EXPECT_TRUE(d->button("startButton")->isEnabled()) << c.name;
            EXPECT_TRUE(d->button("exitButton")->isEnabled()) << c.name;
            if (c.asksTwice) {
                // Qt's save dialog may first put its own question about overwriting, which the
                // driver answers with Yes. So the number of boxes is left open and only the last
                // one's text is fixed.
                EXPECT_GE(save.messages.size(), 1) << save.messages.join('|').toStdString();
                EXPECT_TRUE(save.messages.last().contains("could not be replaced")) << save.messages.join('|').toStdString();
                EXPECT_TRUE(d->log()->toPlainText().contains("Warning: Couldn't remove zip file with same name"));
                EXPECT_TRUE(QFile::exists(good));
            }
        }
        EXPECT_FALSE(QFileInfo::exists("/proc/capture.zip"));
        screenshot(d, "capture-failed");
        click(d->button("exitButton"));
        expectLeft(d);
    });
    // The save after the failed attempt wrote a whole archive, the board's report included.
    EXPECT_NE(zipMembers(good).find("ssr.xml 8"), std::string::npos) << zipMembers(good);
}

// Calls the merge directly on a dialog that is not shown, with small files written by hand. The
// cases cover the order of the chunks, declarations that repeat, chunks without value changes and
// a missing final line feed.
TEST_F(Capture, TraceChunksMergeIntoTheBaseFile)
{
    connect();
    auto* d = new Diagnostics(nullptr, Qt::Window | Qt::FramelessWindowHint);
    QList<int> progress;
    // The slot refers to the local list, so the dialog must be deleted before the list goes; the
    // delete at the end sees to that. The checks in between are EXPECTs, which do not return
    // early.
    QObject::connect(d->progress(), &QProgressBar::valueChanged, [&](int v) { progress << v; });
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, QByteArray>> files;   // in order of writing
        QByteArray body;     // after the header
        QByteArray vars;     // the collected $var lines, sorted
        // The values the progress bar reports: one for each chunk, counted from 0.
        QList<int> progress;
        // The number of files with the base file included: base and three chunks give 4, while the
        // values reach only 2.
        int maximum;
    } cases[] = {
        {"base and chunks 0 to 2",
         {{"w.vcd", "base file"}, {"w-0.vcd", "$var a $end\n#1\n1a\n"}, {"w-1.vcd", "$var b $end\n#2\n0b\n"},
          {"w-2.vcd", "#3\n1a"}},
         "#1\n1a\n#2\n0b\n#3\n1a\n", "$var a $end\n$var b $end\n", {0, 1, 2}, 4},
        {"shared $var line and a chunk without #",
         {{"w.vcd", "base file"}, {"w-0.vcd", "$var a $end\n$enddefinitions $end\n"}, {"w-1.vcd", "$var a $end\n#9\n0a\n"}},
         "#9\n0a\n", "$var a $end\n", {0, 1}, 3},
        {"a $var line without its line feed",
         {{"w.vcd", "base file"}, {"w-0.vcd", "#1\n1a\n$var z $end"}},
         "#1\n1a\n$var z $end\n", "$var z $end\n", {0}, 2},
    };
    for (const Case& c : cases) {
        TempDir dir;
        const QString path = QString::fromStdString(dir.path()) + "/";
        for (const auto& [name, bytes] : c.files) {
            std::ofstream(dir.path() + "/" + name, std::ios::binary).write(bytes.constData(), bytes.size());
            // Gives the files distinct modification times in the order of the case's list.
            usleep(20000);
        }
        progress.clear();
        d->progress()->setRange(0, 100);
        // QProgressBar reports a value only when it changes. From 50 the merge's first 0 is a
        // change whatever the case before left; the 50 itself is then cleared from the list.
        d->progress()->setValue(50);
        progress.clear();
        EXPECT_TRUE(d->combineVCDFiles(path)) << c.name;
        EXPECT_EQ(d->progress()->maximum(), c.maximum) << c.name;
        EXPECT_EQ(progress, c.progress) << c.name;
        // The header is built anew, with the $var lines of all chunks gathered in it. In the
        // second case both chunks bring the same line, and it appears once.
        const QByteArray header = "$version VCD generator V1.0. $end\n$comment VCD generator by Halvane $end\n"
                                  "$timescale 1000 ps $end\n$scope module logic $end\n" + c.vars +
                                  "$upscope $end\n$enddefinitions $end\n";
        // The base file's old content is replaced and not added to. In the third case the
        // unfinished "$var z $end" comes after a value change, so it is expected both in the
        // header and in the body, where it gets its line feed.
        EXPECT_EQ(readFile(path + "w.vcd"), (header + c.body).toStdString()) << c.name;
        EXPECT_EQ(QDir(path).entryList(QDir::Files), QStringList{"w.vcd"}) << c.name << ": the chunks are gone";
    }
    // Nothing to merge, and nowhere to write.
    TempDir empty;
    // An empty folder counts as success and no file is made in it.
    EXPECT_TRUE(d->combineVCDFiles(QString::fromStdString(empty.path()) + "/"));
    EXPECT_TRUE(QDir(QString::fromStdString(empty.path())).entryList(QDir::Files).isEmpty());
    // An empty path and a folder that does not exist are reported as failures; so is an archive in
    // /proc, where no file can be created.
    EXPECT_FALSE(d->writeInfoTxtFile(QString()));
    EXPECT_FALSE(d->writeInfoTxtFile(QString::fromStdString(empty.path()) + "/missing/"));
    EXPECT_FALSE(d->tempToZip("/proc/nowhere.zip", QString::fromStdString(empty.path()) + "/"));
    // No Exit click or Escape ends this dialog, as it was not shown, so the exit is called by hand
    // before the delete.
    d->exitDiagnotics();
    delete d;
}

namespace {

// The board's own collection as the service relays it: input report 3,
// the payload's length, then one packet.
Bytes ownReport(const Bytes& packet)
{
    // Always 64 bytes with zeros behind the packet, which may be 62 bytes long at most or the copy
    // would run over the end. An eight-byte pen packet gives 3, 8 and then the packet, whose own
    // first byte is 8 again.
    Bytes r(64, 0);
    r[0] = 3;
    r[1] = uint8_t(packet.size());
    std::copy(packet.begin(), packet.end(), r.begin() + 2);
    return r;
}

// The first byte is the packet's own length, and coordinates go low byte first: 1000 becomes 0xE8,
// 0x03. The status holds the pen's number from bit 3 up and the contact in bit 0, so 0x09 is pen 1
// touching and 0x08 pen 1 lifted.
Bytes penPacket(int x, int y, uint8_t status)
{
    return {8, '!', 0, uint8_t(x), uint8_t(x >> 8), uint8_t(y), uint8_t(y >> 8), status};
}

// The top bit of idAndFlag says that the finger touches, the rest is the contact's number: 0x85 is
// contact 5 down, 0x05 the same contact lifted.
Bytes touchPacket(uint8_t idAndFlag, int x, int y)
{
    return {9, 'E', idAndFlag, uint8_t(x), uint8_t(x >> 8), uint8_t(y), uint8_t(y >> 8), 0, 0};
}

// A board coordinate that lands on screen pixel p of a side of length n.
int boardAt(int p, int n)
{
    // Aims at the pixel's middle, so rounding down on the way back still hits it. For 960 of 1920
    // this gives 16392, which maps to 960.5 and so to 960; without the half it would be 16383,
    // which maps to 959.97 and so to 959.
    return int((p + 0.5) * 32767.0 / n);
}

}  // namespace

// The same board also on the real service's bus: its packets reach the
// dialog's callback through the library, its destinations are read back there.
TEST_F(Capture, PrivateModeDrawsTheBoardsPacketsAndStopsOnAStrokeOnStop)
{
    auto serviceBoard = std::make_unique<CorvelBoardModel>("33");
    // Written before the service starts, so that it finds the board's line when it reads its
    // settings; the temporary stream closes the file at once.
    std::ofstream("/etc/xdg/Halvane/thirdpartydevices.ini") << serviceBoard->thirdPartyLine() << "\n";
    HidSimHarness serviceBus(home + "/sim.socket");
    ServiceProcess service;
    // The service is pointed at the simulated bus by its environment, so the harness has to exist
    // first to give the path.
    ASSERT_TRUE(service.start({}, {{"HVWLOG", "0"}, {"HALVANE_SIM", serviceBus.path()}}));
    serviceBus.start(HidSimHarness::Peer::Service);
    ASSERT_TRUE(serviceBus.waitConnected());
    serviceBus.attach(serviceBoard.get());
    // The service's own message is the sign that it took the board. Opening the window earlier
    // could let the dialog look for the board before the library knows it.
    ASSERT_TRUE(waitUntil(10000, [&] { return service.errors().find("HID Device Added") != std::string::npos; }))
        << service.errors();
    ASSERT_NO_FATAL_FAILURE(open());

    const QString target = QString::fromStdString(home) + "/Documents/private.zip";
    // Set from the library's record in the body; destinations() reads it by reference and must not
    // be called before that.
    int instance = -1;
    std::vector<int> before;
    // Five values, pens 1 to 4 and then touch. It needs the dialog's wrapper, so it works only
    // while the dialog is in use.
    auto destinations = [&] {
        std::vector<int> d;
        for (unsigned char p = 1; p <= 4; ++p)
            d.push_back(Diagnostics::wrapper()->GetPointingDeviceDestination(instance, p, false));
        d.push_back(Diagnostics::wrapper()->GetTouchDestination(instance));
        return d;
    };
    runDialog([&](Diagnostics* d) {
        ASSERT_NE(Diagnostics::wrapper(), nullptr);
        // The library identifies the board; the dialog saved its destinations.
        ASSERT_TRUE(d->destinationsSaved()) << service.errors();
        _NUVRA_DEVICE_INFO record{};
        // The record has to state its version before the call that fills it.
        record.recordVersion = 9;
        ASSERT_TRUE(Diagnostics::wrapper()->EnumDeviceInfo(0, &record));
        instance = int(record.instance);
        // Read before any recording, as the state that each recording must restore.
        before = destinations();
        const QRect screen = Diagnostics::screenSize();

        // A stroke begun on Stop ends a recording even while Stop is still disabled.
        {
            ASSERT_NO_FATAL_FAILURE(startRecording(d, true));
            QPushButton* stop = d->button("stopButton");
            EXPECT_FALSE(stop->isEnabled());
            EXPECT_EQ(destinations(), (std::vector<int>{1, 1, 1, 1, 1})) << "pens and touch to clients only";
            // Packets carry places on the whole screen, so the button's centre is needed in global
            // coordinates.
            const QPoint c = stop->mapToGlobal(stop->rect().center());
            SaveDriver save;   // cancels
            ASSERT_TRUE(serviceBus.input("33", ownReport(penPacket(boardAt(c.x(), screen.width()),
                                                                   boardAt(c.y(), screen.height()), 0x09))));
            ASSERT_TRUE(pump([&] { return Diagnostics::state() == Diagnostics::Idle; }, 5000));
            // Lifts pen 1, so that its next packet begins a new stroke and does not continue this
            // one.
            serviceBus.input("33", ownReport(penPacket(0, 0, 0x08)));
            EXPECT_EQ(destinations(), before) << "restored after the recording";
        }

        // Pen 1 and touch contact 5 draw; pens 0 and 5 to 7 change nothing; a
        // stroke that passes over Stop goes on; one begun on it ends the recording.
        ASSERT_NO_FATAL_FAILURE(startRecording(d, true));
        const int penX = boardAt(960, screen.width()), penY = boardAt(270, screen.height());
        ASSERT_TRUE(serviceBus.input("33", ownReport(penPacket(penX, penY, 0x09))));
        // The packet travels through the service and the library, so its arrival is waited for.
        // Slots 0 to 3 belong to pens 1 to 4, and touch contacts follow from 4 on, which puts
        // contact 5 in slot 9.
        ASSERT_TRUE(pump([&] { return Diagnostics::slot(0) == QPoint(960, 270); }, 5000));
        for (uint8_t pen : {0, 5, 6, 7})
            serviceBus.input("33", ownReport(penPacket(100, 100, uint8_t(pen << 3 | 1))));
        // Sent after the four other pens, so once it shows in its slot their packets have had
        // their turn and the check of the pen slots below means something.
        ASSERT_TRUE(serviceBus.input("33", ownReport(touchPacket(0x85, boardAt(480, screen.width()), penY))));
        ASSERT_TRUE(pump([&] { return Diagnostics::slot(4 + 5) == QPoint(480, 270); }, 5000));
        for (int k = 0; k < 4; ++k)
            EXPECT_EQ(Diagnostics::slot(k), k == 0 ? QPoint(960, 270) : QPoint(-1, -1)) << k;
        pumpFor(100);
        QPushButton* stop = d->button("stopButton");
        const QPoint c = stop->mapToGlobal(stop->rect().center());
        // The pen stays down and moves sideways first, then straight down onto Stop: still the
        // stroke that began at (960, 270).
        serviceBus.input("33", ownReport(penPacket(boardAt(c.x(), screen.width()), penY, 0x09)));
        pumpFor(50);
        serviceBus.input("33", ownReport(penPacket(boardAt(c.x(), screen.width()),
                                                   boardAt(c.y(), screen.height()), 0x09)));
        pumpFor(300);
        EXPECT_EQ(Diagnostics::state(), Diagnostics::Recording) << "a stroke passing over Stop goes on";
        // Both strokes must end here: the packet on Stop further down ends the recording only as
        // the start of a new stroke.
        serviceBus.input("33", ownReport(penPacket(0, 0, 0x08)));
        serviceBus.input("33", ownReport(touchPacket(0x05, 0, 0)));
        ASSERT_TRUE(pump([&] { return Diagnostics::slot(0) == QPoint(-1, -1); }, 5000));
        pumpFor(100);
        screenshot(d, "capture-private-drawing");
        // In place before the next packet, since that one opens the save dialog.
        SaveDriver save;
        save.file = target;
        serviceBus.input("33", ownReport(penPacket(boardAt(c.x(), screen.width()),
                                                   boardAt(c.y(), screen.height()), 0x09)));
        // The state alone would not show that the save was asked for, so both are waited for.
        ASSERT_TRUE(pump([&] { return Diagnostics::state() == Diagnostics::Idle && save.asked == 1; }, 5000));
        serviceBus.input("33", ownReport(penPacket(0, 0, 0x08)));
        EXPECT_EQ(destinations(), before);
        click(d->button("exitButton"));
        expectLeft(d);
    });
    const std::string picture = shell(
        "/usr/bin/python3 -c \"import zipfile,sys,io\nfrom PIL import Image\nz=zipfile.ZipFile(sys.argv[1])\n"
        "im=Image.open(io.BytesIO(z.read('annotation.png'))).convert('RGB')\n"
        "print(im.size, im.getpixel((960,270)), im.getpixel((480,270)), im.getpixel((100,900)))\" '" +
        target.toStdString() + "'");
    // Pen 1 leaves green and the touch red, each at the place of its first packet; the third pixel
    // was not touched and is white.
    EXPECT_EQ(picture, "(1920, 1080) (0, 250, 0) (200, 0, 0) (255, 255, 255)\n");
    service.kill(SIGTERM);
    // The service must end in order on the signal, with exit code 0.
    EXPECT_EQ(service.wait(), 0);
}

// System mode from the window system's touches (a registered touch device:
// Xvfb has none); once a touch came, the mouse no longer draws.
TEST_F(Capture, SystemModeTouchesDrawAndThenTheMouseDoesNot)
{
    ASSERT_NO_FATAL_FAILURE(open());
    const QString target = QString::fromStdString(home) + "/Documents/touch.zip";
    // Registers the device with Qt, which the touch events below need as their source.
    QTouchDevice* device = QTest::createTouchDevice();
    runDialog([&](Diagnostics* d) {
        ASSERT_NO_FATAL_FAILURE(startRecording(d, false));
        // The temporary sends its touch points at the end of the statement, so each of these lines
        // is one event; the points are relative to the dialog.
        QTest::touchEvent(d, device).press(5, QPoint(600, 300), d);
        pumpFor(60);
        QTest::touchEvent(d, device).move(5, QPoint(700, 300), d);
        pumpFor(60);
        QTest::touchEvent(d, device).move(5, QPoint(800, 300), d);
        pumpFor(60);
        QTest::touchEvent(d, device).release(5, QPoint(800, 300), d);
        pumpFor(60);
        EXPECT_EQ(Diagnostics::slot(4 + 5), QPoint(-1, -1)) << "a lifted finger ends its stroke";
        // A mouse stroke at height 600, well away from the touch's line at 300, so that the
        // picture can tell them apart.
        QTest::mousePress(d, Qt::LeftButton, Qt::NoModifier, QPoint(300, 600));
        pumpFor(60);
        QTest::mouseMove(d, QPoint(400, 600));
        pumpFor(60);
        QTest::mouseRelease(d, Qt::LeftButton, Qt::NoModifier, QPoint(400, 600));
        EXPECT_EQ(Diagnostics::slot(0), QPoint(-1, -1));
        ASSERT_TRUE(pump([&] { return d->button("stopButton")->isEnabled(); }, 5000));
        SaveDriver save;
        save.file = target;
        click(d->button("stopButton"));
        click(d->button("exitButton"));
    });
    const std::string picture = shell(
        "/usr/bin/python3 -c \"import zipfile,sys,io\nfrom PIL import Image\nz=zipfile.ZipFile(sys.argv[1])\n"
        "im=Image.open(io.BytesIO(z.read('annotation.png'))).convert('RGB')\n"
        "print(im.getpixel((650,300)), im.getpixel((750,300)), im.getpixel((350,600)))\" '" + target.toStdString() +
        "'");
    // The touch's first step, from 600 to 700, leaves no line, so (650, 300) is white, while the
    // second, from 700 to 800, is drawn in red through (750, 300). The mouse's path at (350, 600)
    // stays white.
    EXPECT_EQ(picture, "(255, 255, 255) (200, 0, 0) (255, 255, 255)\n");
}
