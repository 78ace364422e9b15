// mgrwidget: device enumeration, packet routing, the hardware-change pass,
// the desktop check and the calibration launch.
// Before any Qt header: the client library header names a member "slots".
#include "NuvraWrapper.h"

#include <QAction>
#include <QDebug>
#include <QMenu>
#include <QMutexLocker>
#include <QProcess>
#include <QStatusBar>
#include <QTabWidget>
#include <QTimer>

#include <cstring>
#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include "QFlashWidget.h"
#include "SuitePrograms.h"
#include "mgrwidget.h"
#include "sennicfirmwareupdate.h"
#include "utilswidget.h"

namespace {

// Keeps the device list, the menus and the tray icon in step with the connected boards, and starts
// the calibration program. onConnectHardware replaces the wrapper, refills devices, registers the
// packet callbacks and emits hardwareConnected; onHardwareChange then compares the list with
// previousDevices and updates the menus. The library's callbacks run on another thread, so they
// pass enumeration and calibration requests to the window's thread through queued signals and
// calls, and wrapperLock_ covers the one use of the wrapper they make. Packets that ask for a new
// enumeration restart a single timer, so a burst leads to one run.
constexpr int kRecordVersion = 9;
constexpr int kReplyWaitMs = 500;
// A device that keeps sending other packets still ends a reply loop.
constexpr qint64 kReplyLoopBudgetMs = 2000;
constexpr int kReenumerateDelayMs = 3000;
constexpr int kStatusMessageMs = 5000;
constexpr int kCalibrationGuardSeconds = 4;
constexpr int kHubKinds[] = {6, 7, 14, 8, 9, 12, 11};
constexpr int kSubClassSerial = 1;
constexpr int kSubClassNetworkHub = 4;

bool isHub24(const _NUVRA_DEVICE_INFO& d)
{
    return d.versionNumber >= 500 && d.versionNumber <= 599;
}

// The field may fill its array without a closing zero, so the length is bounded by the array size.
QString deviceText(const _NUVRA_DEVICE_INFO& d)
{
    return QString::fromLatin1(d.deviceText, static_cast<int>(strnlen(d.deviceText, sizeof d.deviceText)));
}

bool serviceDriven(const _NUVRA_DEVICE_INFO& d)
{
    return strnlen(d.driverVersion, sizeof d.driverVersion) > 0;
}

bool isOneOf(unsigned char value)
{
    for (unsigned char v : {1, 9, 17, 32, 48, 64})
        if (value == v)
            return true;
    return false;
}

bool startsWith(const unsigned char* bytes, unsigned int available, const char* text)
{
    const size_t n = std::strlen(text);
    return available >= n && std::memcmp(bytes, text, n) == 0;
}

// Takes the member's address so that the load itself is atomic; it pairs with the release stores
// in on_upgradeDevice_clicked.
QFlashWidget* openDialog(QFlashWidget* const* member)
{
    return __atomic_load_n(member, __ATOMIC_ACQUIRE);
}

} // namespace

void mgrwidget::onConnectHardware()
{
    // An engine thread writes through the wrapper until its run ends; the
    // run's end asks for the enumeration again.
    if (QFlashWidget* dialog = openDialog(&flashWidget); dialog && dialog->engineRunning()) {
        qDebug() << "Enumeration deferred to the end of the firmware update";
        return;
    }
    // The tray icon is created by the first enumeration that is not deferred, which is why other
    // methods test it for null.
    if (!trayIcon) {
        createTrayIcon();
        if (!connect(trayIcon, &QSystemTrayIcon::activated, this, &mgrwidget::iconActivated))
            qDebug() << "HALVANE : ERROR: could not connect tray icon to signal";
    }

    NuvraWrapper* old = nullptr;
    {
        // With the swap under the lock, the callback thread sees either a usable wrapper or null,
        // and never one that is being deleted.
        QMutexLocker guard(&wrapperLock_);
        old = wrapper;
        wrapper = nullptr;
    }
    // Outside the guard: detaching waits for the library's callback thread.
    delete old;
    auto* fresh = new NuvraWrapper;
    fresh->Attach();
    {
        QMutexLocker guard(&wrapperLock_);
        wrapper = fresh;
    }
    wrapper->SetPnpCallback(&mgrwidget::PnpCallback, this);

    wrapper->Lock();
    const int count = wrapper->GetDeviceCount();
    devices.clear();
    hubDeviceCounts.clear();
    for (int index = 0; index < count; ++index) {
        _NUVRA_DEVICE_INFO record;
        std::memset(&record, 0, sizeof record);
        record.recordVersion = kRecordVersion;
        // A failed index is skipped, so devices can hold fewer entries than count.
        if (!wrapper->EnumDeviceInfo(index, &record))
            continue;
        devices.append(record);
        const int instance = static_cast<int>(record.instance);
        if (isHub24(record) || record.deviceSubClass == kSubClassNetworkHub)
            queryHubCounts(instance);
        wrapper->SetCallback(instance,
                             record.deviceSubClass == kSubClassSerial ? &mgrwidget::dataCallbackSerial
                                                                       : &mgrwidget::dataCallback,
                             this);
    }
    // Released before the signal, because pages run directly inside the emit and
    // getDeviceDescription takes this lock itself.
    wrapper->Unlock();
    emit hardwareConnected();
}

