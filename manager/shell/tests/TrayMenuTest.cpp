// The tray menu, its icon, balloons and the Quit item, in process.
#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <functional>
#include <gtest/gtest.h>
#include <thread>

#include "ManagerDesktop.h"
#include "aboutwidget.h"
#include "mgrwidget.h"

namespace {

// Keeps the list order, so comparing the result with an expected list checks order as well as
// membership.
QStringList names(const QList<QAction*>& actions)
{
    QStringList out;
    for (QAction* action : actions)
        out << action->objectName();
    return out;
}

QAction* action(mgrwidget& window, const char* name)
{
    // The search follows object parentage, not menus, so it also finds actions that sit in no
    // menu, such as menuCalibrate9. A name that does not exist gives nullptr.
    return window.findChild<QAction*>(QLatin1String(name));
}

QStringList checkedCalibrationItems(mgrwidget& window)
{
    QStringList out;
    for (QAction* item : window.calibrationMenu->actions())
        if (item->isChecked())
            out << item->objectName();
    return out;
}

// Answers the next message box with answer once it is shown; returns its text.
void answerNextBox(std::function<void(QMessageBox*)> answer, QString* text)
{
    // Call this before the step that opens the box: that step returns only once the box is
    // answered, and the timer fires inside the box's own event loop. text is written later through
    // the pointer, so it must still exist then.
    auto* poll = new QTimer;
    QObject::connect(poll, &QTimer::timeout, [poll, answer, text] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || !box->isVisible())
            return;
        // Stopped before the answer runs, as a further tick could otherwise answer a second box.
        poll->stop();
        // Deferred deletion, because the lambda's captures belong to this timer's connection and
        // are still used below.
        poll->deleteLater();
        *text = box->text();
        answer(box);
    });
    poll->start(50);
}

void waitForTrayIcon(mgrwidget& window)
{
    // The window creates its icon some time after construction, so this runs the event loop for up
    // to 10 seconds until it is there.
    QTRY_VERIFY_WITH_TIMEOUT(window.trayIcon != nullptr, 10000);
    // The hardware-change pass of that enumeration follows, queued.
    QCoreApplication::processEvents();
}

TEST(ManagerTray, TreeObjectNamesAndInitialStates)
{
    clearManagerSettings();
    mgrwidget window;
    QMenu* menu = window.trayIconMenu;
    ASSERT_NE(menu, nullptr);
    const QList<QAction*> top = menu->actions();
    // A fatal check, since the indexes below run up to 6.
    ASSERT_EQ(top.size(), 7);
    const QStringList texts = {"Control Panel", "Calibration", "Gestures", "Registration",
                               "NuvraRallio Server", "Manage hotkeys", "Quit"};
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ(top.at(i)->text(), texts.at(i)) << i;
    EXPECT_FALSE(top.at(0)->isSeparator());
    EXPECT_EQ(top.at(0)->objectName(), QStringLiteral("menuShow"));
    EXPECT_EQ(top.at(1)->menu(), window.calibrationMenu);
    EXPECT_EQ(window.calibrationMenu->objectName(), QStringLiteral("menuPointCalibration"));
    EXPECT_EQ(top.at(2)->menu(), window.gesturesMenu);
    // Neither the gestures menu nor the registration menu has a parent, so no parent deletes them;
    // their actions are still found below the window by action().
    EXPECT_EQ(window.gesturesMenu->parent(), nullptr);
    EXPECT_EQ(top.at(3)->menu(), window.registrationMenu);
    EXPECT_EQ(window.registrationMenu->parent(), nullptr);
    EXPECT_EQ(top.at(4)->menu()->objectName(), QStringLiteral("menuRallioServer"));
    // The server and hotkey entries exist from the start but are hidden; the visibility loop below
    // covers the other five.
    EXPECT_FALSE(top.at(4)->isVisible());
    EXPECT_EQ(names(top.at(4)->menu()->actions()), QStringList{"startClassroomServerControl"});
    EXPECT_EQ(top.at(5), window.hotkeyManagerAction);
    EXPECT_EQ(top.at(5)->objectName(), QStringLiteral("menuhotkeymanager"));
    EXPECT_FALSE(top.at(5)->isVisible());
    EXPECT_EQ(top.at(6), window.quitAction);
    EXPECT_EQ(top.at(6)->objectName(), QStringLiteral("menuExit"));
    for (int i : {0, 1, 2, 3, 6})
        EXPECT_TRUE(top.at(i)->isVisible()) << i;
    for (QAction* a : top)
        EXPECT_FALSE(a->icon().isNull()) << a->text().toStdString();

    EXPECT_EQ(names(window.gesturesMenu->actions()),
              (QStringList{"menuGesturesOnQBTouch", "menuGesturesOnCorvel", "menuGesturesOffQBTouch",
                           "menuGesturesOffCorvel"}));
    QAction* wx7 = action(window, "menuRegisterWX7");
    EXPECT_EQ(window.registrationMenu->actions(), QList<QAction*>{wx7});
    EXPECT_FALSE(wx7->isEnabled());
    EXPECT_EQ(wx7->text(), QStringLiteral("Wireless NuvraBoard"));

    // The gesture signals set both items of their kind.
    emit window.gestureOnMenuChecked(true);
    EXPECT_TRUE(action(window, "menuGesturesOnQBTouch")->isChecked());
    EXPECT_TRUE(action(window, "menuGesturesOnCorvel")->isChecked());
    EXPECT_FALSE(action(window, "menuGesturesOffCorvel")->isChecked());
    emit window.gestureOffMenuChecked(true);
    emit window.gestureOnMenuChecked(false);
    EXPECT_TRUE(action(window, "menuGesturesOffQBTouch")->isChecked());
    EXPECT_FALSE(action(window, "menuGesturesOnCorvel")->isChecked());
}

