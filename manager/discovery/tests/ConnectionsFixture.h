// What the tests of the Connections tab and the connections dialog share: the
// list files written and read with crudini, the re-scan file's time, and a
// main window whose own Connections tab stays out of the way.
#pragma once

// Before any Qt header: the library's header names a member "slots".
#include "NuvraWrapper.h"

#include "ManagerDesktop.h"
#include "NuvraBoardProtocol.h"
#include "hardwarewidget.h"
#include "mgrwidget.h"
#include "server_connection_manager.h"

#include "SettingsTestSupport.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QStringList>
#include <QTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace connectionstest {

inline QString hubList() { return server_connection_manager::virtualHubListPath(); }
inline QString personalList()
{
    return QDir::homePath() + QStringLiteral("/.config/Halvane/PersonalClassroomServerList.ini");
}

inline bool run(const QString& command)
{
    const int status = std::system(command.toLocal8Bit().constData());
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

inline QString quoted(QString text) { return "'" + text.replace("'", "'\\''") + "'"; }

// One value written by crudini, as an administrator would.
inline bool crudiniSet(const QString& path, const QString& section, const QString& key, const QString& value)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    return run(QStringLiteral("crudini --ini-options=nospace --set %1 %2 %3 %4")
                   .arg(quoted(path), quoted(section), quoted(key), quoted(value)));
}

// The virtual hub list as crudini writes it, numbered from 0; the group
// device stays.
inline void writeHubList(const QStringList& entries)
{
    if (QFile::exists(hubList())) {
        ASSERT_TRUE(run(QStringLiteral("crudini --del %1 hub").arg(quoted(hubList()))));
    }
    for (int i = 0; i < entries.size(); ++i)
        ASSERT_TRUE(crudiniSet(hubList(), "hub", QString::number(i), entries.at(i)));
}

// The hub group as crudini reads it, in key order 0, 1, ...
inline QStringList readHubList()
{
    QStringList out;
    const QStringList keys = QString::fromStdString(settingstest::crudini(hubList(), "hub")).split('\n', Qt::SkipEmptyParts);
    for (int i = 0; i < keys.size(); ++i)
        out.append(QString::fromStdString(settingstest::crudini(hubList(), "hub", QString::number(i).toLatin1())));
    return out;
}

// The re-scan file, made and set to a time long past.
inline void ageRescanFile()
{
    const int fd = open(nuvra::kPnpTouchFile, O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    ASSERT_GE(fd, 0);
    const timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(futimens(fd, old), 0);
    close(fd);
}

// Whether the re-scan file was touched since ageRescanFile.
inline bool rescanRequested()
{
    struct stat st {};
    return lstat(nuvra::kPnpTouchFile, &st) == 0 && st.st_mtim.tv_sec > 1000000000;
}

inline hardwarewidget* connectionsTab(mgrwidget& window) { return window.findChild<hardwarewidget*>(); }

// Enumerates until the window holds count devices (a loaded machine may miss
// an identification answer once).
inline bool enumerate(mgrwidget& window, int count)
{
    for (int pass = 0; pass < 5; ++pass) {
        window.onConnectHardware();
        if (window.devices.size() == count)
            return true;
        QTest::qWait(500);
    }
    return false;
}

inline QStringList deviceNames(const mgrwidget& window)
{
    QStringList names;
    for (const _NUVRA_DEVICE_INFO& d : window.devices)
        names.append(QString::fromLatin1(d.name));
    return names;
}

inline void removeListFiles()
{
    QFile::remove(hubList());
    QFile::remove(personalList());
    QDir(QStringLiteral("/etc/xdg/Halvane")).removeRecursively();
    clearManagerSettings();
}

} // namespace connectionstest