// Opens a fresh channel for each kind, sends the query and waits for its count; a kind without an
// answer gets no entry and later reads as 0.
void mgrwidget::queryHubCounts(int instance)
{
    for (int kind : kHubKinds) {
        const int channel = wrapper->OpenSynchronousChannel(instance, nullptr, nullptr);
        const QByteArray command = QStringLiteral(":GD%1\r").arg(kind, 2, 16, QLatin1Char('0')).toLatin1();
        wrapper->SendCommand(instance, command.constData());
        QElapsedTimer clock;
        clock.start();
        unsigned char reply[255];
        // A silent device ends the loop after one wait of 500 ms; one that keeps sending is
        // stopped by the 2000 ms budget, plus at most one last read.
        while (clock.elapsed() < kReplyLoopBudgetMs) {
            const int length = wrapper->ReadSynchronousPacket(instance, channel, reply, sizeof reply, kReplyWaitMs);
            if (length <= 0)
                break;
            if (length >= 4 && reply[1] == 'S') {
                // High byte first: reply bytes 1 and 4 give 0x0104, a count of 260.
                hubDeviceCounts[instance][kind] = (reply[2] << 8) | reply[3];
                break;
            }
        }
        wrapper->CloseSynchronousChannel(instance, channel);
    }
}

// Only emits the queued signal; enumerating right here would delete the wrapper from inside its
// own callback.
void mgrwidget::PnpCallback(void* user)
{
    emit static_cast<mgrwidget*>(user)->connectHardware();
}

void mgrwidget::dataCallback(int instance, const unsigned char* packet, unsigned int length, void* user)
{
    if (!packet || length == 0)
        return;
    static_cast<mgrwidget*>(user)->routePacket(instance, packet, length);
}

void mgrwidget::dataCallbackSerial(int instance, const unsigned char* packet, unsigned int length, void* user)
{
    if (!packet || length == 0)
        return;
    static_cast<mgrwidget*>(user)->routeSerialPacket(instance, packet, length);
}

// Moves the start to the window's thread, as calibrate touches settings and menu actions; 0 keeps
// the stored point count.
void mgrwidget::queueCalibration(int instance)
{
    QMetaObject::invokeMethod(this, [this, instance] { calibrate(instance, 0); }, Qt::QueuedConnection);
}