// The internal setting adds menuCalibrate16 and menuCalibrate36 to the menu, which grows from 8 to
// 10 items, and 9, 16 and 36 to the board group. menuCalibrate9 joins the group without appearing
// in the menu.
TEST(ManagerTray, CalibrationItemsAndGroupsWithAndWithoutTheInternalSetting)
{
    const struct {
        bool internal;
        QStringList menu;
        QStringList board;
    } cases[] = {
        {false,
         {"menuCalibrateCorvel0", "menuCalibrate5", "menuCalibrateQB3_5xx5", "menuCalibrateQBTouch5",
          "menuCalibrateSennic", "menuCalibrateQBTouch16", "menuCalibrateQB3_5xx16", "menuCalibrate25"},
         {"menuCalibrate5", "menuCalibrate25", "menuRegisterWX7"}},
        {true,
         {"menuCalibrateCorvel0", "menuCalibrate5", "menuCalibrateQB3_5xx5", "menuCalibrateQBTouch5",
          "menuCalibrateSennic", "menuCalibrate16", "menuCalibrateQBTouch16", "menuCalibrateQB3_5xx16",
          "menuCalibrate25", "menuCalibrate36"},
         {"menuCalibrate5", "menuCalibrate25", "menuCalibrate9", "menuCalibrate16", "menuCalibrate36",
          "menuRegisterWX7"}},
    };
    for (const auto& c : cases) {
        clearManagerSettings();
        // Both values have to be stored before the window is built, since its items and their
        // initial check marks depend on them.
        writeManagerSetting(QStringLiteral("calibration.test.internal"), c.internal);
        writeManagerSetting(QStringLiteral("calibration points"), 16);
        mgrwidget window;
        EXPECT_EQ(names(window.calibrationMenu->actions()), c.menu) << c.internal;
        // The groups cut across menus: boardActions and registerActions share the registration
        // item, and the QBTouch and Corvel groups also hold gesture items.
        EXPECT_EQ(names(window.boardActions), c.board);
        EXPECT_EQ(names(window.registerActions), QStringList{"menuRegisterWX7"});
        EXPECT_EQ(names(window.qbTouchActions),
                  (QStringList{"menuCalibrateQBTouch5", "menuCalibrateQBTouch16", "menuGesturesOnQBTouch",
                               "menuGesturesOffQBTouch"}));
        EXPECT_EQ(names(window.corvelActions),
                  (QStringList{"menuCalibrateCorvel0", "menuGesturesOnCorvel", "menuGesturesOffCorvel"}));
        EXPECT_EQ(names(window.qb3_5xxActions), (QStringList{"menuCalibrateQB3_5xx5", "menuCalibrateQB3_5xx16"}));
        EXPECT_EQ(names(window.sennicActions), QStringList{"menuCalibrateSennic"});
        // Every saved-count item starts checked, one per family; Start is not checkable.
        QStringList expected = {"menuCalibrateQBTouch16", "menuCalibrateQB3_5xx16"};
        // With 16 stored, the generic 16-point item exists only with the internal setting; it goes
        // first because it precedes the other two in the menu.
        if (c.internal)
            expected.prepend("menuCalibrate16");
        EXPECT_EQ(checkedCalibrationItems(window), expected);
        EXPECT_FALSE(action(window, "menuCalibrateCorvel0")->isCheckable());
        for (QAction* a : window.calibrationMenu->actions())
            EXPECT_TRUE(a->isVisible());
        EXPECT_EQ(action(window, "menuCalibrate9") != nullptr, c.internal);
    }
    clearManagerSettings();
}

