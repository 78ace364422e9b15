// The real NuvraManager, started as a user starts it, on a private desktop
// with a tray, in a PID namespace of its own (the process table is ours).
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <csignal>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <sys/stat.h>

#include "ManagerDesktop.h"

namespace {

// Drives the built manager from outside: launches it as a child process, sends it words by running
// it a second time, and judges it by exit status, standard error, visible windows and the settings
// file. The fixture owns the desktop and the processes. A typical test starts the desktop,
// launches the manager, waits until it is ready, acts on it, then collects its exit status. The
// readiness wait has to come before words are sent, because words that find no running manager
// also end with status 0.
const QString kManager = QStringLiteral(NUVRA_BUILD_BIN "/NuvraManager");

bool shell(const QString& command)
{
    // execute() gives a negative number when sh can't start or crashes, so those cases count as
    // false just like a failing command.
    return QProcess::execute(QStringLiteral("sh"), {QStringLiteral("-c"), command}) == 0;
}

QString shellOutput(const QString& command)
{
    QProcess p;
    p.start(QStringLiteral("sh"), {QStringLiteral("-c"), command});
    // After 30 seconds the output read so far is returned and the destructor of p kills the shell.
    // Trimming drops the final newline, so callers can compare the result with plain text.
    p.waitForFinished(30000);
    return QString::fromLocal8Bit(p.readAllStandardOutput()).trimmed();
}

// Polls the condition about ten times a second. It is tried before the clock is looked at, so it
// runs at least once, and the total wait can exceed timeoutMs by the time one try takes.
bool eventually(const std::function<bool()>& condition, int timeoutMs = 60000)
{
    QElapsedTimer clock;
    clock.start();
    while (!condition()) {
        if (clock.elapsed() > timeoutMs)
            return false;
        QThread::msleep(100);
    }
    return true;
}

class ManagerProgram : public ::testing::Test {
protected:
    void start(bool withTray)
    {
        ASSERT_TRUE(desktop_.start(withTray));
        // Set only after the desktop has come up, so that TearDown stops the X server only when
        // there is one.
        ready_ = true;
    }
    void SetUp() override
    {
        // Launched programs inherit this environment. LC_ALL and LC_MESSAGES take precedence over
        // LANG, so they have to go for LANG to count, and a language left set on the machine would
        // change the window titles the tests search for.
        unsetenv("TEST_LANG");
        unsetenv("LANGUAGE");
        setenv("LANG", "C.UTF-8", 1);
        unsetenv("LC_ALL");
        unsetenv("LC_MESSAGES");
    }
    void TearDown() override
    {
        // Children still running after a test that ended early are killed before the X server
        // stops, so none of them outlives its display.
        for (auto& p : processes_)
            if (p->state() != QProcess::NotRunning) {
                p->kill();
                p->waitForFinished(5000);
            }
        processes_.clear();
        if (ready_)
            desktop_.x().stop();
    }