// Runs on the library's callback thread, so it leaves widgets alone and hands enumeration and
// calibration requests to the window's thread.
void mgrwidget::routePacket(int instance, const unsigned char* packet, unsigned int length)
{
    int type = -1;
    // A leading 0 puts the type at index 4, otherwise it is at index 1: 00 00 00 00 34 gives 0x34,
    // and 05 A0 gives 0xA0. A packet too short for its type keeps -1 and is only forwarded.
    if (packet[0] == 0) {
        if (length > 4)
            type = packet[4];
    } else if (length > 1) {
        type = packet[1];
    }

    switch (type) {
    case 0xE1:
        qDebug() << "Received E1, size " << length;
        break;
    case 0xA0:
        qDebug() << "Reenumeration caused by request";
        // An open update dialog suppresses the request, so this packet does not rebuild the device
        // list under it.
        if (!openDialog(&flashWidget))
            emit reenumerateAfterTimeout(kReenumerateDelayMs);
        break;
    case 0xA1: {
        // The echo needs the lock so that onConnectHardware cannot take and delete the wrapper
        // during the write; a packet of two bytes has nothing to send back.
        QMutexLocker guard(&wrapperLock_);
        if (wrapper && length > 2)
            wrapper->WritePacket(instance, packet + 2, static_cast<int>(length - 2));
        break;
    }
    case 0x34:
        queueCalibration(instance);
        break;
    case 0x56:
        // Both tests can hold for one packet: the first stops a pending timer, the second starts
        // it again, and the event queue keeps that order.
        if (length > 3 && isOneOf(packet[3])) {
            qDebug() << "Cancel registration timer";
            emit reenumerateAfterTimeout(0);
        }
        if (length > 2 && isOneOf(packet[2])) {
            qDebug() << "Reenumeration caused by change of state";
            emit reenumerateAfterTimeout(kReenumerateDelayMs);
        }
        break;
    case 0x32:
        // Seven bytes are two of header and the five letters of CALIB; ?CALIB needs eight, which
        // startsWith checks.
        if (packet[0] >= 7 && length >= 7) {
            if (startsWith(packet + 2, length - 2, "CALIB")) {
                qDebug() << " Request to calibrate";
                queueCalibration(instance);
            } else if (startsWith(packet + 2, length - 2, "?CALIB")) {
                queueCalibration(instance);
            }
        }
        break;
    default:
        break;
    }
    // Every packet that arrives here is forwarded, handled or not. QByteArray copies the bytes, so
    // receivers do not depend on the library's buffer.
    emit dataReceived(instance, QByteArray(reinterpret_cast<const char*>(packet), static_cast<int>(length)), length);
}

// Acts only when the low five bits of byte 2 are all set: 0x1F and 0xFF pass, 0x1E does not.
// Serial packets are not forwarded through dataReceived.
void mgrwidget::routeSerialPacket(int instance, const unsigned char* packet, unsigned int length)
{
    if (length < 3 || (packet[2] & 0x1F) != 0x1F)
        return;
    if (startsWith(packet + 3, length - 3, "CALIB") || startsWith(packet + 3, length - 3, "?CALIB"))
        queueCalibration(instance);
}

