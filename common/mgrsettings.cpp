/*
 * Copies the options from INI files into plain members and back. The constructor sets built-in
 * defaults, then load() replaces them with what the files hold; from then on the members are the
 * working copy, and a change reaches the file only through save(). The projector settings come
 * from the user's file or from a system-wide one, a choice made once in load(). The descramble
 * table's path is kept in no member: each call looks it up in system scope.
 */
#include "mgrsettings.h"

#include <QDebug>
#include <QFileInfo>

namespace {

// INI files hold text; a flag that reads as neither on nor off is off.
bool readBool(const QSettings& s, const char* key, bool fallback)
{
    // The fallback comes back as a real bool, but a value read from an INI file comes back as
    // text, hence the two branches.
    const QVariant v = s.value(QLatin1String(key), fallback);
    if (v.type() == QVariant::Bool)
        return v.toBool();
    // " TRUE " and "1" are on. "yes", "on" and an empty value are off even where the fallback is
    // true, because the fallback stands in only for a missing key.
    const QString t = v.toString().trimmed().toLower();
    return t == QLatin1String("true") || t == QLatin1String("1");
}

} // namespace

// Strings, the byte array and the date missing from this list start empty or null. The proxy
// password is not touched by load(), so it stays empty until someone sets it.
mgrsettings::mgrsettings()
    : QSettings(QSettings::IniFormat, QSettings::UserScope, QLatin1String(kOrganisation),
                QLatin1String(kApplication))
    , upgradeURLEx(defaultUpgradeUrl())
    , stayOnTop(true)
    , showAllWirelessDevices(false)
    , proxyUse(false)
    , proxyRequiresAuthentication(false)
    , fwUpgradeFrom(1)
    , projectorUse(true)
    , projectorWarningPeriod(1)
    , desktopConnectionsSize(0, 0)
    , desktopConnectionsPos(0, 0)
    , addVhubSize(0, 0)
    , addVhubPos(0, 0)
    , projectorLocked(false)
    , engineeringPassword(QStringLiteral("hopvex"))
    , teaPvKey(defaultTeaPvKey())
{
    load();
}

QString mgrsettings::defaultUpgradeUrl()
{
    return QStringLiteral("http://update.halvane.com/update/Driver/firmware/description.xml");
}

QString mgrsettings::defaultTeaPvKey()
{
    return QStringLiteral("3f52a07e6d14c2b85e09f7a3162dc4e0");
}

QString mgrsettings::qb3_5xxTableFile()
{
    // System scope leaves the user's own file out of the lookup, which a plain value() call on
    // this object would search first.
    const QSettings system(QSettings::IniFormat, QSettings::SystemScope, QLatin1String(kOrganisation),
                           QLatin1String(kApplication));
    // A missing, empty or blank entry selects the default place. The file itself is not opened
    // here, so a path that does not exist is returned as it is.
    const QString named = system.value(QStringLiteral("fw.qb3_5xxTable")).toString().trimmed();
    return named.isEmpty() ? QLatin1String(kDefaultQb3_5xxTable) : named;
}

