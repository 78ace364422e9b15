// mgrwidget: device enumeration, calibration launch and the external programs.
#include <QDebug>

#include "mgrwidget.h"

void mgrwidget::onConnectHardware()
{
    if (!trayIcon) {
        createTrayIcon();
        if (!connect(trayIcon, &QSystemTrayIcon::activated, this, &mgrwidget::iconActivated))
            qDebug() << "HALVANE : ERROR: could not connect tray icon to signal";
    }
    emit hardwareConnected();
}

void mgrwidget::onHardwareChange() {}
void mgrwidget::on_menuRegisterWX7_triggered() {}
void mgrwidget::on_menuCalibrate_triggered() {}
void mgrwidget::on_menuCalibrate5_triggered() {}
void mgrwidget::on_menuCalibrate9_triggered() {}
void mgrwidget::on_menuCalibrate16_triggered() {}
void mgrwidget::on_menuCalibrate25_triggered() {}
void mgrwidget::on_menuCalibrate36_triggered() {}
void mgrwidget::on_menuCalibrateQB3_5xx5_triggered() {}
void mgrwidget::on_menuCalibrateQB3_5xx16_triggered() {}
void mgrwidget::on_menuCalibrateQBTouch5_triggered() {}
void mgrwidget::on_menuCalibrateQBTouch16_triggered() {}
void mgrwidget::on_menuCalibrateCorvel0_triggered() {}
void mgrwidget::on_menuGesturesOnQBTouch_triggered() {}
void mgrwidget::on_menuGesturesOffQBTouch_triggered() {}
void mgrwidget::on_menuGesturesOnCorvel_triggered() {}
void mgrwidget::on_menuGesturesOffCorvel_triggered() {}
void mgrwidget::on_menuCalibrateSennic_triggered() {}
void mgrwidget::turnMacGesturesOn() {}
void mgrwidget::turnMacGesturesOff() {}
void mgrwidget::clearCalibrationCallback() {}
void mgrwidget::on_upgradeDevice_clicked(int, int) {}
void mgrwidget::onReenumerateAfterTimeout(const int) {}
void mgrwidget::on_startClassroomServerControl_triggered() {}
void mgrwidget::onDesktopResized() {}