void mgrwidget::onHardwareChange()
{
    // Order does not matter: serials A, B against B, A is no change, while A, C in place of A, B
    // is one. Two empty lists are no change either, so a start without boards gives no message.
    bool changed = devices.size() != previousDevices.size();
    for (int i = 0; !changed && i < devices.size(); ++i) {
        bool seen = false;
        for (const _NUVRA_DEVICE_INFO& old : previousDevices)
            if (old.serialLow == devices[i].serialLow && old.serialHigh == devices[i].serialHigh)
                seen = true;
        changed = !seen;
    }
    previousDevices = devices;

    int serviceBoards = 0, qbTouch = 0, corvel = 0, qb3_5xx = 0, sennic = 0, type100 = 0, hubs = 0;
    bool hotkeys = false;
    for (const _NUVRA_DEVICE_INFO& d : devices) {
        const QString text = deviceText(d);
        // The first match wins, so a service-driven device is counted there only, whatever its
        // text says.
        if (serviceDriven(d)) {
            ++serviceBoards;
        } else if (boardInfo.isBoard(BOARD_QBTOUCH, text) || boardInfo.isBoard(BOARD_QBTOUCH_SECOND, text)) {
            ++qbTouch;
        } else if (boardInfo.isBoard(BOARD_CORVEL, text)) {
            ++corvel;
        } else if (boardInfo.isBoard(BOARD_QB3_5XX, text)) {
            ++qb3_5xx;
        } else if (boardInfo.isBoard(BOARD_SENNIC, text)) {
            ++sennic;
            hotkeys = NuvraBoardInfo::isHotkeysSupported(text);
            sennicBoardSize = NuvraBoardInfo::getBoardSize(text);
        } else if (boardInfo.isBoard(BOARD_IDS_ONLY, text)) {
            ++type100;
        }
        if (d.deviceClass == 3)
            ++hubs;
    }

    if (trayIcon)
        trayIcon->setIcon(devices.isEmpty() ? noBoardIcon : boardIcon);
    if (changed) {
        const QString message = getTrayIconMessage(devices.size());
        statusBar()->showMessage(message, kStatusMessageMs);
        showMessage(message, false);
    }
    if (trayIcon)
        trayIcon->setToolTip(getTrayIconCaption(devices.size()));

    resetMenuItemVisibility();
    const int general = std::max(0, serviceBoards - (type100 + sennic + qb3_5xx + corvel + qbTouch));
    for (QAction* action : boardActions) {
        action->setEnabled(general > 0);
        action->setVisible(general > 0);
    }
    const struct {
        QList<QAction*>* group;
        int count;
    } families[] = {{&qbTouchActions, qbTouch}, {&corvelActions, corvel}, {&qb3_5xxActions, qb3_5xx},
                    {&sennicActions, sennic}};
    for (const auto& family : families)
        for (QAction* action : *family.group)
            action->setVisible(family.count >= 1 && menuItemHasUniqueName(action->text()));

    const bool anyBoard = qb3_5xx || sennic || corvel || qbTouch || general;
    calibrationMenu->setEnabled(anyBoard);
    calibrationMenu->menuAction()->setVisible(anyBoard);
    registrationMenu->setEnabled(hubs != 0);
    registrationMenu->menuAction()->setVisible(hubs != 0);

    bool gestures = false;
    for (const _NUVRA_DEVICE_INFO& d : devices)
        if (NuvraBoardInfo::isGesturesSupported(deviceText(d))) {
            gestures = true;
            break;
        }
    gesturesMenu->setEnabled(gestures);
    gesturesMenu->menuAction()->setVisible(gestures);
    if (gestures && settings.value(QStringLiteral("macgestures.enabled"), false).toBool())
        turnMacGesturesOn();
    else
        turnMacGesturesOff();

    for (QAction* action : registerActions)
        action->setEnabled(false);
    for (const _NUVRA_DEVICE_INFO& d : devices)
        if (isHub24(d)) {
            for (QAction* action : registerActions) {
                action->setEnabled(true);
                action->setVisible(true);
            }
            break;
        }

    // The order sets the priority with mixed boards: one qbTouch and one sennic board give
    // menuCalibrateQBTouch.
    if (general > 0)
        calibrationPrefix = QStringLiteral("menuCalibrate");
    else if (qbTouch)
        calibrationPrefix = QStringLiteral("menuCalibrateQBTouch");
    else if (corvel)
        calibrationPrefix = QStringLiteral("menuCalibrateCorvel");
    else if (qb3_5xx)
        calibrationPrefix = QStringLiteral("menuCalibrateQB3_5xx");
    else if (sennic)
        calibrationPrefix = QStringLiteral("menuCalibrateSennic");
    else
        calibrationPrefix = QStringLiteral("menuCalibrate");

    if (hotkeys)
        hotkeyManager.validateShortcutKeys(sennicBoardSize, QString());
    hotkeyManagerAction->setVisible(hotkeys);
}

// Each request restarts the timer: two requests for 3000 ms, one second apart, give one
// enumeration three seconds after the second. 0 only cancels.
void mgrwidget::onReenumerateAfterTimeout(const int mstimeout)
{
    reenumerateTimer->stop();
    if (mstimeout != 0)
        reenumerateTimer->start(mstimeout);
}

void mgrwidget::onDesktopResized()
{
    // Returns before storing the geometry, so a change made without boards is still noticed at the
    // next signal with one.
    if (devices.isEmpty())
        return;
    const QRect now = getDesktopGeometry();
    if (now != desktopGeometry || !now.isValid()) {
        setCalibrateTrayIconMessage(tr("The desktop has changed, click here if you need to recalibrate."));
        for (const _NUVRA_DEVICE_INFO& d : devices) {
            if (d.deviceSubClass == kSubClassNetworkHub)
                continue;
            if (wrapper) {
                qDebug() << "mgrwidget: Sending DR";
                wrapper->SendCommand(static_cast<int>(d.instance), "\\DR\r");
            } else {
                qDebug() << "mgrwidget: Can't send DR, no wrapper";
            }
        }
        qDebug() << "Desktop size: " << desktopGeometry << "->" << now;
    }
    desktopGeometry = now;
}

