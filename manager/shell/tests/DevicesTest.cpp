// The hardware-change pass, packet routing and the calibration launch, in
// process, over device records made by the test; the calibration program is a
// stand-in that records its arguments.
#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QMenu>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTest>
#include <cstring>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <thread>

#include "ManagerDesktop.h"
#include "QFlashWidget.h"
#include "SuitePrograms.h"
#include "mgrwidget.h"

namespace {

// Drives a real mgrwidget with made-up device records and packets, then checks what the user would
// see or what gets launched. Device tests fill window.devices, call onHardwareChange and compare
// menu items, tooltip or status bar text. Packet tests call the static callbacks from a second
// thread, as a device library would, and watch the signals and the recorded calibration runs.
// Tests that need the tray icon first call onConnectHardware and process events. The calibration
// point count lives in settings that outlast a window, so tests that calibrate through a window's
// own calls clear them at the end.
enum Kind { ServiceBoard, QBTouch, QBTouch2, Corvel, QB3_5xx, Sennic, IdsOnly, Hub24 };

_NUVRA_DEVICE_INFO device(Kind kind, uint32_t serial, const char* extra = "")
{
    _NUVRA_DEVICE_INFO d;
    // Zeroes the whole record, so fields not set below have a known value and the text arrays are
    // terminated even when nothing is copied into them.
    std::memset(&d, 0, sizeof d);
    d.recordVersion = 9;
    // Serials below 0x100 give distinct instances: serial 1 becomes 0x101 and serial 2 becomes
    // 0x102.
    d.instance = 0x100 | serial;
    d.serialLow = serial;
    d.deviceClass = 1;
    d.deviceSubClass = 2;
    d.versionNumber = 312;
    d.versionLetter = 'V';
    const char* ids = "";
    // Service boards and the hub carry a driver version and no ids, while the other kinds carry
    // ids in the text and leave the driver version empty.
    switch (kind) {
    case ServiceBoard:
        std::strcpy(d.driverVersion, "5.5.0");
        break;
    case Hub24:
        std::strcpy(d.driverVersion, "5.5.0");
        // Replaces the 312 set above; together with device class 3 this is what sets the hub's
        // record apart from a service board's.
        d.versionNumber = 512;
        d.deviceClass = 3;
        break;
    case QBTouch: ids = "vid=<28E1> pid=<B000>"; break;
    case QBTouch2: ids = "vid=<28E1> pid=<B002>"; break;
    case Corvel: ids = "vid=<0D48> pid=<000C>"; break;
    case QB3_5xx: ids = "vid=<0D48> pid=<0011>"; break;
    case Sennic: ids = "vid=<2309> pid=<1005>"; break;
    case IdsOnly: ids = "vid=<0D48> pid=<000A>"; break;
    }
    // The extra text adds the ges, hk or bs fields that some cases need. snprintf cuts an overlong
    // text instead of running past the array.
    std::snprintf(d.deviceText, sizeof d.deviceText, "hid=<1> %s %s", ids, extra);
    return d;
}

QStringList visibleNames(mgrwidget& window)
{
    QStringList names;
    for (const QList<QAction*>* group : {&window.boardActions, &window.qbTouchActions, &window.corvelActions,
                                         &window.qb3_5xxActions, &window.sennicActions})
        for (QAction* a : *group)
            if (a->isVisible() && !names.contains(a->objectName()))
                names << a->objectName();
    // Sorted, so the order of groups and items plays no part; the expected lists in the cases must
    // therefore be in sorted order too.
    names.sort();
    return names;
}

TEST(ManagerDevices, HardwareChangePassOverDeviceSets)
{
    // The mixed sets show how shared texts are settled. With two service boards and a QBTouch
    // board, menuCalibrate5 and menuCalibrateQBTouch5 both read "5 points (Quick)", so just the
    // first is expected, while the 16-point QBTouch item has no visible rival. With two QBTouch
    // boards and one service board, only QBTouch items are expected.
    const struct {
        const char* name;
        std::vector<_NUVRA_DEVICE_INFO> devices;
        QStringList visible;
        const char* prefix;
        bool calibration, registration, registerEnabled, gestures, hotkeys;
        const char* toolTip;
    } cases[] = {
        {"nothing", {}, {}, "menuCalibrate", false, false, false, false, false, "NuvraManager"},
        {"one service board", {device(ServiceBoard, 1)},
         {"menuCalibrate25", "menuCalibrate5", "menuRegisterWX7"}, "menuCalibrate", true, false, false, false, false,
         "1 Device Found"},
        {"two service boards and a QBTouch board (general count 1)",
         {device(ServiceBoard, 1), device(ServiceBoard, 2), device(QBTouch, 3)},
         {"menuCalibrate25", "menuCalibrate5", "menuCalibrateQBTouch16", "menuGesturesOffQBTouch",
          "menuGesturesOnQBTouch", "menuRegisterWX7"},
         "menuCalibrate", true, false, false, false, false, "3 Devices Found"},
        {"one service board and two QBTouch boards (general count 0)",
         {device(ServiceBoard, 1), device(QBTouch, 2), device(QBTouch2, 3, "ges=<1>")},
         {"menuCalibrateQBTouch16", "menuCalibrateQBTouch5", "menuGesturesOffQBTouch", "menuGesturesOnQBTouch"},
         "menuCalibrateQBTouch", true, false, false, true, false, "3 Devices Found"},
        {"a Corvel board with gestures", {device(Corvel, 1, "ges=<1>")},
         {"menuCalibrateCorvel0", "menuGesturesOffCorvel", "menuGesturesOnCorvel"}, "menuCalibrateCorvel", true,
         false, false, true, false, "1 Device Found"},
        {"a QB3_5xx board", {device(QB3_5xx, 1)}, {"menuCalibrateQB3_5xx16", "menuCalibrateQB3_5xx5"},
         "menuCalibrateQB3_5xx", true, false, false, false, false, "1 Device Found"},
        {"two Sennic boards, the last decides the hotkeys",
         {device(Sennic, 1, "hk=<0> bs=<65>"), device(Sennic, 2, "hk=<1> bs=<78>")}, {"menuCalibrateSennic"},
         "menuCalibrateSennic", true, false, false, false, true, "2 Devices Found"},
        {"a board known by its ids only", {device(IdsOnly, 1)}, {}, "menuCalibrate", false, false, false, false,
         false, "1 Device Found"},
        {"a 2.4 GHz hub", {device(Hub24, 1)}, {"menuCalibrate25", "menuCalibrate5", "menuRegisterWX7"},
         "menuCalibrate", true, true, true, false, false, "1 Device Found"},
    };
    mgrwidget window;
    window.onConnectHardware();   // the tray icon
    QCoreApplication::processEvents();
    // One window goes through the cases in turn, so each pass must also undo what the one before
    // it showed: the QBTouch gestures menu, for example, must give way to the Corvel items and
    // then vanish for the QB3_5xx board.
    for (const auto& c : cases) {
        window.devices = QList<_NUVRA_DEVICE_INFO>(c.devices.begin(), c.devices.end());
        window.onHardwareChange();
        EXPECT_EQ(visibleNames(window), c.visible) << c.name;
        EXPECT_EQ(window.calibrationPrefix, QString::fromLatin1(c.prefix)) << c.name;
        EXPECT_EQ(window.calibrationMenu->menuAction()->isVisible(), c.calibration) << c.name;
        EXPECT_EQ(window.calibrationMenu->isEnabled(), c.calibration) << c.name;
        EXPECT_EQ(window.registrationMenu->menuAction()->isVisible(), c.registration) << c.name;
        EXPECT_EQ(window.findChild<QAction*>(QStringLiteral("menuRegisterWX7"))->isEnabled(), c.registerEnabled)
            << c.name;
        EXPECT_EQ(window.gesturesMenu->menuAction()->isVisible(), c.gestures) << c.name;
        EXPECT_EQ(window.hotkeyManagerAction->isVisible(), c.hotkeys) << c.name;
        // The tooltip counts records, not usable boards: the board known by its ids alone has no
        // menu items and still gives "1 Device Found".
        EXPECT_EQ(window.trayIcon->toolTip(), QString::fromLatin1(c.toolTip)) << c.name;
    }
    // The two Sennic records carry 65 and 78, and the last one wins. The two cases after them have
    // no Sennic board, so this also shows that the size is kept once such boards are gone.
    EXPECT_EQ(window.sennicBoardSize, 78);
}

TEST(ManagerDevices, OneBalloonPerRealChange)
{
    mgrwidget window;
    window.onConnectHardware();
    QCoreApplication::processEvents();
    auto pass = [&window](std::vector<_NUVRA_DEVICE_INFO> list) {
        // Cleared first, so a pass that announces nothing returns an empty string instead of the
        // previous pass's text.
        window.statusBar()->clearMessage();
        window.devices = QList<_NUVRA_DEVICE_INFO>(list.begin(), list.end());
        window.onHardwareChange();
        return window.statusBar()->currentMessage();
    };
    EXPECT_EQ(pass({device(ServiceBoard, 1)}), QStringLiteral("1 Device Found."));
    EXPECT_EQ(pass({device(ServiceBoard, 1)}), QString());   // unplugged and replugged between passes
    EXPECT_EQ(pass({device(ServiceBoard, 2)}), QStringLiteral("1 Device Found."));   // replaced
    // Two devices use the plural text, which has no full stop, unlike the text for one device. The
    // comparison is exact.
    EXPECT_EQ(pass({device(ServiceBoard, 2), device(QBTouch, 3)}), QStringLiteral("2 Devices Found"));
    EXPECT_EQ(pass({}), QStringLiteral("No devices Found !"));
    EXPECT_EQ(window.hubDeviceCounts.size(), 0);
    // A hub that is not in the map reads as 0 devices.
    EXPECT_EQ(window.wirelessDeviceCount(0x101, 8), 0);
    EXPECT_FALSE(window.hasWirelessDevice(0x101, 8));
    // The outer key is the hub and the inner key the device type, so a count stored under 8 must
    // not answer for 9.
    window.hubDeviceCounts[0x101][8] = 2;
    EXPECT_EQ(window.wirelessDeviceCount(0x101, 8), 2);
    EXPECT_TRUE(window.hasWirelessDevice(0x101, 8));
    EXPECT_FALSE(window.hasWirelessDevice(0x101, 9));
}

TEST(ManagerDevices, PacketRoutingFromTheCallbackThread)
{
    using Bytes = std::vector<unsigned char>;
    // Each row gives the delays, in milliseconds and in order, that the packet must request. For a
    // change of state, byte 3 accounts for the 0 and byte 2 for the 3000, so a packet cut after
    // byte 2 can still ask for 3000. The CALIB rows show that the text alone is not enough: with
    // byte 0 at 6 it is ignored, with 8 it counts.
    const struct {
        const char* name;
        Bytes packet;
        bool dialogOpen;
        QList<int> reenumerations;
        bool calibrates;
    } cases[] = {
        {"re-enumeration request", {0x05, 0xA0, 0, 0, 0}, false, {3000}, false},
        {"re-enumeration request with a dialog open", {0x05, 0xA0, 0, 0, 0}, true, {}, false},
        {"type from byte 4 when byte 0 is 0", {0x00, 0x11, 0, 0, 0xA0}, false, {3000}, false},
        {"byte 0 is 0 and no byte 4", {0x00, 0xA0}, false, {}, false},
        {"change of state, both bytes", {0x06, 0x56, 1, 9, 0, 0}, false, {0, 3000}, false},
        {"change of state, byte 3 only", {0x06, 0x56, 2, 64, 0, 0}, false, {0}, false},
        {"change of state, byte 2 only", {0x06, 0x56, 48, 2, 0, 0}, false, {3000}, false},
        {"change of state cut after byte 2", {0x06, 0x56, 17}, false, {3000}, false},
        {"calibration packet", {0x03, 0x34, 0}, false, {}, true},
        {"CALIB message", {0x08, '2', 'C', 'A', 'L', 'I', 'B', 0}, false, {}, true},
        {"?CALIB message", {0x09, '2', '?', 'C', 'A', 'L', 'I', 'B', 0}, false, {}, true},
        {"CALIB with byte 0 below 7", {0x06, '2', 'C', 'A', 'L', 'I', 'B'}, false, {}, false},
        {"CALIB cut short", {0x08, '2', 'C', 'A', 'L'}, false, {}, false},
        {"E1", {0x04, 0xE1, 1, 2}, false, {}, false},
        {"single byte", {0x07}, false, {}, false},
    };
    for (const auto& c : cases) {
        CalibrationStandIn calibration;
        mgrwidget window;
        QFlashWidget dialog;
        if (c.dialogOpen)
            window.flashWidget = &dialog;
        QList<int> reenumerations;
        QList<QByteArray> received;
        // A direct connection runs the lambda on the emitting thread. With the default type the
        // call would be queued for the main thread and still be missing when the lists are
        // compared after the join.
        QObject::connect(&window, &mgrwidget::reenumerateAfterTimeout, &window,
                         [&](int ms) { reenumerations << ms; }, Qt::DirectConnection);
        QObject::connect(&window, &mgrwidget::dataReceived, &window,
                         [&](int instance, QByteArray bytes, unsigned int size) {
                             EXPECT_EQ(instance, 0x1234);
                             EXPECT_EQ(size, static_cast<unsigned int>(bytes.size()));
                             received << bytes;
                         },
                         Qt::DirectConnection);
        std::thread library([&] {
            // An exact-size copy, so that a read past the end is seen by the sanitizers.
            std::unique_ptr<unsigned char[]> bytes(new unsigned char[c.packet.size()]);
            std::memcpy(bytes.get(), c.packet.data(), c.packet.size());
            mgrwidget::dataCallback(0x1234, bytes.get(), static_cast<unsigned int>(c.packet.size()), &window);
            // A null pointer and a zero length must both be dropped without a signal; the check
            // for exactly one received packet below covers them.
            mgrwidget::dataCallback(0x1234, nullptr, 4, &window);
            mgrwidget::dataCallback(0x1234, bytes.get(), 0, &window);
        });
        // The join comes before the lists are read, so the two threads do not touch them at the
        // same time.
        library.join();
        EXPECT_EQ(reenumerations, c.reenumerations) << c.name;
        // Each packet is passed on exactly once whatever its type, even with a dialog open or with
        // a single byte. This is an ASSERT because first() needs an element.
        ASSERT_EQ(received.size(), 1) << c.name;
        EXPECT_EQ(received.first(), QByteArray(reinterpret_cast<const char*>(c.packet.data()),
                                                static_cast<int>(c.packet.size())))
            << c.name;
        const QStringList runs = calibration.waitForRuns(c.calibrates ? 1 : 0);
        // The instance is passed in hexadecimal, padded with spaces to eight columns: 0x1234
        // becomes four spaces and 1234.
        EXPECT_EQ(runs, c.calibrates ? QStringList{"[--instance][    1234]"} : QStringList()) << c.name;
        // The dialog is declared after the window and so is destroyed first; the window must not
        // keep a pointer to it.
        window.flashWidget = nullptr;
    }
}

TEST(ManagerDevices, SerialPacketsOnlyAskForCalibration)
{
    using Bytes = std::vector<unsigned char>;
    // The text starts at byte 3 here, one later than in the packets of the other callback. Byte 2
    // decides too: 0x1F and 0x3F calibrate, 0x1E with the same text does not. The 0x05 0xA0
    // packet, which asks for re-enumeration through dataCallback, must do nothing on this route.
    const struct {
        Bytes packet;
        bool calibrates;
    } cases[] = {
        {{0x09, 0x00, 0x1F, 'C', 'A', 'L', 'I', 'B', 0}, true},
        {{0x09, 0x00, 0x3F, '?', 'C', 'A', 'L', 'I', 'B'}, true},
        {{0x09, 0x00, 0x1E, 'C', 'A', 'L', 'I', 'B', 0}, false},
        {{0x09, 0x00, 0x1F, 'C', 'A', 'L'}, false},
        {{0x05, 0xA0, 0, 0, 0}, false},
        {{0x01}, false},
    };
    for (const auto& c : cases) {
        CalibrationStandIn calibration;
        mgrwidget window;
        QSignalSpy received(&window, &mgrwidget::dataReceived);
        QSignalSpy reenumerations(&window, &mgrwidget::reenumerateAfterTimeout);
        std::thread library([&] {
            mgrwidget::dataCallbackSerial(0x77, c.packet.data(), static_cast<unsigned int>(c.packet.size()), &window);
        });
        library.join();
        EXPECT_EQ(calibration.waitForRuns(c.calibrates ? 1 : 0).size(), c.calibrates ? 1 : 0);
        // Unlike dataCallback, the serial callback does not pass the bytes on, even when it starts
        // a calibration.
        EXPECT_EQ(received.count(), 0);
        EXPECT_EQ(reenumerations.count(), 0);
    }
}

TEST(ManagerDevices, CalibrationArgumentsCheckMarksAndStoredCount)
{
    // A point count of 0 leaves the stored one alone, so 25 stays 25, while 16 replaces 5.
    // Instance 256 is written as 100 in hexadecimal, and the last row has the top bit set, so a
    // negative int must still print as 80000001.
    const struct {
        int instance;
        int points;
        int stored;
        const char* argument;
        int storedAfter;
    } cases[] = {
        {0, 16, 5, "[--instance][       0]", 16},
        {256, 0, 25, "[--instance][     100]", 25},
        {static_cast<int>(0x80000001u), 0, 5, "[--instance][80000001]", 5},
    };
    for (const auto& c : cases) {
        CalibrationStandIn calibration;
        // Written before the window is created, so the window starts from this count.
        writeManagerSetting(QStringLiteral("calibration points"), c.stored);
        mgrwidget window;
        window.calibrate(c.instance, c.points);
        EXPECT_EQ(calibration.waitForRuns(1), QStringList{QString::fromLatin1(c.argument)}) << c.instance;
        EXPECT_EQ(window.settings.value(QStringLiteral("calibration points")).toInt(), c.storedAfter);
        EXPECT_TRUE(window.lastCalibrationStart.isValid());
        if (c.points == 16) {
            // Walks the groups, not the menu, so hidden items are covered as well: 16-point items
            // of different families are ticked together, and the rest, gesture items included,
            // must be unticked.
            for (const QList<QAction*>* group : {&window.boardActions, &window.qbTouchActions, &window.corvelActions,
                                                 &window.qb3_5xxActions, &window.sennicActions})
                for (QAction* a : *group)
                    EXPECT_EQ(a->isChecked(), a->text().startsWith(QStringLiteral("16")))
                        << a->objectName().toStdString();
        }
    }
    clearManagerSettings();
}

TEST(ManagerDevices, CalibrationStartsAtMostOnceInFiveSeconds)
{
    CalibrationStandIn calibration;
    mgrwidget window;
    window.calibrate(0, 5);
    // Refused at once, and the call at 3 s is refused too. The one at about 5.3 s goes through,
    // which also shows that a refused call does not restart the five seconds: counted from the 3 s
    // call, just 2.3 s would have passed.
    window.calibrate(0, 5);
    EXPECT_EQ(calibration.waitForRuns(1).size(), 1);
    QTest::qWait(3000);
    window.calibrate(0, 5);   // 3 s after the first
    EXPECT_EQ(calibration.waitForRuns(1).size(), 1);
    QTest::qWait(2300);
    window.calibrate(0, 5);   // more than 5 s after the first
    EXPECT_EQ(calibration.waitForRuns(2).size(), 2);
    clearManagerSettings();
}

TEST(ManagerDevices, TheCalibrationBalloonClickAndTheSennicHotKey)
{
    CalibrationStandIn calibration;
    mgrwidget window;
    window.onConnectHardware();
    QCoreApplication::processEvents();
    window.showMessage(QStringLiteral("This device needs calibrating."), true);
    // The signal is emitted by hand, so no desktop has to show the balloon or deliver a click.
    emit window.trayIcon->messageClicked();
    EXPECT_EQ(calibration.waitForRuns(1), QStringList{"[--instance][       0]"});
    // Calibrating cut the click from calibration.
    EXPECT_FALSE(QObject::disconnect(window.trayIcon, &QSystemTrayIcon::messageClicked, &window,
                                     &mgrwidget::on_menuCalibrate_triggered));

    CalibrationStandIn again;
    // A second window, because the first has just calibrated and its guard would refuse another
    // start.
    mgrwidget other;
    other.devices = {device(ServiceBoard, 1)};
    other.onSennicCalibrationHotkeyTriggered();
    EXPECT_TRUE(again.waitForRuns(0).isEmpty());
    // The Sennic board comes second in the list, so the hot key has to search the records and not
    // just look at the first.
    other.devices = {device(ServiceBoard, 1), device(Sennic, 2)};
    other.onSennicCalibrationHotkeyTriggered();
    EXPECT_EQ(again.waitForRuns(1), QStringList{"[--instance][       0]"});
    // The hot key calibrates with the 9 points of the Sennic menu item, and that count is stored
    // like one chosen from the menu.
    EXPECT_EQ(other.settings.value(QStringLiteral("calibration points")).toInt(), 9);
    clearManagerSettings();
}

} // namespace

