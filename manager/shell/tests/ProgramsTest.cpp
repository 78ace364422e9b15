// The gesture translator, the pairing wizard and the classroom server control
// program, with stand-ins in a folder the manager is pointed at.
#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTest>
#include <gtest/gtest.h>
#include <QMenu>
#include <sys/mount.h>
#include <sys/stat.h>

#include "ManagerDesktop.h"
#include "SuitePrograms.h"
#include "mgrwidget.h"

namespace {

// A folder of stand-in programs: recorders that log their arguments, and
// copies of sleep that stay in the process table under a name of our choice.
class StandIns {
public:
    StandIns() : dir_(ManagerDesktop::instance().scratch() + QStringLiteral("/standins"))
    {
        // The folder has a fixed name, so logs and programs left by an earlier test would be
        // counted in this one. For the same reason only one StandIns may exist at a time.
        QDir(dir_).removeRecursively();
        QDir().mkpath(dir_);
        SuitePrograms::setDirectory(dir_);
    }
    ~StandIns()
    {
        // The sleeping copies must not outlive the test, or a later one would find them by name in
        // the process table.
        for (QProcess* p : running_) {
            p->kill();
            p->waitForFinished(5000);
            delete p;
        }
        SuitePrograms::setDirectory(QString());
    }
    void recorder(const QString& name)
    {
        QFile script(dir_ + QLatin1Char('/') + name);
        ASSERT_TRUE(script.open(QIODevice::WriteOnly));
        // Each start appends one line to a log named after the script: arguments joined by spaces
        // in brackets, so "1" gives [1] and no arguments give [].
        script.write("#!/bin/sh\necho \"[$*]\" >> \"$0.log\"\n");
        script.close();
        chmod(script.fileName().toLocal8Bit().constData(), 0755);
    }
    // Returns the logged starts once there are at least atLeast of them, or an empty list after
    // about five seconds. With atLeast 0 a missing log is an answer too: nothing was started.
    // Waiting with qWait keeps events running for the window under test, which lives in this
    // process.
    QStringList runs(const QString& name, int atLeast = 0)
    {
        for (int waited = 0; waited < 5000; waited += 50) {
            QFile log(dir_ + QLatin1Char('/') + name + QStringLiteral(".log"));
            if (log.open(QIODevice::ReadOnly)) {
                // The log ends in a newline; skipping empty parts keeps that from counting as one
                // more start.
                const QStringList lines = QString::fromLatin1(log.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
                if (lines.size() >= atLeast) {
                    QTest::qWait(200);
                    return lines;
                }
            } else if (atLeast == 0) {
                QTest::qWait(300);
                return {};
            }
            QTest::qWait(50);
        }
        return {};
    }
    // A process named name in the table until the stand-ins go.
    void runAs(const QString& name)
    {
        // A folder of its own, so that a running copy and a recorder may have the same name in one
        // test.
        const QString copy = dir_ + QStringLiteral("/running/") + name;
        QDir().mkpath(QFileInfo(copy).absolutePath());
        QFile::copy(QStringLiteral("/bin/sleep"), copy);
        chmod(copy.toLocal8Bit().constData(), 0755);
        auto* p = new QProcess;
        p->start(copy, {QStringLiteral("600")});
        ASSERT_TRUE(p->waitForStarted(5000));
        running_.append(p);
    }

private:
    QString dir_;
    // Owned here and deleted by the destructor.
    QList<QProcess*> running_;
};

// The order is on, on, off, off, so gestures turned on read true, true, false, false. The two
// menus have to agree whichever of them was used.
QList<bool> gestureChecks(mgrwidget& window)
{
    QList<bool> out;
    for (const char* name : {"menuGesturesOnQBTouch", "menuGesturesOnCorvel", "menuGesturesOffQBTouch",
                             "menuGesturesOffCorvel"})
        out << window.findChild<QAction*>(QLatin1String(name))->isChecked();
    return out;
}

TEST(ManagerPrograms, GesturesOnAndOffWithoutATranslatorRunning)
{
    clearManagerSettings();
    StandIns programs;
    programs.recorder(QStringLiteral("halvmacgestures"));
    mgrwidget window;
    // The manager decides by the process table whether to start the translator, so none may be
    // running at the outset.
    ASSERT_FALSE(mgrwidget::isProcessRunning(QStringLiteral("halvmacgestures")));

    window.findChild<QAction*>(QStringLiteral("menuGesturesOnCorvel"))->trigger();
    EXPECT_EQ(programs.runs(QStringLiteral("halvmacgestures"), 1), QStringList{"[1]"});
    EXPECT_EQ(gestureChecks(window), (QList<bool>{true, true, false, false}));
    EXPECT_TRUE(readManagerSetting(QStringLiteral("macgestures.enabled")).toBool());

    // Off with none running starts nothing.
    window.findChild<QAction*>(QStringLiteral("menuGesturesOffQBTouch"))->trigger();
    // The log still holds just the line from turning on, so turning off added no start.
    EXPECT_EQ(programs.runs(QStringLiteral("halvmacgestures"), 1), QStringList{"[1]"});
    EXPECT_EQ(gestureChecks(window), (QList<bool>{false, false, true, true}));
    EXPECT_FALSE(readManagerSetting(QStringLiteral("macgestures.enabled")).toBool());
    clearManagerSettings();
}

TEST(ManagerPrograms, AMissingTranslatorLeavesGesturesOff)
{
    StandIns programs;   // empty folder
    mgrwidget window;
    window.turnMacGesturesOn();
    // With no program to start, the window must not claim that gestures are on.
    EXPECT_EQ(gestureChecks(window), (QList<bool>{false, false, true, true}));
}

TEST(ManagerPrograms, ARunningTranslatorIsFoundByItsWholeName)
{
    StandIns programs;
    // The kernel keeps 15 characters of a name. halvmacgestures has exactly 15, so with the X
    // added it is cut to the same text, and only the full command tells the two apart.
    programs.runAs(QStringLiteral("halvmacgesturesX"));   // comm also reads "halvmacgestures"
    QTest::qWait(200);
    EXPECT_FALSE(mgrwidget::isProcessRunning(QStringLiteral("halvmacgestures")));
    programs.runAs(QStringLiteral("halvmacgestures"));
    EXPECT_TRUE(mgrwidget::isProcessRunning(QStringLiteral("halvmacgestures")));

    programs.recorder(QStringLiteral("halvmacgestures"));
    mgrwidget window;
    window.turnMacGesturesOn();   // already on: nothing started
    EXPECT_TRUE(programs.runs(QStringLiteral("halvmacgestures")).isEmpty());
    EXPECT_EQ(gestureChecks(window), (QList<bool>{true, true, false, false}));
    window.turnMacGesturesOff();
    // With a translator running, turning off does start the program, this time with 0.
    EXPECT_EQ(programs.runs(QStringLiteral("halvmacgestures"), 1), QStringList{"[0]"});
    EXPECT_EQ(gestureChecks(window), (QList<bool>{false, false, true, true}));
}

TEST(ManagerPrograms, PairingWizardStartsWithoutArguments)
{
    StandIns programs;
    programs.recorder(QStringLiteral("wx7register"));
    mgrwidget window;
    // trigger() does nothing on a disabled action, so the entry is enabled first.
    window.findChild<QAction*>(QStringLiteral("menuRegisterWX7"))->setEnabled(true);
    window.findChild<QAction*>(QStringLiteral("menuRegisterWX7"))->trigger();
    EXPECT_EQ(programs.runs(QStringLiteral("wx7register"), 1), QStringList{"[]"});
}

} // namespace

namespace {

TEST(ManagerPrograms, ClassroomServerControlRunsThroughPkexecOnlyWhenSafe)
{
    // /opt is a private tmpfs in this test's mount namespace.
    if (!mountTmpfsKeepingTrees("/opt", "mode=0755"))
        GTEST_SKIP() << "cannot mount over /opt (not in a mount namespace of our own)";
    const QString program = mgrwidget::classroomServerControlPath();
    ASSERT_TRUE(QDir().mkpath(QFileInfo(program).absolutePath()));
    QFile file(program);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("#!/bin/sh\n");
    file.close();

    // A recording pkexec first on PATH.
    StandIns programs;
    programs.recorder(QStringLiteral("pkexec"));
    const QByteArray path = qgetenv("PATH");
    // The recorder comes before the system's pkexec on PATH, so a start is logged and nothing runs
    // with raised rights.
    qputenv("PATH", ManagerDesktop::instance().scratch().toLocal8Bit() + "/standins:" + path);

    // Write permission for the group (0775) or for others (0757) must prevent the start; 0755 and
    // 0700 allow it.
    const struct {
        mode_t mode;
        bool runs;
    } cases[] = {{0755, true}, {0775, false}, {0757, false}, {0700, true}};
    // Counts over all rows, since the log is not emptied in between: 1 after 0755, still 1 after
    // 0775 and 0757, then 2 after 0700.
    int expected = 0;
    for (const auto& c : cases) {
        chmod(program.toLocal8Bit().constData(), c.mode);
        mgrwidget window;
        window.iconActivated(QSystemTrayIcon::Trigger);
        EXPECT_TRUE(window.findChild<QMenu*>(QStringLiteral("menuRallioServer"))->menuAction()->isVisible());
        window.findChild<QAction*>(QStringLiteral("startClassroomServerControl"))->trigger();
        expected += c.runs ? 1 : 0;
        const QStringList runs = programs.runs(QStringLiteral("pkexec"), expected);
        EXPECT_EQ(runs.size(), expected) << std::oct << c.mode;
        if (!runs.isEmpty()) {
            EXPECT_EQ(runs.last(), QStringLiteral("[%1]").arg(program));
        }
    }
    // A folder on the way that others may write to.
    chmod(program.toLocal8Bit().constData(), 0755);
    // The program itself is back at 0755, so a refusal can only come from its folder. The count
    // therefore has to stay at 2.
    chmod(QFileInfo(program).absolutePath().toLocal8Bit().constData(), 0777);
    mgrwidget window;
    window.on_startClassroomServerControl_triggered();
    EXPECT_EQ(programs.runs(QStringLiteral("pkexec"), expected).size(), expected);

    // Without the program the submenu is hidden at the next click.
    QFile::remove(program);
    window.iconActivated(QSystemTrayIcon::Trigger);
    EXPECT_FALSE(window.findChild<QMenu*>(QStringLiteral("menuRallioServer"))->menuAction()->isVisible());
    // Both are shared by the whole test process, so later tests need PATH restored and the private
    // /opt gone.
    qputenv("PATH", path);
    umount2("/opt", MNT_DETACH);
}

} // namespace