// Count 0 has texts of its own, and 1 takes the singular and a full stop in the message. The other
// counts here, -1 included, use the same plural text for both.
TEST(ManagerTray, TrayTexts)
{
    mgrwidget window;
    const struct {
        int count;
        const char* caption;
        const char* message;
    } cases[] = {
        {0, "NuvraManager", "No devices Found !"},
        {1, "1 Device Found", "1 Device Found."},
        {2, "2 Devices Found", "2 Devices Found"},
        {17, "17 Devices Found", "17 Devices Found"},
        {-1, "-1 Devices Found", "-1 Devices Found"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(window.getTrayIconCaption(c.count), QString::fromLatin1(c.caption));
        EXPECT_EQ(window.getTrayIconMessage(c.count), QString::fromLatin1(c.message));
    }
}

TEST(ManagerTray, UniqueNamesAcrossTheVisibleGroups)
{
    clearManagerSettings();
    // Creates menuCalibrate9, which a case below shows; without it action() would return nullptr
    // there.
    writeManagerSetting(QStringLiteral("calibration.test.internal"), true);
    mgrwidget window;
    window.resetMenuItemVisibility();
    for (QAction* a : window.calibrationMenu->actions())
        EXPECT_FALSE(a->isVisible()) << a->objectName().toStdString();
    EXPECT_TRUE(action(window, "menuRegisterWX7")->isVisible() == false);   // in boardActions

    const struct {
        std::vector<const char*> visible;
        const char* text;
        bool unique;
    } cases[] = {
        {{}, "5 points (Quick)", true},
        {{"menuCalibrate5"}, "5 points (Quick)", false},
        {{"menuCalibrate5"}, "5 POINTS (Quick)", true},
        {{"menuCalibrate5"}, "16 points (Precision)", true},
        {{"menuCalibrateQBTouch16"}, "16 points (Precision)", false},
        // The generic 9-point action is in no menu and still hides the Sennic item.
        {{"menuCalibrate9"}, "9 points", false},
        {{"menuGesturesOnQBTouch"}, "On", false},
        {{"menuGesturesOnQBTouch"}, "Off", true},
    };
    // A text counts as taken when a visible action in the groups has exactly that text. With
    // menuCalibrateQBTouch16 shown, "16 points (Precision)" is not unique; with only
    // menuCalibrate5 shown it is. Case matters, so "5 POINTS (Quick)" is free beside "5 points
    // (Quick)".
    for (const auto& c : cases) {
        window.resetMenuItemVisibility();
        for (const char* name : c.visible)
            action(window, name)->setVisible(true);
        EXPECT_EQ(window.menuItemHasUniqueName(QString::fromLatin1(c.text)), c.unique) << c.text;
    }
    clearManagerSettings();
}

TEST(ManagerTray, ClicksOnTheIconCheckTheItemOfThePrefixAndStoredCount)
{
    clearManagerSettings();
    mgrwidget window;
    waitForTrayIcon(window);
    // The pointer is sent to the icon's centre, so its place on screen must be known first.
    QTRY_VERIFY_WITH_TIMEOUT(window.trayIcon->geometry().isValid() && !window.trayIcon->geometry().isEmpty(),
                             10000);
    // The item to check is named by the prefix followed by the stored count: menuCalibrateQBTouch
    // and 16 select menuCalibrateQBTouch16. Where that names no item, as with menuCalibrate7 or a
    // bare 5, the click leaves nothing checked.
    const struct {
        const char* prefix;
        int points;
        QStringList checked;
    } cases[] = {
        {"menuCalibrateQBTouch", 16, {"menuCalibrateQBTouch16"}},
        {"menuCalibrate", 25, {"menuCalibrate25"}},
        {"menuCalibrate", 7, {}},
        {"", 5, {}},   // before the first hardware change
        {"menuCalibrateQB3_5xx", 5, {"menuCalibrateQB3_5xx5"}},
    };
    for (const auto& c : cases) {
        window.calibrationPrefix = QString::fromLatin1(c.prefix);
        window.settings.setValue(QStringLiteral("calibration points"), c.points);
        // Every item checked first, so that only the click can produce the expected state.
        for (QAction* a : window.calibrationMenu->actions())
            a->setChecked(true);
        QList<QSystemTrayIcon::ActivationReason> activated;
        const QMetaObject::Connection recorder = QObject::connect(
            window.trayIcon, &QSystemTrayIcon::activated,
            [&activated](QSystemTrayIcon::ActivationReason reason) { activated.append(reason); });
        // Clicks closer together than the double-click time would be one double click.
        QTest::qWait(QApplication::doubleClickInterval() + 200);
        // xdotool moves the real pointer and presses button 1, so the click takes the whole way
        // through the desktop's tray. This needs an X display and xdotool on the path.
        const QPoint centre = window.trayIcon->geometry().center();
        const std::string command = "xdotool mousemove " + std::to_string(centre.x()) + " " +
                                    std::to_string(centre.y()) + " click 1";
        ASSERT_EQ(std::system(command.c_str()), 0);
        QTRY_VERIFY_WITH_TIMEOUT(activated.count() >= 1, 5000);
        // The recorder refers to a list local to this pass, so it has to go before the pass ends.
        QObject::disconnect(recorder);
        EXPECT_EQ(activated.first(), QSystemTrayIcon::Trigger);
        EXPECT_EQ(checkedCalibrationItems(window), c.checked) << c.prefix << c.points;
    }

    // Only a single click is handled.
    window.settings.setValue(QStringLiteral("calibration points"), 5);
    window.calibrationPrefix = QStringLiteral("menuCalibrate");
    for (QAction* a : window.calibrationMenu->actions())
        a->setChecked(true);
    window.iconActivated(QSystemTrayIcon::DoubleClick);
    window.iconActivated(QSystemTrayIcon::MiddleClick);
    window.iconActivated(QSystemTrayIcon::Context);
    // Seven is every checkable item: the default menu has eight, and menuCalibrateCorvel0 is not
    // checkable. Had one of the calls been treated as a single click, only menuCalibrate5 would be
    // left.
    EXPECT_EQ(checkedCalibrationItems(window).size(), 7);
    clearManagerSettings();
}

TEST(ManagerTray, BalloonsBeforeTheIconAreDroppedAndOnlyTheLatestCalibrationBalloonCounts)
{
    mgrwidget window;
    // Asked from another thread before the icon exists: dropped.
    std::thread early([&] { window.setCalibrateTrayIconMessage(QStringLiteral("This device needs calibrating.")); });
    early.join();
    window.showMessage(QStringLiteral("1 Device Found."), false);
    // Gives the request from the other thread time to be handled while there is still no icon.
    QTest::qWait(100);
    EXPECT_EQ(window.trayIcon, nullptr);
    waitForTrayIcon(window);
    // Asking also removes the connection, so after a true answer the next check starts with none.
    auto calibrationConnected = [&window] {
        // Disconnecting reports whether the click led to calibration.
        return QObject::disconnect(window.trayIcon, &QSystemTrayIcon::messageClicked, &window,
                                   &mgrwidget::on_menuCalibrate_triggered);
    };
    EXPECT_FALSE(calibrationConnected());

    // A calibration balloon asked for from another thread, then a count balloon.
    std::thread later([&] { window.setCalibrateTrayIconMessage(QStringLiteral("This device needs calibrating.")); });
    later.join();
    // join() only waits for the thread to end; this wait runs the event loop here, where a request
    // queued by that thread is handled.
    QTest::qWait(100);
    EXPECT_TRUE(calibrationConnected());

    window.showMessage(QStringLiteral("calibrate"), true);
    // A balloon shown with false takes the click away from the earlier calibration balloon, so
    // clicking the count text does not start calibration.
    window.showMessage(QStringLiteral("2 Devices Found"), false);
    EXPECT_FALSE(calibrationConnected());

    // Two calibration balloons connect the click once.
    window.showMessage(QStringLiteral("calibrate"), true);
    window.showMessage(QStringLiteral("calibrate again"), true);
    EXPECT_TRUE(calibrationConnected());
    EXPECT_FALSE(calibrationConnected());
}

TEST(ManagerTray, QuitAsksAndOnlyYesQuits)
{
    clearManagerSettings();
    const QString question = QStringLiteral(
        "Do you really want to quit NuvraManager ?\n(You will no longer be able to manage your Halvane devices).");
    const struct {
        const char* name;
        std::function<void(QMessageBox*)> answer;
        bool quits;
    } cases[] = {
        {"No", [](QMessageBox* box) { box->button(QMessageBox::No)->click(); }, false},
        {"Escape", [](QMessageBox* box) { QTest::keyClick(box, Qt::Key_Escape); }, false},
        {"Return (No is the default)", [](QMessageBox* box) { QTest::keyClick(box, Qt::Key_Return); }, false},
        {"Yes", [](QMessageBox* box) { box->button(QMessageBox::Yes)->click(); }, true},
    };
    for (const auto& c : cases) {
        // A new window for each case, because Yes leaves sessionClosing set.
        mgrwidget window;
        QString text;
        answerNextBox(c.answer, &text);
        window.on_menuExit_triggered();
        EXPECT_EQ(text, question) << c.name;
        EXPECT_EQ(window.sessionClosing, c.quits) << c.name;
        // The stored size serves as the sign of a real quit: of these answers, only Yes writes it.
        EXPECT_EQ(readManagerSetting(QStringLiteral("size")).isValid(), c.quits) << c.name;
        clearManagerSettings();
    }
}

TEST(ManagerTray, QuitWithTheDiagnosticsWindowOpenOnlyTellsTheUser)
{
    clearManagerSettings();
    mgrwidget window;
    QWidget diagnostics;
    // A non-null pointer is enough for the quit handler to take the window as open; the widget
    // itself has not been shown.
    window.hardwarePage->tirnelWindow = &diagnostics;
    QString text;
    answerNextBox([](QMessageBox* box) { QTest::keyClick(box, Qt::Key_Return); }, &text);
    window.on_menuExit_triggered();
    EXPECT_EQ(text, QStringLiteral("NuvraBoard settings dialog is currently open.\nPlease close it before you quit "
                                   "NuvraManager."));
    EXPECT_FALSE(window.sessionClosing);
    // The test never shows this widget itself, so being visible means that the quit handler
    // brought it up.
    EXPECT_TRUE(diagnostics.isVisible());
    EXPECT_FALSE(readManagerSetting(QStringLiteral("size")).isValid());
    // diagnostics is destroyed before window, which must not be left holding a pointer to it.
    window.hardwarePage->tirnelWindow = nullptr;
}

TEST(ManagerTray, ManageHotkeysOpensTheHotkeyManagerForTheLastSennicBoard)
{
    mgrwidget window;
    window.sennicBoardSize = 78;
    EXPECT_FALSE(window.hotkeyManager.isVisible());
    // No controller here: the manager says so and stays open.
    QString said;
    QTimer closer;
    // Unlike answerNextBox, this timer keeps running, so it closes each box that comes up, not
    // just the first.
    QObject::connect(&closer, &QTimer::timeout, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            said = box->text();
            box->done(0);
        }
    });
    closer.start(20);
    // The box opens and closes within this call, so said is filled when it returns.
    emit window.launchHotkeyManager();
    EXPECT_EQ(said, "Board not found !");
    EXPECT_TRUE(window.hotkeyManager.isVisible());
    EXPECT_TRUE(window.hotkeyManager.isWindow());
    EXPECT_EQ(window.hotkeyManager.boardSize, 78);
}

} // namespace
