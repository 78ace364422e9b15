// Each test process of the manager gets its own desktop: an X server with a
// system tray, and HOME, XDG_CONFIG_HOME and XDG_RUNTIME_DIR in a private
// temporary folder. The in-process tests also get the QApplication.
#pragma once

#include <QString>
#include <QStringList>
#include <QVariant>
#include <memory>
#include <ostream>

#include "TestPeers.h"

class ManagerDesktop {
public:
    static ManagerDesktop& instance();

    // Starts everything; false (with the reason on stderr) when it cannot.
    bool start(bool withTray = true, int width = 1920, int height = 1080);
    bool ready() const { return ready_; }
    const std::string& display() const { return display_.display(); }
    QString home() const { return QString::fromStdString(dir_.path()) + QStringLiteral("/home"); }
    QString runtimeDir() const { return QString::fromStdString(dir_.path()) + QStringLiteral("/run"); }
    QString settingsFile() const { return home() + QStringLiteral("/.config/Halvane/Nuvramanager.ini"); }
    QString scratch() const { return QString::fromStdString(dir_.path()); }
    XvfbDisplay& x() { return display_; }

private:
    TempDir dir_;
    XvfbDisplay display_;
    bool ready_ = false;
};

// A stand-in calibration program in a folder of its own, which the manager is
// pointed at; each run appends its arguments, one line a run.
class CalibrationStandIn {
public:
    CalibrationStandIn();
    ~CalibrationStandIn();
    QString log() const { return dir_ + QStringLiteral("/nuvracalibrate.log"); }
    QStringList runs() const;
    // Waits for count runs, then a little longer to see that no more come.
    QStringList waitForRuns(int count);

private:
    QString dir_;
};

// A manager setting written before the window that reads it is built.
void writeManagerSetting(const QString& key, const QVariant& value);
QVariant readManagerSetting(const QString& key);
void clearManagerSettings();

// Readable QStrings in test failures.
inline void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.toStdString() << '"';
}
