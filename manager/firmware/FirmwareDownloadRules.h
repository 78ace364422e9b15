// The pure rules of the firmware download: the description section that names
// a device, the hub prerequisite, which addresses are fetched and how, and the
// name a downloaded file is saved under.
#pragma once

#include <QChar>
#include <QString>
#include <QUrl>

#include "NuvraDeviceInfo.h"

// What the section name depends on: the dialog's flags, the device record and
// the touch board's stored hardware description.
struct FirmwareSectionInputs {
    QString recoverySection;
    bool twoTouchBoard = false;
    bool isQBTouch = false;
    bool isSennic = false;
    bool isCorvel = false;
    QString deviceText;          // the record's key=<value> text
    QString deviceDescription;   // the text the dialog was given
    unsigned int versionNumber = 0;
    char versionLetter = 0;
    QString hardwareRevision;
    int boardSize = 0;
    QChar model;
};

// The section of the wired road; empty when none can be derived.
QString firmwareSectionName(const FirmwareSectionInputs& in);
// The section of a radio device code.
QString radioSectionName(int deviceCode);

// Whether the hub of record must first be brought to the last
// major.minor.revision named in requiredVersion.
bool deviceNeedsUpgrade(const _NUVRA_DEVICE_INFO& record, const QString& requiredVersion);

// The address actually fetched for a description or step address: https as
// given, http promoted to https except on a loopback host; any other scheme,
// or no host, gives an invalid URL.
QUrl secureDownloadUrl(const QString& address);
// Whether a redirect from one fetched address to target may be followed.
bool redirectAllowed(const QUrl& from, const QUrl& target);

// The base name a downloaded file is saved under inside the private folder:
// the address's last path component without folders; empty, "." or ".."
// become "firmware.bin".
QString safeDownloadName(const QString& address);
