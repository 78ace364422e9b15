// Files and readers shared by the settings tests.
#pragma once

#include <QDir>
#include <QFile>
#include <QString>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace settingstest {

inline QString userDir() { return QString::fromLocal8Bit(qgetenv("XDG_CONFIG_HOME")) + "/Halvane"; }
inline QString systemDir() { return QString::fromLocal8Bit(qgetenv("NUVRA_TEST_SYSTEM_CONFIG")) + "/Halvane"; }

inline bool haveCrudini() { return std::system("command -v crudini >/dev/null 2>&1") == 0; }

// Each test starts without any settings file.
inline void removeAllFiles()
{
    QDir(userDir()).removeRecursively();
    QDir(systemDir()).removeRecursively();
}

inline void writeFile(const QString& path, const char* text)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        f.write(text);
}

inline std::string fileText(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll().toStdString() : std::string();
}

// Reads a value (or with an empty key, the key list of a section) with
// crudini, an INI reader that has nothing to do with Qt.
inline std::string crudini(const QString& path, const char* section, const char* key = "")
{
    std::string command = "crudini --get '" + path.toStdString() + "' '" + section + "'";
    if (*key)
        command += std::string(" '") + key + "'";
    command += " 2>/dev/null";
    std::string out;
    if (FILE* p = popen(command.c_str(), "r")) {
        char buffer[512];
        size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, p)) > 0)
            out.append(buffer, n);
        pclose(p);
    }
    while (!out.empty() && out.back() == '\n')
        out.pop_back();
    return out;
}

} // namespace settingstest
