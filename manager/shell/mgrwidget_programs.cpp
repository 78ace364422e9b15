// mgrwidget: the pairing wizard, the gesture translator and the classroom
// server control program.
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <sys/stat.h>

#include "ManagerStartup.h"
#include "SuitePrograms.h"
#include "mgrwidget.h"

namespace {

// Starts the suite's other programs as detached processes, so they outlive the manager and report
// back no more than whether they started. The gesture handlers look in /proc for a running
// translator, emit a pair of signals for the On and Off ticks, then store the choice in the
// settings. The classroom control program takes a stricter path: its file and the directories
// above it are checked before pkexec gets the name.
constexpr const char* kGesturesSetting = "macgestures.enabled";

// Only a root-owned program that nobody else may change runs as administrator.
bool safeToRunAsAdministrator(const QString& path)
{
    struct stat st = {};
    const QByteArray name = QFile::encodeName(path);
    // lstat looks at the name itself, so a symbolic link fails the S_ISREG test instead of being
    // followed. The mask 022 covers group and other write: mode 0755 passes, 0775 leaves 020 and
    // is refused.
    if (lstat(name.constData(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != 0 || (st.st_mode & 022))
        return false;
    // Whoever can write to a parent directory can swap the file, so the walk climbs to / and one
    // bad level refuses it. A root-owned sticky directory, such as one with mode 1777, passes
    // because others cannot rename or delete root's entries there.
    for (QString dir = QFileInfo(path).absolutePath();; dir = QFileInfo(dir).absolutePath()) {
        struct stat ds = {};
        if (lstat(QFile::encodeName(dir).constData(), &ds) != 0 || !S_ISDIR(ds.st_mode) || ds.st_uid != 0 ||
            ((ds.st_mode & 022) && !(ds.st_mode & S_ISVTX)))
            return false;
        if (dir == QLatin1String("/"))
            return true;
    }
}

} // namespace

void mgrwidget::wx7register()
{
    QProcess::startDetached(SuitePrograms::path(SuitePrograms::kPairingWizard), {});
}

void mgrwidget::on_menuRegisterWX7_triggered()
{
    wx7register();
}

bool mgrwidget::isProcessRunning(const QString& name, const QString& procRoot)
{
    const QString comm = name.left(15);
    const QStringList entries = QDir(procRoot).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& entry : entries) {
        bool numeric = false;
        entry.toLong(&numeric);
        if (!numeric)
            continue;
        const QString dir = procRoot + QLatin1Char('/') + entry;
        QFile commFile(dir + QStringLiteral("/comm"));
        // A process may end between the listing and the reads; a failed open just moves on to the
        // next entry.
        if (!commFile.open(QIODevice::ReadOnly) || QString::fromLocal8Bit(commFile.readAll()).trimmed() != comm)
            continue;
        // comm cuts names at 15 characters: the program's own name decides.
        QFile cmdline(dir + QStringLiteral("/cmdline"));
        if (!cmdline.open(QIODevice::ReadOnly))
            continue;
        // NUL bytes separate the words of cmdline, so the cut leaves argv[0], whose directory part
        // is then dropped. A kernel thread's empty cmdline gives an empty name.
        const QByteArray words = cmdline.readAll();
        if (QFileInfo(QString::fromLocal8Bit(words.left(words.indexOf('\0')))).fileName() == name)
            return true;
    }
    return false;
}

void mgrwidget::turnMacGesturesOn()
{
    if (isProcessRunning(QLatin1String(SuitePrograms::kGestures))) {
        qDebug() << "Mac Gestures Already On";
        // A click has already toggled the clicked item, so both ticks are set again even though
        // nothing is started.
        emit gestureOnMenuChecked(true);
        emit gestureOffMenuChecked(false);
        return;
    }
    const bool started = QProcess::startDetached(SuitePrograms::path(SuitePrograms::kGestures), {QStringLiteral("1")});
    qDebug() << (started ? "Turned Mac Gestures On" : "Failed To Turn Mac Gestures On");
    emit gestureOnMenuChecked(started);
    emit gestureOffMenuChecked(!started);
}

void mgrwidget::turnMacGesturesOff()
{
    if (!isProcessRunning(QLatin1String(SuitePrograms::kGestures))) {
        qDebug() << "Mac Gestures Already Off";
        emit gestureOnMenuChecked(false);
        emit gestureOffMenuChecked(true);
        return;
    }
    const bool started = QProcess::startDetached(SuitePrograms::path(SuitePrograms::kGestures), {QStringLiteral("0")});
    qDebug() << (started ? "Turned Mac Gestures Off" : "Failed To Turn Mac Gestures Off");
    emit gestureOnMenuChecked(!started);
    emit gestureOffMenuChecked(started);
}

void mgrwidget::on_menuGesturesOnQBTouch_triggered()
{
    turnMacGesturesOn();
    // Stored even when the start failed: the setting holds the user's choice, not the translator's
    // state.
    settings.setValue(QLatin1String(kGesturesSetting), true);
    settings.sync();
}

void mgrwidget::on_menuGesturesOnCorvel_triggered()
{
    on_menuGesturesOnQBTouch_triggered();
}

void mgrwidget::on_menuGesturesOffQBTouch_triggered()
{
    turnMacGesturesOff();
    settings.setValue(QLatin1String(kGesturesSetting), false);
    settings.sync();
}

void mgrwidget::on_menuGesturesOffCorvel_triggered()
{
    on_menuGesturesOffQBTouch_triggered();
}

QString mgrwidget::classroomServerControlPath()
{
    return QString::fromLatin1(ManagerStartup::kClassroomServerDir) + QStringLiteral("/classroomservercontrol");
}

void mgrwidget::on_startClassroomServerControl_triggered()
{
    const QString program = classroomServerControlPath();
    // The menu entry appears once the file exists, so owner and modes are looked at here, just
    // before the launch.
    if (!safeToRunAsAdministrator(program)) {
        qDebug() << "Not running" << program << "as administrator: it must be root's and writable by nobody else";
        return;
    }
    // pkexec asks for the administrator's password and runs nothing when refused.
    QProcess::startDetached(QStringLiteral("pkexec"), {program});
}
