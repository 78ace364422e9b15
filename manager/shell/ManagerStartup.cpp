/*
 * Provides the steps that run before the manager has a window. Command-line words are reduced to a
 * bare word and either passed as messages to the running instance or carried out here. The check
 * on the device service walks the process folders under a given root and lets the first confirmed
 * match with a readable user id decide. The remaining functions load translations, extend PATH,
 * wait for a tray and create a shared folder; they keep no state of their own, but change the
 * application object, the environment or the file system.
 */
#include "ManagerStartup.h"

#include <QApplication>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QMessageBox>
#include <QRegularExpression>
#include <QSystemTrayIcon>
#include <QThread>
#include <QTranslator>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "HeuristicsLocale.h"
#include "QtSingleApplication.h"

namespace ManagerStartup {

namespace {

constexpr int kMessageTimeoutMs = 5000;
constexpr uid_t kFirstPersonUid = 1000;
constexpr const char* kServiceName = "nuvrahardwareservice";

// Does nothing when the application object is not a QtSingleApplication.
void sendToRunningManager(const QString& message)
{
    if (auto* app = qobject_cast<QtSingleApplication*>(QCoreApplication::instance()))
        app->notifyInstance(message, kMessageTimeoutMs);
}

// The kernel extension's helper applications do not exist on this system.
void reportMissingHelper(const QString& name)
{
    std::fprintf(stderr, "Halvane: %s is not present on this system and cannot be opened\n",
                 qPrintable(name));
}

// False is an ordinary result for files under /proc, as a process can end between the listing and
// the read.
bool readFile(const QString& path, QByteArray* contents)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    *contents = file.readAll();
    return true;
}

// The effective user id from a status file ("Uid:\treal\teffective\t..."), or -1.
long effectiveUid(const QByteArray& status)
{
    for (const QByteArray& line : status.split('\n')) {
        if (!line.startsWith("Uid:"))
            continue;
        // After the label is cut off, simplified() turns the tabs into single spaces:
        // "\t1000\t1001\t..." becomes "1000 1001 ...", and index 1 is the effective id.
        const QList<QByteArray> fields = line.mid(4).simplified().split(' ');
        bool ok = false;
        const long uid = fields.size() >= 2 ? fields.at(1).toLong(&ok) : -1;
        return ok ? uid : -1;
    }
    return -1;
}

bool loadTranslator(QTranslator& translator, const QString& file)
{
    // The first folder that has the file wins, so the manager's own translation takes precedence
    // over the suite's.
    for (const char* dir : {kLanguageDir, kSuiteLanguageDir})
        if (translator.load(file, QString::fromLatin1(dir)))
            return true;
    return false;
}

} // namespace

QString argumentWord(const QString& argument)
{
    // Empty parts are skipped, so "--Close", "-close" and "/close" all give "close". Only the
    // first part counts: "/user-switching" gives "user".
    static const QRegularExpression separators(QStringLiteral("--|-|/"));
    const QStringList parts = argument.split(separators, Qt::SkipEmptyParts);
    return parts.isEmpty() ? QString() : parts.first().toLower();
}

void handleArguments(const QStringList& arguments)
{
    // The list from main() starts with the program's own path, which passes through here too; a
    // path such as /usr/bin/x gives "usr", which matches no word.
    for (const QString& argument : arguments) {
        const QString word = argumentWord(argument);
        if (word == QLatin1String("close") || word == QLatin1String("quit")) {
            sendToRunningManager(QStringLiteral("!close"));
        } else if (word == QLatin1String("controlpanel")) {
            sendToRunningManager(QStringLiteral("!controlpanel"));
        } else if (word == QLatin1String("userswitching")) {
            QMessageBox box(QMessageBox::Information, QApplication::translate("main", "Halvane"),
                            QApplication::translate("main", "Other users on this computer are already using the "
                                                            "NuvraBoard or NuvraHub.\nIt is recommended they "
                                                            "logout first."),
                            QMessageBox::Ok);
            box.setObjectName(QStringLiteral("userSwitchingMessage"));
            // Blocks until the notice is dismissed; words after this one wait for it.
            box.exec();
        } else if (word == QLatin1String("nuvrasupport")) {
            reportMissingHelper(QStringLiteral("NUVRAsupport"));
        } else if (word == QLatin1String("nuvradevice")) {
            reportMissingHelper(QStringLiteral("NUVRAdevice"));
        } else if (word == QLatin1String("nuvrahardware")) {
            reportMissingHelper(QStringLiteral("NUVRAhardware"));
        }
    }
}