// Asks the device for its text over a synchronous channel. Network hubs and service-driven devices
// are not asked and give an empty string, as does a missing wrapper.
QString mgrwidget::getDeviceDescription(_NUVRA_DEVICE_INFO info)
{
    QString text;
    if (!wrapper)
        return text;
    wrapper->Lock();
    if (info.deviceSubClass != kSubClassNetworkHub && !serviceDriven(info)) {
        const int instance = static_cast<int>(info.instance);
        const int channel = wrapper->OpenSynchronousChannel(instance, nullptr, nullptr);
        wrapper->SendCommand(instance, ":Q0\r");
        QElapsedTimer clock;
        clock.start();
        unsigned char reply[255];
        // Reading goes on after an answer, so the last matching one counts and even a quick device
        // costs a closing wait of up to 500 ms.
        while (clock.elapsed() < kReplyLoopBudgetMs) {
            const int length = wrapper->ReadSynchronousPacket(instance, channel, reply, sizeof reply, kReplyWaitMs);
            if (length <= 0)
                break;
            if (length < 2 || reply[1] != '2')
                continue;
            const char* from = reinterpret_cast<const char*>(reply + 2);
            const int available = length - 2;
            // Byte 0 counts the two header bytes: 12 means 10 characters, cut to 6 if only 8 bytes
            // came. Below 2 the text runs to the first zero.
            const int wanted = reply[0] >= 2 ? std::min<int>(reply[0] - 2, available)
                                             : static_cast<int>(strnlen(from, static_cast<size_t>(available)));
            text = QString::fromLatin1(from, wanted);
        }
        wrapper->CloseSynchronousChannel(instance, channel);
    }
    wrapper->Unlock();
    return text;
}

void mgrwidget::checkSennicFirmwareValidity()
{
    // on_upgradeDevice_clicked clears the pointer before calling this, so the check runs after an
    // update but not during one.
    if (flashWidget)
        return;
    bool bootloader = false;
    {
        sennicfirmwareupdate updater;
        bootloader = updater.sennicBootloaderDetected();
    }
    // Switching the tab makes onTabChanged call drawUI(false), so the call with the real state has
    // to come after it.
    if (bootloader)
        mainTab->setCurrentIndex(6);
    utilitiesPage->drawUI(bootloader);
}

int mgrwidget::wirelessDeviceCount(int instance, int kind)
{
    return hubDeviceCounts.value(instance).value(kind, 0);
}

bool mgrwidget::hasWirelessDevice(int instance, int kind)
{
    return wirelessDeviceCount(instance, kind) != 0;
}

void mgrwidget::clearPnpCallback()
{
    if (wrapper)
        wrapper->ClearPnpCallback(&mgrwidget::PnpCallback, this);
}

// Looks for the effective user in the member lists of the two groups; a group missing on this
// system is skipped.
bool mgrwidget::isAllowedFlashUpgrade()
{
    const passwd* user = getpwuid(geteuid());
    if (!user || !user->pw_name)
        return false;
    const QString name = QString::fromLocal8Bit(user->pw_name);
    for (const char* groupName : {"sudo", "admin"}) {
        const group* g = getgrnam(groupName);
        if (!g)
            continue;
        for (char** member = g->gr_mem; member && *member; ++member)
            if (QString::fromLocal8Bit(*member).compare(name, Qt::CaseInsensitive) == 0)
                return true;
    }
    return false;
}

// Stores a given point count in the settings or works one out, then starts the program. Only the
// instance goes on the command line; the count does not.
void mgrwidget::calibrate(int instance, int points)
{
    const QList<QAction*>* groups[] = {&boardActions, &qbTouchActions, &corvelActions, &qb3_5xxActions,
                                       &sennicActions};
    int count = points;
    if (points != 0) {
        settings.setValue(QStringLiteral("calibration points"), points);
        // The action texts have to begin with their point count, as they are matched by it here
        // and below.
        const QString prefix = QString::number(points);
        for (const QList<QAction*>* group : groups)
            for (QAction* action : *group)
                action->setChecked(action->text().startsWith(prefix));
    } else {
        const int stored = settings.value(QStringLiteral("calibration points"), 5).toInt();
        bool offered = false;
        for (const QList<QAction*>* group : groups)
            for (QAction* action : *group)
                offered = offered || action->text().startsWith(QString::number(stored));
        if (offered || devices.isEmpty()) {
            count = stored;
        } else {
            const QString text = deviceText(devices.first());
            BOARD_TYPE family = BOARD_OTHER;
            if (boardInfo.isBoard(BOARD_CORVEL, text))
                family = BOARD_CORVEL;
            else if (boardInfo.isBoard(BOARD_SENNIC, text))
                family = BOARD_SENNIC;
            else if (boardInfo.isBoard(BOARD_QBTOUCH, text) || boardInfo.isBoard(BOARD_QBTOUCH_SECOND, text))
                family = BOARD_QBTOUCH;
            else if (boardInfo.isBoard(BOARD_QB3_5XX, text))
                family = BOARD_QB3_5XX;
            count = boardInfo.getFirstSupportedPoints(family);
        }
    }

    // Comes before the time check, so a start refused as too early still drops the click on the
    // tray message.
    clearCalibrationCallback();
    // Whole seconds are compared: 4999 ms counts as 4 and is refused, 5000 ms counts as 5 and
    // passes. The clock is monotonic, so changing the system time has no effect.
    if (calibrationClock_.isValid() && calibrationClock_.elapsed() / 1000 <= kCalibrationGuardSeconds) {
        qDebug() << "Too early to calibrate";
        return;
    }
    calibrationClock_.start();
    lastCalibrationStart = QDateTime::currentDateTime();
    // Eight places, padded with spaces on the left: instance 26 becomes six spaces and 1a.
    const QString hexInstance = QStringLiteral("%1").arg(static_cast<uint>(instance), 8, 16, QLatin1Char(' '));
    QProcess::startDetached(SuitePrograms::path(SuitePrograms::kCalibration),
                            {QStringLiteral("--instance"), hexInstance});
    if (count != 0)
        raise();
}