    // Starts the manager with these words; program lets a wrapper (nohup) run it.
    QProcess* launch(const QStringList& words = {}, const QStringList& wrapper = {})
    {
        auto process = std::make_unique<QProcess>();
        // With wrapper {"nohup"} the program is nohup and its arguments are the manager's path
        // followed by words. Without a wrapper mid(1) is empty, the program is the manager itself
        // and the arguments are just words.
        QStringList arguments = wrapper.mid(1);
        arguments << (wrapper.isEmpty() ? QStringList() : QStringList{kManager}) << words;
        process->start(wrapper.isEmpty() ? kManager : wrapper.first(), arguments);
        // An EXPECT, because ASSERT macros can't be used in a function that returns a value.
        EXPECT_TRUE(process->waitForStarted(5000));
        processes_.push_back(std::move(process));
        // The fixture keeps ownership. The pointer stays valid until TearDown, also when the
        // vector grows, since only the unique_ptrs move.
        return processes_.back().get();
    }
    // Runs the manager with words to the end; its exit status, or -1.
    int runWords(const QStringList& words)
    {
        QProcess* p = launch(words);
        // A manager that hangs gives -1 here but stays in processes_, so TearDown kills it.
        if (!p->waitForFinished(20000))
            return -1;
        return p->exitStatus() == QProcess::NormalExit ? p->exitCode() : -1;
    }
    static bool windowShown(const QString& title)
    {
        // The name is a regular expression; the anchors keep a longer title that merely contains
        // this one from matching. The title stands in single quotes in the shell command, so it
        // must not contain one.
        return shell(QStringLiteral("xdotool search --onlyvisible --name '^%1$' >/dev/null 2>&1").arg(title));
    }
    // Once the manager runs (its instance takes messages), asks it for its
    // control panel and waits until it shows it.
    bool controlPanelShown(QProcess* manager, const QString& title = QStringLiteral("NuvraManager"))
    {
        // The order matters: --controlpanel sent before the instance listens would end with 0 and
        // open nothing, and the wait for the window would then run out.
        return ready(manager) && runWords({QStringLiteral("--controlpanel")}) == 0 &&
               eventually([&] { return windowShown(title); });
    }
    // Standard error so far.
    QString errors(QProcess* p)
    {
        // Reading empties the process's buffer, so the text is gathered here per process. Without
        // this a test could not find a message that ready() had already read.
        QString& text = errors_[p];
        text += QString::fromLocal8Bit(p->readAllStandardError());
        return text;
    }
    // The window exists (and with it the running instance) once the manager
    // reports where it places the window.
    bool ready(QProcess* p)
    {
        // No event loop runs here, so waitForReadyRead is what lets QProcess take in new output
        // from the pipes.
        return eventually([&] {
            p->waitForReadyRead(100);
            return errors(p).contains(QStringLiteral("window position"));
        });
    }
    // Gives the exit status, or -1 on a timeout or crash. Use it once per process: waitForFinished
    // returns false for a process that QProcess already knows to be over, which would read as -1.
    static int finish(QProcess* p, int timeoutMs = 20000)
    {
        if (!p->waitForFinished(timeoutMs))
            return -1;
        return p->exitStatus() == QProcess::NormalExit ? p->exitCode() : -1;
    }
    // The raw text of the value as it stands in the file. A missing key and an empty value both
    // give an empty string; hasSetting tells them apart by crudini's exit status.
    QString setting(const QString& key)
    {
        return shellOutput(QStringLiteral("crudini --get '%1' General '%2' 2>/dev/null").arg(desktop_.settingsFile(), key));
    }
    bool hasSetting(const QString& key)
    {
        return shell(QStringLiteral("crudini --get '%1' General '%2' >/dev/null 2>&1").arg(desktop_.settingsFile(), key));
    }

