#include "ManagerDesktop.h"

#include <QDir>
#include <QSettings>
#include <cstdio>
#include <cstdlib>
#include <sys/stat.h>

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