void mgrsettings::load()
{
    qDebug().noquote() << "NuvraManager settings in " + fileName();

    // value() searches the user's file first, then the system-wide file of the same name, then
    // uses the default given here. An administrator can therefore preset a key that the user has
    // not stored.
    upgradeURLEx = value(QStringLiteral("upgradeURLEx"), defaultUpgradeUrl()).toString();
    stayOnTop = readBool(*this, "stayOnTop", true);
    showAllWirelessDevices = readBool(*this, "showAllWirelessDevices", false);
    proxyUrl = value(QStringLiteral("proxy.url"), QString()).toString();
    proxyUser = value(QStringLiteral("proxy.user"), QString()).toString();
    tlsExtraCaFile = value(QStringLiteral("tls.extraCaFile"), QString()).toString();
    proxyUse = readBool(*this, "proxy.use", false);
    proxyRequiresAuthentication = readBool(*this, "proxy.requiresAuthentication", false);
    fwLastLoadDir = value(QStringLiteral("fw.LastLoadDir"), QString()).toString();
    fwLastRFLoadDir = value(QStringLiteral("fw.LastRFLoadDir"), QString()).toString();
    // A missing key gives 1, but text that is not a number gives 0, since toInt() returns 0 when
    // it fails.
    fwUpgradeFrom = value(QStringLiteral("fw.upgradeFrom"), 1).toInt();
    engineeringPassword = value(QStringLiteral("engineeringPassword"), QStringLiteral("hopvex")).toString();
    teaPvKey = value(QStringLiteral("teaPvKey"), defaultTeaPvKey()).toString();

    const QSettings system(QSettings::IniFormat, QSettings::SystemScope, QLatin1String(kOrganisation),
                           QLatin1String(kProjectorApplication));
    // The mere existence of the file locks the settings. An empty one imposes the defaults below:
    // reminder on, period 0.
    projectorLocked = QFileInfo::exists(system.fileName());
    qDebug().noquote() << "You can override the projector settings for the whole computer by creating the file "
                              + system.fileName();
    // The two period defaults differ on purpose: weekly when imposed.
    if (projectorLocked) {
        projectorUse = readBool(system, "projector.use", true);
        projectorWarningPeriod = system.value(QStringLiteral("projector.warningPeriod"), 0).toInt();
    } else {
        projectorUse = readBool(*this, "projector.use", true);
        projectorWarningPeriod = value(QStringLiteral("projector.warningPeriod"), 1).toInt();
    }

    // The reminder date and the window geometry are read through the user's settings even under a
    // lock. A null date means that no warning has been stored yet.
    projectorLastWarning = value(QStringLiteral("projector.lastWarning"), QDateTime()).toDateTime();
    desktopConnectionsSize = value(QStringLiteral("desktop_connections.size"), QSize(0, 0)).toSize();
    desktopConnectionsPos = value(QStringLiteral("desktop_connections.pos"), QPoint(0, 0)).toPoint();
    desktopConnectionsHdr = value(QStringLiteral("desktop_connections.hdr"), QByteArray()).toByteArray();
    addVhubSize = value(QStringLiteral("add_vhub.size"), QSize(0, 0)).toSize();
    addVhubPos = value(QStringLiteral("add_vhub.pos"), QPoint(0, 0)).toPoint();
}

void mgrsettings::save()
{
    setValue(QStringLiteral("upgradeURLEx"), upgradeURLEx);
    setValue(QStringLiteral("stayOnTop"), stayOnTop);
    setValue(QStringLiteral("showAllWirelessDevices"), showAllWirelessDevices);
    setValue(QStringLiteral("proxy.use"), proxyUse);
    setValue(QStringLiteral("proxy.url"), proxyUrl);
    setValue(QStringLiteral("proxy.user"), proxyUser);
    setValue(QStringLiteral("proxy.requiresAuthentication"), proxyRequiresAuthentication);
    setValue(QStringLiteral("fw.LastLoadDir"), fwLastLoadDir);
    setValue(QStringLiteral("fw.LastRFLoadDir"), fwLastRFLoadDir);
    setValue(QStringLiteral("fw.upgradeFrom"), fwUpgradeFrom);
    // Written whichever file they came from. Under a lock the next load() still takes the use flag
    // and the period from the system-wide file.
    setValue(QStringLiteral("projector.use"), projectorUse);
    setValue(QStringLiteral("projector.lastWarning"), projectorLastWarning);
    setValue(QStringLiteral("projector.warningPeriod"), projectorWarningPeriod);
    setValue(QStringLiteral("desktop_connections.size"), desktopConnectionsSize);
    setValue(QStringLiteral("desktop_connections.pos"), desktopConnectionsPos);
    setValue(QStringLiteral("desktop_connections.hdr"), desktopConnectionsHdr);
    setValue(QStringLiteral("add_vhub.size"), addVhubSize);
    setValue(QStringLiteral("add_vhub.pos"), addVhubPos);
    // setValue() only changes memory. sync() writes the file and merges keys that another process
    // has stored there meanwhile.
    sync();
}