    ManagerDesktop desktop_;
    bool ready_ = false;
    // Owns the launched processes, wrappers included, until TearDown.
    std::vector<std::unique_ptr<QProcess>> processes_;
    // Standard error read so far, by process. The keys are borrowed from processes_.
    std::map<QProcess*, QString> errors_;
};

TEST_F(ManagerProgram, WithoutATrayEndsWithStatusOneAfterThirtyChecks)
{
    start(false);
    QProcess* manager = launch();
    // Longer than the usual 20 seconds, because the manager ends only after its checks have run
    // out.
    EXPECT_EQ(finish(manager, 60000), 1);
    const QString err = errors(manager);
    EXPECT_EQ(err.count(QStringLiteral("System Tray Retries")), 30);
    // The newline makes this match the number 1 alone; without it 10 to 19 would match too.
    EXPECT_TRUE(err.contains(QStringLiteral("System Tray Retries 1\n")));
    EXPECT_FALSE(QFile::exists(desktop_.settingsFile()));
}

TEST_F(ManagerProgram, ATrayStartedDuringTheWaitLetsItGoOn)
{
    start(false);
    QProcess* manager = launch();
    // Waits for one of the retry messages, so the tray appears while the manager is already
    // checking and not before its start.
    ASSERT_TRUE(eventually([&] {
        manager->waitForReadyRead(100);
        return errors(manager).contains(QStringLiteral("System Tray Retries 28"));
    }));
    ChildProcess tray;
    ASSERT_TRUE(tray.start({"trayer", "--display", desktop_.display(), "--edge", "bottom", "--align", "right"}));
    EXPECT_TRUE(controlPanelShown(manager));
    EXPECT_EQ(manager->state(), QProcess::Running);
    EXPECT_EQ(runWords({QStringLiteral("close")}), 0);
    EXPECT_EQ(finish(manager), 0);
    tray.stop();
}

TEST_F(ManagerProgram, ASecondStartEndsAfterFindingTheFirst)
{
    start(true);
    QProcess* first = launch();
    // The first instance must be listening before the second starts, or the second would find
    // nobody and stay.
    ASSERT_TRUE(ready(first));

    QProcess* second = launch();
    EXPECT_EQ(finish(second), 0);
    EXPECT_EQ(first->state(), QProcess::Running);
    // "?running" does nothing in the running manager.
    QThread::msleep(500);
    // An absent window can't be waited for, hence the fixed pause before this look.
    EXPECT_FALSE(windowShown(QStringLiteral("NuvraManager")));
    EXPECT_EQ(runWords({QStringLiteral("-quit")}), 0);
    EXPECT_EQ(finish(first), 0);
}

TEST_F(ManagerProgram, WordsAgainstARunningManager)
{
    start(true);
    // quits marks words that end the running manager, panel those that bring up its control panel.
    // Rows with neither must leave it running without a window.
    const struct {
        QStringList words;
        bool quits;
        bool panel;
    } cases[] = {
        {{QStringLiteral("--")}, false, false},
        {{QStringLiteral("nothing"), QStringLiteral("-nuvrasupport")}, false, false},
        {{QStringLiteral("--CONTROLPANEL")}, false, true},
        {{QStringLiteral("close"), QStringLiteral("quit")}, true, false},
        {{QStringLiteral("/close")}, true, false},
        {{QStringLiteral("--Quit")}, true, false},
    };
    for (const auto& c : cases) {
        const std::string words = c.words.join(' ').toStdString();
        // A new manager for each row, so that a panel opened by one row can't be seen by the next.
        QProcess* manager = launch();
        ASSERT_TRUE(ready(manager)) << words;
        EXPECT_EQ(runWords(c.words), 0) << words;
        if (c.quits) {
            EXPECT_EQ(finish(manager), 0) << words;
            continue;
        }
        if (c.panel)
            EXPECT_TRUE(eventually([] { return windowShown(QStringLiteral("NuvraManager")); }, 5000)) << words;
        else
            EXPECT_FALSE(windowShown(QStringLiteral("NuvraManager"))) << words;
        EXPECT_EQ(manager->state(), QProcess::Running) << words;
        // The next row needs this one gone: with an instance still running, its launch would count
        // as a second start and end at once.
        EXPECT_EQ(runWords({QStringLiteral("close")}), 0);
        EXPECT_EQ(finish(manager), 0) << words;
    }
}

TEST_F(ManagerProgram, WordsWithoutARunningManagerEndWithZero)
{
    start(true);
    EXPECT_EQ(runWords({QStringLiteral("close")}), 0);
    EXPECT_EQ(runWords({QStringLiteral("--controlpanel"), QStringLiteral("/nuvradevice")}), 0);
    // The words are not kept for later, nor do they turn this process into the manager: no control
    // panel appears.
    EXPECT_FALSE(windowShown(QStringLiteral("NuvraManager")));
}

TEST_F(ManagerProgram, CloseMessageSavesTheSettingsWithoutTheGeometry)
{
    start(true);
    QProcess* manager = launch();
    ASSERT_TRUE(controlPanelShown(manager));
    EXPECT_EQ(runWords({QStringLiteral("--close")}), 0);
    EXPECT_EQ(finish(manager), 0);
    // Shows that the settings were written at all, so the two missing keys below don't merely come
    // from a missing file.
    EXPECT_TRUE(hasSetting(QStringLiteral("upgradeURLEx")));
    EXPECT_FALSE(hasSetting(QStringLiteral("size")));
    EXPECT_FALSE(hasSetting(QStringLiteral("pos")));
}

TEST_F(ManagerProgram, TerminationSignalsSaveSizeAndPositionAndEndWithZero)
{
    start(true);
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
        // Size and position must come from this round's signal, not from the file the previous
        // signal left.
        QFile::remove(desktop_.settingsFile());
        QProcess* manager = launch();
        ASSERT_TRUE(controlPanelShown(manager));
        ASSERT_EQ(kill(static_cast<pid_t>(manager->processId()), sig), 0);
        EXPECT_EQ(finish(manager), 0) << sig;
        EXPECT_TRUE(QString::fromLocal8Bit(manager->readAllStandardOutput()).contains(QStringLiteral("Exiting\n")));
        EXPECT_TRUE(errors(manager).contains(QStringLiteral("Exited from signal")));
        // QSettings stores a QSize and a QPoint in an INI file in this form, width or x first, and
        // crudini returns the text undecoded.
        EXPECT_EQ(setting(QStringLiteral("size")), QStringLiteral("@Size(700 400)")) << sig;
        EXPECT_EQ(setting(QStringLiteral("pos")), QStringLiteral("@Point(20 20)")) << sig;
    }
}

