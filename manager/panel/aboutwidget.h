// The control panel's Hardware tab: the device tree and its commands. For now
// the page is empty; the device description is complete, for the firmware
// dialog too.
#pragma once

#include <QByteArray>
#include <QString>
#include <QWidget>

#include "NuvraDeviceInfo.h"

class mgrwidget;

class aboutwidget : public QWidget {
    Q_OBJECT

public:
    explicit aboutwidget(mgrwidget* mainWindow);

    // The display name of a device by the family of its version number; only
    // with a main window is a Bluetooth board asked for its own name.
    static QString getDeviceDescription(const _NUVRA_DEVICE_INFO& record, mgrwidget* mainWindow);
    // The family of a version number, always below 70 for large numbers.
    static int deviceFamily(unsigned int versionNumber);

    // Starts or stops pen pairing on the selected board.
    void doBindPens(bool bind);

    // The diagnostics window opened from this page; null while none is open.
    QWidget* tirnelWindow = nullptr;
    mgrwidget* mainWindow = nullptr;

signals:
    void upgradeDevice(int instance, int type);

public slots:
    void onHardwareChange();
    void onDataReceived(const int deviceInstance, QByteArray packet, const unsigned int size);
    void onTirnelClosing();
};
