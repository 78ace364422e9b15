/*
 * Keeps a server list, a hub name and one serial per server in an INI file of the user. Each
 * getter and setter opens its own QSettings on a group and ends with closeSettings, which writes
 * the changes out and frees the object. The current server is simply the first of the list, so
 * choosing one reorders the list.
 */
#include "Rallio2Settings.h"

#include <QDebug>
#include <QHostInfo>
#include <QSettings>

namespace {
const QString kConfig = QStringLiteral("config");
const QString kServers = QStringLiteral("servers");
const QString kUrl = QStringLiteral("url");
const QString kHubName = QStringLiteral("hubName");
} // namespace

// Lower-cased because the name becomes the file name: spellings that differ only in case share one
// file.
Rallio2Settings::Rallio2Settings(const QString& name) : name_(name.toLower()) {}

QSettings* Rallio2Settings::openSettings() const
{
    auto* settings = new QSettings(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("Halvane"), name_);
#ifndef NUVRA_SYSTEM_LIBRARY
    qDebug() << "Rallio2 Settings filename" << settings->fileName();
#endif
    return settings;
}

QSettings* Rallio2Settings::openSettings(const QString& group) const
{
    // The group stays open until the object is deleted, so callers use keys relative to it.
    QSettings* settings = openSettings();
    settings->beginGroup(group);
    return settings;
}

void Rallio2Settings::closeSettings(QSettings* settings)
{
    if (!settings)
        return;
    settings->sync();
    delete settings;
}

QStringList Rallio2Settings::getAllServers() const
{
    QSettings* settings = openSettings(kConfig);
    QStringList servers;
    const int count = settings->beginReadArray(kServers);
    for (int i = 0; i < count; ++i) {
        settings->setArrayIndex(i);
        servers.append(settings->value(kUrl).toString());
    }
    settings->endArray();
    closeSettings(settings);
    // A missing or empty list yields the default server, so the result is never empty and
    // getCurrentServer can take its first element.
    if (servers.isEmpty())
        servers.append(QString::fromLatin1(kDefaultServer));
    return servers;
}

QString Rallio2Settings::getCurrentServer() const
{
    return getAllServers().constFirst();
}

void Rallio2Settings::writeAllServers(const QStringList& servers) const
{
    QSettings* settings = openSettings(kConfig);
    // The stored size bounds what getAllServers reads, so entries left over from a longer list are
    // ignored.
    settings->beginWriteArray(kServers, servers.size());
    for (int i = 0; i < servers.size(); ++i) {
        settings->setArrayIndex(i);
        settings->setValue(kUrl, servers.at(i));
    }
    settings->endArray();
    closeSettings(settings);
}

void Rallio2Settings::setCurrentServer(const QString& url) const
{
    QStringList servers = getAllServers();
    // Moves a known url to the front: with a, b, c stored, choosing c writes c, a, b. With nothing
    // stored, the default server is written behind the new one.
    const int at = servers.indexOf(url);
    if (at >= 0)
        servers.removeAt(at);
    servers.prepend(url);
    writeAllServers(servers);
}

void Rallio2Settings::removeServer(const QString& url) const
{
    QStringList servers = getAllServers();
    servers.removeAll(url);
    writeAllServers(servers);
}

void Rallio2Settings::setCurrentHub(const QString& hub) const
{
    QSettings* settings = openSettings(kConfig);
    settings->setValue(kHubName, hub);
    closeSettings(settings);
}

QString Rallio2Settings::getCurrentHub() const
{
    QSettings* settings = openSettings(kConfig);
    const QVariant hub = settings->value(kHubName);
    closeSettings(settings);
    // Only a missing key falls back to the host name; a stored empty hub is returned as it is.
    return hub.isValid() ? hub.toString() : QHostInfo::localHostName();
}

void Rallio2Settings::setServerSerial(const QString& serverId, int serial) const
{
    QSettings* settings = openSettings(QStringLiteral("SERVER_") + serverId);
    settings->setValue(QStringLiteral("serial"), serial);
    closeSettings(settings);
}

int Rallio2Settings::getServerSerial(const QString& serverId) const
{
    QSettings* settings = openSettings(QStringLiteral("SERVER_") + serverId);
    // A server without a stored serial reads as 0.
    const int serial = settings->value(QStringLiteral("serial")).toInt();
    closeSettings(settings);
    return serial;
}