QString installTranslations(QApplication& app, QTranslator& manager, QTranslator& qt, const QLocale& systemLocale)
{
    // Has to precede the default-constructed QLocale below, which takes its value from this
    // default.
    QLocale::setDefault(systemLocale);
    const QLocale locale;
    const QString language = heuristicsLocale(locale);

    const QString managerFile = QStringLiteral("nuvramgr_") + language;
    qDebug() << "Translation file: " << managerFile;
    qDebug() << kLanguageDir;
    if (!loadTranslator(manager, managerFile))
        qDebug() << "Could not load language file\n";
    if (!loadTranslator(qt, QStringLiteral("qt.") + language))
        qDebug() << "Could not load QT language file\n";
    // Qt keeps only pointers to the translators, so the caller must keep both alive while the
    // application uses them. The one installed last is searched first.
    app.installTranslator(&manager);
    app.installTranslator(&qt);

    if (locale.language() == QLocale::Arabic || locale.language() == QLocale::Hebrew)
        app.setLayoutDirection(Qt::RightToLeft);
    return language;
}

bool serviceRunningAsSomeoneElse(const QString& procRoot)
{
    // The kernel cuts comm to 15 characters, so the name to look for is "nuvrahardwarese".
    const QString serviceComm = QString::fromLatin1(kServiceName).left(15);
    const QDir proc(procRoot);
    const QStringList entries = proc.entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    // /proc lists processes in pid order, the table order of the kernel.
    QList<long> pids;
    for (const QString& entry : entries) {
        bool ok = false;
        const long pid = entry.toLong(&ok);
        if (ok)
            pids.append(pid);
    }
    // The folder listing is ordered by name, which would put 1000 before 999.
    std::sort(pids.begin(), pids.end());

    for (long pid : pids) {
        const QString dir = procRoot + QLatin1Char('/') + QString::number(pid);
        QByteArray comm, cmdline, status;
        if (!readFile(dir + QStringLiteral("/comm"), &comm) || QString::fromLocal8Bit(comm).trimmed() != serviceComm)
            continue;
        // comm holds 15 characters: the program name confirms the match.
        if (!readFile(dir + QStringLiteral("/cmdline"), &cmdline))
            continue;
        // Arguments in cmdline are separated by NUL bytes; the part before the first is the
        // program, and fileName() drops its folder. An empty cmdline gives an empty name and no
        // match.
        const QString program = QFileInfo(QString::fromLocal8Bit(cmdline.left(cmdline.indexOf('\0')))).fileName();
        if (program != QLatin1String(kServiceName))
            continue;
        if (!readFile(dir + QStringLiteral("/status"), &status))
            continue;
        const long uid = effectiveUid(status);
        if (uid < 0)
            continue;
        std::fprintf(stderr, "Halvane: nuvrahardwareservice running as %lu\n", static_cast<unsigned long>(uid));
        // The first service found settles the answer. Running as 0 gives false; running as 1001
        // while this user is 1000 gives true; both being 1000 gives false.
        if (uid < static_cast<long>(kFirstPersonUid))
            return false;
        return static_cast<uid_t>(uid) != getuid();
    }
    return false;
}

void extendPath()
{
    const QByteArray path = qgetenv("PATH");
    // Null means that PATH is unset; a PATH that is set but empty still gets the folder. Programs
    // started later inherit the change.
    if (path.isNull())
        return;
    qputenv("PATH", QByteArray(kClassroomServerDir) + ':' + path);
}

bool waitForSystemTray()
{
    // Counts from 30 down to 1 and sleeps after each failed check, the last one included, so
    // giving up takes about 30 seconds. The sleep blocks the calling thread, and no events are
    // handled meanwhile.
    for (int n = kTrayChecks;; --n) {
        if (QSystemTrayIcon::isSystemTrayAvailable())
            return true;
        qDebug() << "System Tray Retries" << n;
        QThread::msleep(1000);
        if (n == 1)
            return false;
    }
}

void ensureBoardDirectory(const QString& path)
{
    const QByteArray name = QFile::encodeName(path);
    // Mode 0700 keeps other users out until the final mode is set below.
    if (mkdir(name.constData(), 0700) != 0)
        return;   // already there (whatever it is) or cannot be made
    // Change the mode through the folder just made, never through a name
    // that someone could have replaced with a link meanwhile.
    const int fd = open(name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return;
    // The umask would strip bits from a mode given to mkdir, but it does not affect fchmod, so
    // 01777 is set in full.
    fchmod(fd, 01777);
    close(fd);
}

} // namespace ManagerStartup