namespace {

TEST(ManagerDevices, DesktopChangeOffersRecalibrationOnlyWithDevicesAndANewRectangle)
{
    mgrwidget window;
    window.onConnectHardware();
    QCoreApplication::processEvents();
    auto calibrationOffered = [&window] {
        QCoreApplication::processEvents();
        // disconnect returns true when the connection existed, so this both asks whether a balloon
        // click would calibrate and removes that link. A later true therefore means a new offer,
        // not a leftover one.
        return QObject::disconnect(window.trayIcon, &QSystemTrayIcon::messageClicked, &window,
                                   &mgrwidget::on_menuCalibrate_triggered);
    };
    const QRect stale(0, 0, 1024, 768);

    // Without devices the change is forgotten: the old rectangle stays.
    window.devices.clear();
    // Must differ from the real desktop rectangle, or the call with a device present would see no
    // change and offer nothing.
    window.desktopGeometry = stale;
    window.onDesktopResized();
    EXPECT_EQ(window.desktopGeometry, stale);
    EXPECT_FALSE(calibrationOffered());

    window.devices = {device(ServiceBoard, 1)};
    window.onDesktopResized();
    // With a device present the new rectangle is remembered, which is why the repeated call that
    // follows finds nothing to report.
    EXPECT_EQ(window.desktopGeometry, mgrwidget::getDesktopGeometry());
    EXPECT_TRUE(calibrationOffered());

    // The same rectangle again: nothing.
    window.onDesktopResized();
    EXPECT_FALSE(calibrationOffered());
}

} // namespace