TEST_F(ManagerProgram, NohupKeepsHangupIgnored)
{
    start(true);
    // nohup ignores SIGHUP and then becomes the manager through exec, which keeps ignored signals
    // ignored. The process id is therefore the manager's own. Its output goes to pipes, not a
    // terminal, so nohup doesn't redirect it and ready() can still read standard error.
    QProcess* manager = launch({}, {QStringLiteral("nohup")});
    ASSERT_TRUE(controlPanelShown(manager));
    const pid_t pid = static_cast<pid_t>(manager->processId());
    ASSERT_EQ(kill(pid, SIGHUP), 0);
    QThread::msleep(1000);
    EXPECT_EQ(manager->state(), QProcess::Running);
    // Only the hangup stays ignored; termination still ends the manager in the normal way.
    ASSERT_EQ(kill(pid, SIGTERM), 0);
    EXPECT_EQ(finish(manager), 0);
}

TEST_F(ManagerProgram, KilledManagerLeavesNothingThatBlocksANewStart)
{
    start(true);
    QProcess* killed = launch();
    ASSERT_TRUE(controlPanelShown(killed));
    // SIGKILL can't be caught, so the manager gets no chance to tidy up after itself.
    killed->kill();
    killed->waitForFinished(5000);
    // The old window has to be gone first, or the check on the new manager could be met by the
    // killed one's window.
    ASSERT_TRUE(eventually([] { return !windowShown(QStringLiteral("NuvraManager")); }));

    QProcess* manager = launch();
    EXPECT_TRUE(controlPanelShown(manager));
    EXPECT_EQ(manager->state(), QProcess::Running);
    EXPECT_EQ(runWords({QStringLiteral("close")}), 0);
    EXPECT_EQ(finish(manager), 0);
}

// A copy of sleep named as the device service, run as uid.
class FakeService {
public:
    // Needs root, since setpriv changes to another user. setpriv then replaces itself with the
    // copy of sleep, so process_ is the service process itself and killing it ends the service.
    explicit FakeService(uid_t uid)
    {
        // QTemporaryDir creates a folder only its owner can enter, and the other user has to reach
        // the program inside.
        chmod(dir_.path().toLocal8Bit().constData(), 0755);
        const QString program = dir_.path() + QStringLiteral("/nuvrahardwareservice");
        QFile::copy(QStringLiteral("/bin/sleep"), program);
        chmod(program.toLocal8Bit().constData(), 0755);
        process_.start(QStringLiteral("setpriv"), {QStringLiteral("--reuid=%1").arg(uid), QStringLiteral("--regid=%1").arg(uid),
                                                   QStringLiteral("--clear-groups"), program, QStringLiteral("600")});
        process_.waitForStarted(5000);
    }
    ~FakeService()
    {
        process_.kill();
        process_.waitForFinished(5000);
    }
    bool running() { return process_.state() == QProcess::Running; }

private:
    QTemporaryDir dir_;
    QProcess process_;
};