void mgrwidget::clearCalibrationCallback()
{
    if (!trayIcon)
        return;
    qDebug() << "Clearing calibration";
    disconnect(trayIcon, &QSystemTrayIcon::messageClicked, nullptr, nullptr);
}

void mgrwidget::onSennicCalibrationHotkeyTriggered()
{
    for (const _NUVRA_DEVICE_INFO& d : devices)
        if (boardInfo.isBoard(BOARD_SENNIC, deviceText(d))) {
            calibrate(0, 9);
            return;
        }
}

void mgrwidget::on_menuCalibrate_triggered() { calibrate(0, 0); }
void mgrwidget::on_menuCalibrate5_triggered() { calibrate(0, 5); }
void mgrwidget::on_menuCalibrate9_triggered() { calibrate(0, 9); }
void mgrwidget::on_menuCalibrate16_triggered() { calibrate(0, 16); }
void mgrwidget::on_menuCalibrate25_triggered() { calibrate(0, 25); }
void mgrwidget::on_menuCalibrate36_triggered() { calibrate(0, 36); }
void mgrwidget::on_menuCalibrateQB3_5xx5_triggered() { calibrate(0, 5); }
void mgrwidget::on_menuCalibrateQB3_5xx16_triggered() { calibrate(0, 16); }
void mgrwidget::on_menuCalibrateQBTouch5_triggered() { calibrate(0, 5); }
void mgrwidget::on_menuCalibrateQBTouch16_triggered() { calibrate(0, 16); }
void mgrwidget::on_menuCalibrateCorvel0_triggered() { calibrate(0, 0); }
void mgrwidget::on_menuCalibrateSennic_triggered() { calibrate(0, 9); }

void mgrwidget::on_upgradeDevice_clicked(int instance, int type)
{
    auto* dialog = new QFlashWidget(this);
    // Read by the packet router on the library's thread.
    __atomic_store_n(&flashWidget, dialog, __ATOMIC_RELEASE);
    connect(this, &mgrwidget::hardwareConnected, dialog, &QFlashWidget::onHardwareChange);
    // exec runs an event loop in which an enumeration can clear devices, so the loop walks a copy.
    const QList<_NUVRA_DEVICE_INFO> current = devices;
    for (const _NUVRA_DEVICE_INFO& d : current) {
        if (static_cast<int>(d.instance) != instance)
            continue;
        _NUVRA_DEVICE_INFO copy = d;
        copy.versionNumber = static_cast<uint32_t>(type);
        const QString description = getDeviceDescription(copy);
        dialog->setDevice(copy, description);
        dialog->exec();
        break;
    }
    disconnect(this, &mgrwidget::hardwareConnected, dialog, &QFlashWidget::onHardwareChange);
    // Cleared before the delete, so the other thread never finds a pointer to a deleted dialog;
    // checkSennicFirmwareValidity also needs it null.
    __atomic_store_n(&flashWidget, static_cast<QFlashWidget*>(nullptr), __ATOMIC_RELEASE);
    delete dialog;
    checkSennicFirmwareValidity();
}
