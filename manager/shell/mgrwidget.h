// The manager's main window: the control panel, the tray icon and its menu, the
// binding of the device library and the device list of the last enumeration.
// Pages and dialogs get a pointer to it and use its members directly.
#pragma once

#include <QAbstractNativeEventFilter>
#include <QByteArray>
#include <QDateTime>
#include <QElapsedTimer>
#include <QIcon>
#include <QList>
#include <QMainWindow>
#include <QMap>
#include <QMutex>
#include <QRect>
#include <QString>
#include <QSystemTrayIcon>
#include <memory>

#include "NuvraBoardInfo.h"
#include "NuvraDeviceInfo.h"
#include "mgrsettings.h"
#include "sennicshortcutmanager.h"

class QAction;
class QCloseEvent;
class QFlashWidget;
class QLabel;
class QMenu;
class QTabWidget;
class QTimer;
class NuvraWrapper;
class aboutwidget;
class utilswidget;

class mgrwidget : public QMainWindow, public QAbstractNativeEventFilter {
    Q_OBJECT

public:
    mgrwidget();
    ~mgrwidget() override;

    void createWidgets();
    void setSessionClosing(bool closing);

    // Tray (see mgrwidget_tray.cpp).
    void createTrayIconMenu();
    void createTrayIcon();
    void setCalibrateTrayIconMessage(QString text);
    QString getTrayIconCaption(int count);
    QString getTrayIconMessage(int count);
    void resetMenuItemVisibility();
    bool menuItemHasUniqueName(const QString& text);

    // Bounding box of every screen, moved to (0, 0); null without screens.
    static QRect getDesktopGeometry();
    // Display reconfiguration: flags bit 1 marks the beginning of a change,
    // which is ignored; otherwise desktopChanged() follows 1000 ms later.
    static void DisplayChanged(unsigned int display, unsigned int flags, void* userData);

    NuvraWrapper* getWrapper() const { return wrapper; }

    // Devices (see mgrwidget_devices.cpp).
    static void PnpCallback(void* user);
    static void dataCallback(int instance, const unsigned char* packet, unsigned int length, void* user);
    static void dataCallbackSerial(int instance, const unsigned char* packet, unsigned int length, void* user);
    QString getDeviceDescription(_NUVRA_DEVICE_INFO info);
    void checkSennicFirmwareValidity();
    int wirelessDeviceCount(int instance, int kind);
    bool hasWirelessDevice(int instance, int kind);
    void clearPnpCallback();
    bool isAllowedFlashUpgrade();
    // Starts the calibration program for a board (0: the program picks one)
    // with a point count (0: keep the stored one).
    void calibrate(int instance, int points);
    void onSennicCalibrationHotkeyTriggered();

    // External programs (see mgrwidget_programs.cpp).
    static void wx7register();
    // Whether a process of that name (at most 15 characters) runs, whoever owns it.
    static bool isProcessRunning(const QString& name, const QString& procRoot = QStringLiteral("/proc"));
    // The classroom server control program, run as administrator.
    static QString classroomServerControlPath();

    QFlashWidget* flashWidget = nullptr;
    mgrsettings settings;
    QTabWidget* mainTab = nullptr;
    QSystemTrayIcon* trayIcon = nullptr;
    QIcon boardIcon;
    QIcon noBoardIcon;
    QMenu* trayIconMenu = nullptr;
    QMenu* registrationMenu = nullptr;
    QMenu* calibrationMenu = nullptr;
    QMenu* gesturesMenu = nullptr;
    QAction* hotkeyManagerAction = nullptr;
    QAction* quitAction = nullptr;
    NuvraWrapper* wrapper = nullptr;
    bool sessionClosing = false;
    QDateTime lastCalibrationStart;
    QList<_NUVRA_DEVICE_INFO> devices;
    QList<_NUVRA_DEVICE_INFO> previousDevices;
    QList<QAction*> registerActions;
    QList<QAction*> boardActions;
    QList<QAction*> qbTouchActions;
    QList<QAction*> corvelActions;
    QList<QAction*> qb3_5xxActions;
    QList<QAction*> sennicActions;
    QLabel* infoLabel = nullptr;
    QMap<int, QMap<int, int>> hubDeviceCounts;
    QTimer* reenumerateTimer = nullptr;
    QRect desktopGeometry;
    QString calibrationPrefix;
    NuvraBoardInfo boardInfo;
    aboutwidget* hardwarePage = nullptr;
    utilswidget* utilitiesPage = nullptr;
    sennicshortcutmanager hotkeyManager;
    int sennicBoardSize = 0;

signals:
    void connectHardware();
    void hardwareConnected();
    void reenumerateAfterTimeout(const int mstimeout);
    void showSystemTrayMessage(const QString& text, bool bConnectCalibration);
    void showControlPanel();
    void desktopChanged();
    void gestureOnMenuChecked(bool checked);
    void gestureOffMenuChecked(bool checked);
    void launchHotkeyManager();
    void dataReceived(const int deviceInstance, QByteArray packet, const unsigned int size);

public slots:
    void iconActivated(QSystemTrayIcon::ActivationReason reason);
    void onConnectHardware();
    void onHardwareChange();
    void on_maintab_currentChanged(int ndx);
    void on_menuRegisterWX7_triggered();
    void on_menuCalibrate_triggered();
    void on_menuCalibrate5_triggered();
    void on_menuCalibrate9_triggered();
    void on_menuCalibrate16_triggered();
    void on_menuCalibrate25_triggered();
    void on_menuCalibrate36_triggered();
    void on_menuCalibrateQB3_5xx5_triggered();
    void on_menuCalibrateQB3_5xx16_triggered();
    void on_menuCalibrateQBTouch5_triggered();
    void on_menuCalibrateQBTouch16_triggered();
    void on_menuCalibrateCorvel0_triggered();
    void on_menuGesturesOnQBTouch_triggered();
    void on_menuGesturesOffQBTouch_triggered();
    void on_menuGesturesOnCorvel_triggered();
    void on_menuGesturesOffCorvel_triggered();
    void on_menuCalibrateSennic_triggered();
    void on_menuhotkeymanager_triggered();
    void turnMacGesturesOn();
    void turnMacGesturesOff();
    void clearCalibrationCallback();
    void on_menuExit_triggered();
    void onStayOnTopChanged(bool onTop);
    void externalMessage(const QString& message);
    void on_menuShow_triggered();
    void on_upgradeDevice_clicked(int instance, int type);
    void onReenumerateAfterTimeout(const int mstimeout);
    void on_startClassroomServerControl_triggered();
    void onDesktopResized();
    void doHideTasks();
    void registerSennicCalibrationHotkey();
    void onTabChanged(int index);
    void showMessage(const QString& text, bool bConnectCalibration);

protected:
    void closeEvent(QCloseEvent* event) override;
    bool nativeEventFilter(const QByteArray& eventType, void* message, long* result) override;

private:
    void connectScreen(class QScreen* screen);
    void routePacket(int instance, const unsigned char* packet, unsigned int length);
    void routeSerialPacket(int instance, const unsigned char* packet, unsigned int length);
    void queueCalibration(int instance);
    void queryHubCounts(int instance);

    // Guards the replacement of wrapper against its use on the library's
    // callback thread (the echo).
    QMutex wrapperLock_;
    // Monotonic time of the last calibration start.
    QElapsedTimer calibrationClock_;

    // The two submenus without a parent, deleted with the window.
    std::unique_ptr<QMenu> ownedGesturesMenu_;
    std::unique_ptr<QMenu> ownedRegistrationMenu_;
};