TEST_F(ManagerProgram, AServiceOfAnotherPersonShowsTheUserSwitchingNotice)
{
    // PidNamespace.cpp makes the test program process 1 of its own namespace. In the machine's
    // namespace a real service could decide the result.
    ASSERT_EQ(getpid(), 1) << "not in a PID namespace of our own";
    start(true);
    FakeService service(1001);
    // waitForStarted only tells that setpriv runs. The service appears under its own name after
    // the exec, cut by the kernel to 15 characters: nuvrahardwarese.
    ASSERT_TRUE(eventually([] { return shell(QStringLiteral("test \"$(cat /proc/[0-9]*/comm 2>/dev/null | grep -c nuvrahardwarese)\" -ge 1")); }));
    QProcess* manager = launch();
    ASSERT_TRUE(eventually([] { return windowShown(QStringLiteral("Halvane")); }));
    EXPECT_EQ(manager->state(), QProcess::Running);
    const QString id = shellOutput(QStringLiteral("xdotool search --onlyvisible --name '^Halvane$' | head -1"));
    // Return answers the notice, and the manager then ends with 0 without having written a
    // settings file.
    shell(QStringLiteral("xdotool windowfocus --sync %1 key Return").arg(id));
    EXPECT_EQ(finish(manager), 0);
    EXPECT_TRUE(errors(manager).contains(QStringLiteral("nuvrahardwareservice running as 1001")));
    EXPECT_FALSE(QFile::exists(desktop_.settingsFile()));
}

TEST_F(ManagerProgram, AServiceOfASystemAccountLetsItStart)
{
    ASSERT_EQ(getpid(), 1) << "not in a PID namespace of our own";
    start(true);
    // 999 is taken for a system account, unlike 1001 in the test above, so no notice appears and
    // the manager starts as usual.
    FakeService service(999);
    QProcess* manager = launch();
    EXPECT_TRUE(controlPanelShown(manager));
    EXPECT_FALSE(windowShown(QStringLiteral("Halvane")));
    EXPECT_EQ(runWords({QStringLiteral("close")}), 0);
    EXPECT_EQ(finish(manager), 0);
}

TEST_F(ManagerProgram, TranslationsChosenByTheLanguageTranslateTheTitle)
{
    if (!mountTmpfsKeepingTrees("/usr/local/share", "mode=0755"))
        GTEST_SKIP() << "cannot mount over /usr/local/share (not in a mount namespace of our own)";
    const QString languages = QStringLiteral("/usr/local/share/halvane/languages");
    ASSERT_TRUE(QDir().mkpath(languages));
    // The name carries the language, and lrelease writes nuvramgr_fr.qm next to this file. The
    // context mgrwidget and the source text must equal those the manager looks up, or the title
    // stays untranslated.
    QFile ts(languages + QStringLiteral("/nuvramgr_fr.ts"));
    ASSERT_TRUE(ts.open(QIODevice::WriteOnly));
    ts.write("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<!DOCTYPE TS>\n<TS version=\"2.1\" language=\"fr\">\n"
             "<context><name>mgrwidget</name><message><source>NuvraManager</source>"
             "<translation>Gestionnaire Nuvra</translation></message></context>\n</TS>\n");
    ts.close();
    ASSERT_EQ(QProcess::execute(QStringLiteral("lrelease"), {QStringLiteral("-silent"), ts.fileName()}), 0);
    start(true);

    // Each variable is tried by itself. fr_FR and fr_BE have no file of their own and end up at
    // the one for fr; de has none at all, so the title stays as in the source.
    const struct {
        const char* variable;
        const char* value;
        const char* title;
    } cases[] = {
        {"TEST_LANG", "fr", "Gestionnaire Nuvra"},
        {"LANG", "fr_FR.UTF-8", "Gestionnaire Nuvra"},
        {"LANGUAGE", "fr_BE:en", "Gestionnaire Nuvra"},
        {"TEST_LANG", "de", "NuvraManager"},
    };
    for (const auto& c : cases) {
        setenv(c.variable, c.value, 1);
        QProcess* manager = launch();
        EXPECT_TRUE(controlPanelShown(manager, QString::fromUtf8(c.title))) << c.variable << "=" << c.value;
        EXPECT_EQ(runWords({QStringLiteral("close")}), 0);
        EXPECT_EQ(finish(manager), 0);
        unsetenv(c.variable);
        // The row that sets LANG has just had it removed by the line above, so the neutral value
        // from SetUp is put back for the next row.
        setenv("LANG", "C.UTF-8", 1);
    }
}

} // namespace

