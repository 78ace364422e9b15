/*
 * Prepares the surroundings a test process runs in, and gives tests access to the manager's
 * settings and a substitute calibration program. start() creates the folders and the X server
 * first and then exports them through environment variables, so it has to run before a
 * QApplication is built or a setting is touched. The settings functions each open the same
 * user-scope INI file inside that private configuration folder. The substitute program leaves a
 * log, which runs() turns back into one entry per run.
 */
#include "ManagerDesktop.h"

#include <QDir>
#include <QFile>
#include <QTest>
#include <QSettings>
#include <cstdio>
#include <cstdlib>
#include <sys/stat.h>

#include "AsanGlDispatch.h"
#include "SuitePrograms.h"

ManagerDesktop& ManagerDesktop::instance()
{
    static ManagerDesktop desktop;
    return desktop;
}

bool ManagerDesktop::start(bool withTray, int width, int height)
{
    if (dir_.path().empty()) {
        std::fprintf(stderr, "no temporary folder\n");
        return false;
    }
    QDir().mkpath(home() + QStringLiteral("/.config"));
    QDir().mkpath(runtimeDir());
    // Owner-only access, as the XDG rules demand of a runtime directory; Qt warns about wider
    // permissions.
    chmod(runtimeDir().toLocal8Bit().constData(), 0700);
    if (!display_.start(withTray, width, height)) {
        std::fprintf(stderr, "no X server%s\n", withTray ? " with a tray" : "");
        return false;
    }
    setenv("DISPLAY", display_.display().c_str(), 1);
    setenv("HOME", home().toLocal8Bit().constData(), 1);
    setenv("XDG_CONFIG_HOME", (home() + QStringLiteral("/.config")).toLocal8Bit().constData(), 1);
    setenv("XDG_RUNTIME_DIR", runtimeDir().toLocal8Bit().constData(), 1);
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    nuvra::keepGlDispatchLoaded();
    unsetenv("TEST_LANG");
    unsetenv("LANGUAGE");
    ready_ = true;
    return true;
}

void writeManagerSetting(const QString& key, const QVariant& value)
{
    QSettings s(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("Halvane"),
                QStringLiteral("Nuvramanager"));
    s.setValue(key, value);
    s.sync();
}

QVariant readManagerSetting(const QString& key)
{
    QSettings s(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("Halvane"),
                QStringLiteral("Nuvramanager"));
    return s.value(key);
}

void clearManagerSettings()
{
    QSettings s(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("Halvane"),
                QStringLiteral("Nuvramanager"));
    s.clear();
    s.sync();
}

CalibrationStandIn::CalibrationStandIn()
    : dir_(ManagerDesktop::instance().scratch() + QStringLiteral("/programs"))
{
    QDir().mkpath(dir_);
    QFile script(dir_ + QStringLiteral("/nuvracalibrate"));
    if (script.open(QIODevice::WriteOnly))
        script.write("#!/bin/sh\nfor a in \"$@\"; do printf '[%s]' \"$a\"; done >> \"$0.log\"\necho >> \"$0.log\"\n");
    script.close();
    chmod(script.fileName().toLocal8Bit().constData(), 0755);
    QFile::remove(log());
    SuitePrograms::setDirectory(dir_);
}

CalibrationStandIn::~CalibrationStandIn()
{
    SuitePrograms::setDirectory(QString());
}

QStringList CalibrationStandIn::runs() const
{
    QFile f(log());
    if (!f.open(QIODevice::ReadOnly))
        return {};
    // The split drops the empty piece after the last newline, and with it the blank line that a
    // run without arguments leaves.
    return QString::fromLatin1(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

QStringList CalibrationStandIn::waitForRuns(int count)
{
    // Polls in 50 ms steps for at most 5 s. Too few runs give a short list, not an error, so the
    // caller has to compare the result.
    for (int waited = 0; runs().size() < count && waited < 5000; waited += 50)
        QTest::qWait(50);
    QTest::qWait(300);
    return runs();
}
