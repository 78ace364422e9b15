// Settings of the link to a version-2 response server, shared by the manager
// and libnuvrasystem through one per-user INI file. Nothing is kept in
// memory: every call opens, reads or writes, flushes and closes the file.
#pragma once

#include <QString>
#include <QStringList>

class QSettings;

class Rallio2Settings {
public:
    static constexpr const char* kDefaultServer = "http://localhost:8081";

    explicit Rallio2Settings(const QString& name);

    QSettings* openSettings() const;                       // the caller owns it
    QSettings* openSettings(const QString& group) const;
    static void closeSettings(QSettings* settings);      // flushes and destroys

    QStringList getAllServers() const;
    QString getCurrentServer() const;
    void writeAllServers(const QStringList& servers) const;
    void setCurrentServer(const QString& url) const;
    void removeServer(const QString& url) const;

    void setCurrentHub(const QString& hub) const;
    QString getCurrentHub() const;

    void setServerSerial(const QString& serverId, int serial) const;
    int getServerSerial(const QString& serverId) const;

private:
    QString name_;
};
