// Shared pieces of the firmware dialog tests: device records, a private
// group file for the update rights, and small file fixtures.
#pragma once

#include <QByteArray>
#include <QFile>
#include <QLabel>
#include <QString>
#include <QWidget>
#include <cstring>
#include <fstream>
#include <string>
#include <sys/mount.h>

#include "ManagerDesktop.h"
#include "NuvraDeviceInfo.h"
#include "QFlashWidget.h"

inline _NUVRA_DEVICE_INFO deviceRecord(unsigned int version, char letter = 'V', int build = 0,
                                       const char* text = "", unsigned int instance = 0x1234)
{
    _NUVRA_DEVICE_INFO r;
    std::memset(&r, 0, sizeof r);
    r.recordVersion = 9;
    r.versionNumber = version;
    r.versionLetter = letter;
    r.revisionNumber = build;
    r.instance = instance;
    std::strncpy(r.deviceText, text, sizeof r.deviceText - 1);
    return r;
}

inline QString labelText(const QWidget& dialog, const char* name)
{
    const QLabel* label = dialog.findChild<QLabel*>(QLatin1String(name));
    return label ? label->text() : QStringLiteral("<no label>");
}

// The widget's window as a PNG in the folder NUVRA_SCREENSHOTS names, if any.
inline void screenshot(QWidget* w, const char* name)
{
    const QByteArray folder = qgetenv("NUVRA_SCREENSHOTS");
    if (!folder.isEmpty())
        w->window()->grab().save(QString::fromLocal8Bit(folder) + QLatin1Char('/') + QLatin1String(name));
}

inline QString writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    if (f.open(QIODevice::WriteOnly))
        f.write(bytes);
    return path;
}

// /etc/group of the test's own mount namespace, rewritten at will.
class PrivateGroups {
public:
    explicit PrivateGroups(const std::string& content)
        : path_(ManagerDesktop::instance().scratch().toStdString() + "/group")
    {
        write(content);
        mounted_ = ::mount(path_.c_str(), "/etc/group", nullptr, MS_BIND, nullptr) == 0;
    }
    ~PrivateGroups()
    {
        if (mounted_)
            ::umount("/etc/group");
    }
    bool mounted() const { return mounted_; }
    // In place, so that the bind mount keeps showing it.
    void write(const std::string& content)
    {
        std::ofstream out(path_, std::ios::trunc);
        out << "root:x:0:\n" << content;
    }

private:
    std::string path_;
    bool mounted_ = false;
};
