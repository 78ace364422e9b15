// Start-up pieces in process: command-line words, the service owner in the
// process table, the service's folder and the translations.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTranslator>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "ManagerDesktop.h"
#include "ManagerStartup.h"

namespace {

// Checks the steps the manager takes at start-up by calling them directly, without launching it.
// The inputs they normally take from the system are replaced: a made-up process table on disk,
// scratch folders for the service and a private mount for the languages. Most tests run a table of
// cases through one function. Environment variables, layout direction and installed translators
// belong to the whole process, so the tests that change them put them back for the ones that
// follow.
TEST(ManagerStartup, ArgumentWords)
{
    // The expected words show the rule: leading dashes and slashes are dropped, the word runs to
    // the next one, and capitals become small letters. So -close-now gives close and -/- gives an
    // empty word.
    const struct {
        const char* argument;
        const char* word;
    } cases[] = {
        {"--CONTROLPANEL", "controlpanel"},
        {"-close", "close"},
        {"--close", "close"},
        {"/close", "close"},
        {"close", "close"},
        {"Quit", "quit"},
        {"--", ""},
        {"-/-", ""},
        {"", ""},
        {"/usr/bin/NuvraManager", "usr"},   // the program path names no word
        {"--userswitching", "userswitching"},
        {"-close-now", "close"},
        {"--nuvra-support", "nuvra"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ManagerStartup::argumentWord(QString::fromLatin1(c.argument)), QString::fromLatin1(c.word))
            << c.argument;
}

// A process table of our own: one folder per pid with comm, cmdline and status.
class FakeProc {
public:
    // The counter gives every table a folder of its own, so entries from an earlier case can't
    // show up in a later one.
    FakeProc() : root_(ManagerDesktop::instance().scratch() + QStringLiteral("/proc-") + QString::number(++count_))
    {
        QDir().mkpath(root_);
        QDir(root_).mkdir(QStringLiteral("self"));   // not a number: skipped
    }
    // Writes one process entry. cmdline is stored as given, so the caller supplies the zero byte
    // after each argument. With withUid false the status has no Uid line, which stands for an
    // owner that can't be read.
    void add(int pid, const QByteArray& comm, const QByteArray& cmdline, long euid, bool withUid = true)
    {
        const QString dir = root_ + QLatin1Char('/') + QString::number(pid);
        QDir().mkpath(dir);
        write(dir + QStringLiteral("/comm"), comm + '\n');
        write(dir + QStringLiteral("/cmdline"), cmdline);
        QByteArray status = "Name:\t" + comm + "\nPid:\t" + QByteArray::number(pid) + "\n";
        // The effective user is the second number, as in the real table. The first is made 7
        // higher so that reading the wrong column shows: for a service of 999 it would be 1006,
        // which would pass for a person.
        if (withUid)
            status += "Uid:\t" + QByteArray::number(static_cast<qlonglong>(euid) + 7) + "\t" +
                      QByteArray::number(static_cast<qlonglong>(euid)) + "\t0\t0\n";
        write(dir + QStringLiteral("/status"), status);
    }
    const QString& root() const { return root_; }

private:
    static void write(const QString& path, const QByteArray& bytes)
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
    static int count_;
    QString root_;
};
int FakeProc::count_ = 0;

TEST(ManagerStartup, ServiceOwnerFromTheProcessTable)
{
    // Root's own service must count as nobody else's, which holds only when the tests run as root
    // too.
    ASSERT_EQ(getuid(), 0u) << "the table below assumes the tests run as root";
    // The length is given because the text contains zero bytes, at which a plain conversion would
    // stop: 30 for the path, 1, 2 for -f, and 1 make 34.
    const QByteArray service("/usr/sbin/nuvrahardwareservice\0-f\0", 34);
    // The first 15 characters of nuvrahardwareservice, which is all the kernel keeps in comm.
    const QByteArray comm("nuvrahardwarese");
    const struct {
        const char* name;
        std::function<void(FakeProc&)> fill;
        bool expected;
    } cases[] = {
        {"no service", [](FakeProc& p) { p.add(1, "init", QByteArray("/sbin/init\0", 11), 0); }, false},
        {"service as root", [&](FakeProc& p) { p.add(40, comm, service, 0); }, false},
        {"service as a system account", [&](FakeProc& p) { p.add(40, comm, service, 999); }, false},
        {"service as another person", [&](FakeProc& p) { p.add(40, comm, service, 1001); }, true},
        {"name cut at 15 but another program",
         [&](FakeProc& p) { p.add(40, comm, QByteArray("/usr/bin/nuvrahardwareserver\0", 29), 1001); }, false},
        {"a program that only names the service in its arguments",
         [&](FakeProc& p) { p.add(40, "sleep", QByteArray("sleep\0nuvrahardwareservice\0", 27), 1001); }, false},
        {"the first in pid order decides",
         [&](FakeProc& p) {
             // Added with the higher number first, so the order of creation can't decide. Process
             // 25 belongs to root and comes first by number, so the answer is false despite 1001
             // at 300.
             p.add(300, comm, service, 1001);
             p.add(25, comm, service, 0);
         },
         false},
        {"an unreadable owner is passed over",
         [&](FakeProc& p) {
             // Process 20 has no owner to read, so the search goes on to 30, whose owner 1500
             // makes the answer true.
             p.add(20, comm, service, 0, false);
             p.add(30, comm, service, 1500);
         },
         true},
    };
    for (const auto& c : cases) {
        FakeProc proc;
        c.fill(proc);
        EXPECT_EQ(ManagerStartup::serviceRunningAsSomeoneElse(proc.root()), c.expected) << c.name;
    }
    // A table that can't be read counts as no service.
    EXPECT_FALSE(ManagerStartup::serviceRunningAsSomeoneElse(QStringLiteral("/nonexistent-proc")));
}

// Uses lstat, so a link is reported as a link and not as what it points to. A missing path gives
// 0, which matches no file type.
mode_t modeOf(const QString& path)
{
    struct stat st = {};
    return lstat(path.toLocal8Bit().constData(), &st) == 0 ? st.st_mode : 0;
}

TEST(ManagerStartup, ServiceFolderIsMadeStickyOnlyWhenMissing)
{
    const QString base = ManagerDesktop::instance().scratch();
    const QString missing = base + QStringLiteral("/nuvraboard-missing");
    ManagerStartup::ensureBoardDirectory(missing);
    EXPECT_TRUE(S_ISDIR(modeOf(missing)));
    // The mask keeps the permission bits along with the sticky bit. Comparing the exact value also
    // catches a umask that cuts it: 022 would leave 01755.
    EXPECT_EQ(modeOf(missing) & 07777, 01777u);

    const QString existing = base + QStringLiteral("/nuvraboard-existing");
    ASSERT_EQ(mkdir(existing.toLocal8Bit().constData(), 0755), 0);
    ManagerStartup::ensureBoardDirectory(existing);
    // A folder that is already there keeps its permissions, even though they differ from those of
    // a new one.
    EXPECT_EQ(modeOf(existing) & 07777, 0755u);

    // A link planted at the path is neither followed nor replaced.
    const QString target = base + QStringLiteral("/elsewhere");
    ASSERT_EQ(mkdir(target.toLocal8Bit().constData(), 0700), 0);
    const QString link = base + QStringLiteral("/nuvraboard-link");
    ASSERT_EQ(symlink(target.toLocal8Bit().constData(), link.toLocal8Bit().constData()), 0);
    ManagerStartup::ensureBoardDirectory(link);
    EXPECT_TRUE(S_ISLNK(modeOf(link)));
    // Changing the mode through the link would have altered the target, so the target's 0700 is
    // checked as well.
    EXPECT_EQ(modeOf(target) & 07777, 0700u);

    // This link points to nothing. Following it could create the folder at the other end, which
    // the last check rules out.
    const QString dangling = base + QStringLiteral("/nuvraboard-dangling");
    ASSERT_EQ(symlink((base + QStringLiteral("/nothing")).toLocal8Bit().constData(),
                      dangling.toLocal8Bit().constData()),
              0);
    ManagerStartup::ensureBoardDirectory(dangling);
    EXPECT_TRUE(S_ISLNK(modeOf(dangling)));
    EXPECT_FALSE(QFileInfo::exists(base + QStringLiteral("/nothing")));
}

// Compiles a translation of the window title into dir/file.qm.
bool makeTranslation(const QString& dir, const QString& file, const QString& title,
                     const char* context = "mgrwidget")
{
    const QString ts = dir + QLatin1Char('/') + file + QStringLiteral(".ts");
    QFile out(ts);
    if (!out.open(QIODevice::WriteOnly))
        return false;
    out.write("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<!DOCTYPE TS>\n<TS version=\"2.1\">\n"
              "<context><name>" + QByteArray(context) +
              "</name><message><source>NuvraManager</source><translation>" + title.toUtf8() + "</translation></message></context>\n</TS>\n");
    // Closing writes out what is still buffered; lrelease reads the file next.
    out.close();
    return QProcess::execute(QStringLiteral("lrelease"),
                             {QStringLiteral("-silent"), ts, QStringLiteral("-qm"),
                              dir + QLatin1Char('/') + file + QStringLiteral(".qm")}) == 0;
}

TEST(ManagerStartup, LanguageChoosesTheFilesAndArabicOrHebrewTurnsRightToLeft)
{
    // The languages folder is a private tmpfs in this test's mount namespace.
    if (!mountTmpfsKeepingTrees("/usr/local/share", "mode=0755"))
        GTEST_SKIP() << "cannot mount over /usr/local/share (not in a mount namespace of our own)";
    // The folder has to lie below /usr/local/share, or the files would be written outside the
    // private mount.
    const QString languages = QString::fromLatin1(ManagerStartup::kLanguageDir);
    ASSERT_TRUE(QDir().mkpath(languages));
    ASSERT_TRUE(makeTranslation(languages, QStringLiteral("nuvramgr_fr"), QStringLiteral("Gestionnaire Nuvra")));
    // Stands for Qt's own French texts. Its content doesn't matter; it only has to make the second
    // translator non-empty.
    ASSERT_TRUE(makeTranslation(languages, QStringLiteral("qt.fr"), QStringLiteral("-"), "QDialogButtonBox"));
    ASSERT_TRUE(makeTranslation(languages, QStringLiteral("nuvramgr_de_AT"), QStringLiteral("Nuvra-Verwaltung")));

    // TEST_LANG goes before the locale: es with fr_FR loads nothing and doesn't fall back to
    // French. fr_CA has no file and ends at fr, while de-AT finds the file written with an
    // underscore. The direction follows the locale alone.
    const struct {
        const char* testLang;
        const char* language;
        const char* locale;
        const char* file;   // loaded manager file, empty for none
        const char* title;
        Qt::LayoutDirection direction;
    } cases[] = {
        {"fr", nullptr, "en_US", "nuvramgr_fr.qm", "Gestionnaire Nuvra", Qt::LeftToRight},
        {nullptr, nullptr, "fr_FR", "nuvramgr_fr.qm", "Gestionnaire Nuvra", Qt::LeftToRight},
        {nullptr, "fr_CA:en", "en_US", "nuvramgr_fr.qm", "Gestionnaire Nuvra", Qt::LeftToRight},
        {nullptr, "de-AT", "en_US", "nuvramgr_de_AT.qm", "Nuvra-Verwaltung", Qt::LeftToRight},
        {"es", nullptr, "fr_FR", "", "NuvraManager", Qt::LeftToRight},
        {nullptr, nullptr, "ar_EG", "", "NuvraManager", Qt::RightToLeft},
        {nullptr, nullptr, "he_IL", "", "NuvraManager", Qt::RightToLeft},
        {"ar", nullptr, "en_US", "", "NuvraManager", Qt::LeftToRight},   // the locale decides, not the language
    };
    for (const auto& c : cases) {
        // A null entry must remove the variable, or the value from the row before would still
        // choose the language.
        c.testLang ? setenv("TEST_LANG", c.testLang, 1) : unsetenv("TEST_LANG");
        c.language ? setenv("LANGUAGE", c.language, 1) : unsetenv("LANGUAGE");
        // The direction stays with the application, so without this a row after ar_EG would begin
        // right to left.
        QApplication::setLayoutDirection(Qt::LeftToRight);
        QTranslator manager, qt;
        ManagerStartup::installTranslations(*qApp, manager, qt, QLocale(QString::fromLatin1(c.locale)));
        EXPECT_EQ(QFileInfo(manager.filePath()).fileName(), QString::fromLatin1(c.file)) << c.locale;
        // The only Qt file is the French one, so the Qt translator is filled exactly in the rows
        // that load nuvramgr_fr.qm and empty for de_AT.
        EXPECT_EQ(qt.isEmpty(), QString::fromLatin1(c.file) != QLatin1String("nuvramgr_fr.qm")) << c.locale;
        EXPECT_EQ(QCoreApplication::translate("mgrwidget", "NuvraManager"), QString::fromUtf8(c.title)) << c.locale;
        EXPECT_EQ(QApplication::layoutDirection(), c.direction) << c.locale;
        // An installed translator would go on answering, and the next row's title could come from
        // this row's file.
        QCoreApplication::removeTranslator(&manager);
        QCoreApplication::removeTranslator(&qt);
    }
    unsetenv("TEST_LANG");
    unsetenv("LANGUAGE");
    QApplication::setLayoutDirection(Qt::LeftToRight);
    QLocale::setDefault(QLocale::c());
}

TEST(ManagerStartup, PathGainsTheClassroomServerOnlyWhenSet)
{
    const QByteArray saved = qgetenv("PATH");
    qputenv("PATH", "/usr/bin:/bin");
    ManagerStartup::extendPath();
    // The folder goes in front, so its programs are found before others of the same name.
    EXPECT_EQ(qgetenv("PATH"), QByteArray("/opt/halvane/NuvraRallio/Server:/usr/bin:/bin"));
    qunsetenv("PATH");
    ManagerStartup::extendPath();
    // qgetenv gives a null array only for a variable that isn't set, so this tells an unset PATH
    // from one set to empty.
    EXPECT_TRUE(qgetenv("PATH").isNull());
    qputenv("PATH", saved);
}

} // namespace