namespace {

// Two screens side by side (Xephyr with Xinerama inside the test's Xvfb):
// the saved position is checked against their joint rectangle.
TEST_F(ManagerProgram, TwoScreensMakeOneDesktopRectangle)
{
    if (!programAvailable("Xephyr"))
        GTEST_SKIP() << "Xephyr is not installed";
    // The outer screen has room for both inner ones: 1920 + 1280 = 3200 wide and 1080 high.
    ASSERT_TRUE(desktop_.start(false, 3300, 1200));
    // This test starts the desktop with its own size and not through start(), so it must set the
    // flag itself for TearDown to stop the X server.
    ready_ = true;
    ChildProcess xephyr;
    // Xephyr picks a free display and writes its number to descriptor 3, which readReport reads
    // below.
    ASSERT_TRUE(xephyr.start({"Xephyr", "-displayfd", "3", "-noreset", "-nolisten", "tcp", "+xinerama", "-extension",
                              "RANDR", "-screen", "1920x1080+0+0", "-screen", "1280x1024+1920+0"},
                             3));
    std::string number;
    ASSERT_TRUE(xephyr.readReport(&number));
    const std::string display = ":" + number;
    // From here on the manager and xdotool use the inner display, as both take it from the
    // environment.
    setenv("DISPLAY", display.c_str(), 1);
    ChildProcess tray;
    ASSERT_TRUE(tray.start({"trayer", "--display", display, "--edge", "bottom", "--align", "left"}));

    // The joint rectangle is 3200 wide and max(1080, 1024) = 1080 high. 2100,1050 lies below the
    // second screen's 1024 rows but within 1080, so it is kept; x 3300 and y 1100 lie outside, so
    // the window goes to 0,0.
    const struct {
        const char* saved;
        const char* expected;
    } cases[] = {
        {"@Point(3000 500)", "3000,500"},   // on the second screen
        {"@Point(2100 1050)", "2100,1050"}, // below the second screen, inside the joint rectangle
        {"@Point(3300 100)", "0,0"},        // right of both
        {"@Point(100 1100)", "0,0"},        // below both
    };
    for (const auto& c : cases) {
        // Written before the launch, because the manager takes the saved position when it places
        // its window. The folder may not exist yet in the first round.
        ASSERT_TRUE(shell(QStringLiteral("mkdir -p \"$(dirname '%1')\" && crudini --set '%1' General pos '%2'")
                              .arg(desktop_.settingsFile(), QString::fromLatin1(c.saved))));
        QProcess* manager = launch();
        ASSERT_TRUE(controlPanelShown(manager)) << c.saved;
        const QString geometry = shellOutput(
            QStringLiteral("xdotool search --onlyvisible --name '^NuvraManager$' getwindowgeometry | grep Position"));
        EXPECT_TRUE(geometry.contains(QString::fromLatin1(c.expected))) << c.saved << " gave " << geometry.toStdString();
        EXPECT_EQ(runWords({QStringLiteral("close")}), 0);
        EXPECT_EQ(finish(manager), 0);
        EXPECT_TRUE(errors(manager).contains(QStringLiteral("Desktop QRect(0,0 3200x1080)"))) << c.saved;
    }
    // The inner programs end before TearDown stops the outer X server they draw on.
    tray.stop();
    xephyr.stop();
}

} // namespace
