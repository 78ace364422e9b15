// The manager's options: one per-user INI file, which the calibration program
// opens too, and an optional system-wide file with which an administrator
// imposes and locks the projector reminder settings. Pages change the public
// members and call save() after each change.
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QPoint>
#include <QSettings>
#include <QSize>
#include <QString>

class mgrsettings : public QSettings {
public:
    static constexpr const char* kOrganisation = "Halvane";
    static constexpr const char* kApplication = "Nuvramanager";
    static constexpr const char* kProjectorApplication = "projector";

    mgrsettings();

    // Called by the constructor only.
    void load();
    // Writes every member below except the three marked, then syncs.
    void save();

    // The firmware description address that an emptied field falls back to.
    static QString defaultUpgradeUrl();

    QString upgradeURLEx;
    bool stayOnTop;
    bool showAllWirelessDevices;
    bool proxyUse;
    QString proxyUrl;
    QString proxyUser;
    bool proxyRequiresAuthentication;
    QString fwLastLoadDir;
    QString fwLastRFLoadDir;
    int fwUpgradeFrom;               // 1 Internet, 0 file
    bool projectorUse;
    int projectorWarningPeriod;      // 0 weekly, 1 fortnightly, 2 monthly
    QDateTime projectorLastWarning;
    QSize desktopConnectionsSize;
    QPoint desktopConnectionsPos;
    QByteArray desktopConnectionsHdr;
    QSize addVhubSize;
    QPoint addVhubPos;

    // Not written by save: the proxy password lives only in this process; the
    // lock flag says whether the system-wide projector file existed at load;
    // the engineering password is read (an administrator may set it in the
    // file or in the system-wide fallback) but never written or logged.
    QString proxyPassword;
    bool projectorLocked;
    QString engineeringPassword;
    // The key of Sennic firmware packages (32 hexadecimal digits), read like
    // the engineering password: never written, logged or shown.
    QString teaPvKey;

    static QString defaultTeaPvKey();
    // The board-family (QB3_5xx) descramble table, which an administrator
    // installs: the file named by fw.qb3_5xxTable in the system-wide file
    // (/etc/xdg/Halvane/Nuvramanager.ini), else the default place. Never
    // from the user's own file.
    static constexpr const char* kDefaultQb3_5xxTable = "/etc/halvane/firmware/qb3_5xx.table";
    static QString qb3_5xxTableFile();
    // A PEM file whose authorities are trusted beside the system's for the
    // downloads (a test authority); read only, absent by default.
    QString tlsExtraCaFile;
};
