// mgrwidget: the tray icon, its menu, balloons and the Quit item.
#include <QAction>
#include <QApplication>
#include <QDebug>
#include <QFileInfo>
#include <QMenu>
#include <QMessageBox>

#include "aboutwidget.h"
#include "mgrwidget.h"

namespace {

// Builds the tray menu, shows it on the tray icon and keeps its ticks and visibility up to date.
// The calibration and gesture items of the different board families share one menu each, and the
// per-family action lists let a hardware pass hide everything and then show what fits the boards
// found. The menu has to be built before the icon, which takes it as its context menu. The stored
// "calibration points" value decides the ticks, both at creation and at each click on the icon.
// Quitting goes through a confirmation and then closes the window.
constexpr int kBalloonMs = 3000;

} // namespace

// The action lists are appended to, not cleared, so a second call would leave two sets of items in
// them. Items appear in the menus in the order of the calls below.
void mgrwidget::createTrayIconMenu()
{
    const int savedPoints = settings.value(QStringLiteral("calibration points"), 5).toInt();
    const bool internalTest = settings.value(QStringLiteral("calibration.test.internal"), false).toBool();

    // The object names are working keys, not labels: the sort of boardActions and iconActivated
    // compare them, and they pair with slots such as on_menuExit_triggered in the pattern of Qt's
    // connectSlotsByName. Renaming an item means changing those places too.
    auto makeAction = [this](const QString& text, const char* name, QObject* parent) {
        auto* action = new QAction(text, parent ? parent : this);
        action->setObjectName(QLatin1String(name));
        return action;
    };
    // Reads calibrationMenu when it is called, so the menu must exist before the first item that
    // goes into it.
    auto calibrationItem = [&](const QString& text, const char* name, int points, QList<QAction*>& group,
                               bool inMenu = true) {
        QAction* action = makeAction(text, name, this);
        action->setCheckable(true);
        // Compares the count alone, so one stored value ticks items of several families: 5 ticks
        // menuCalibrate5, menuCalibrateQB3_5xx5 and menuCalibrateQBTouch5 together. iconActivated
        // later narrows this by name.
        action->setChecked(savedPoints == points);
        group.append(action);
        if (inMenu)
            calibrationMenu->addAction(action);
        return action;
    };

    trayIconMenu = new QMenu(this);
    trayIconMenu->setObjectName(QStringLiteral("trayIconMenu"));

    QAction* show = makeAction(tr("Control Panel"), "menuShow", this);
    show->setIcon(QIcon(QStringLiteral(":/images/nuvraboard.png")));
    show->setIconVisibleInMenu(true);
    trayIconMenu->addAction(show);
    connect(this, &mgrwidget::showControlPanel, this, &mgrwidget::on_menuShow_triggered);

    calibrationMenu = new QMenu(tr("Calibration"), this);
    calibrationMenu->setObjectName(QStringLiteral("menuPointCalibration"));
    calibrationMenu->setIcon(QIcon(QStringLiteral(":/images/nuvracalibrate.png")));
    calibrationMenu->menuAction()->setIconVisibleInMenu(true);
    trayIconMenu->addMenu(calibrationMenu);

    // Three families share this text. menuItemHasUniqueName compares texts, so with mixed boards
    // one visible "5 points (Quick)" can stand for the others.
    const QString quick = tr("5 points (Quick)",
                             "This is the standard calibration where you have to click five points on the screen");
    const char* sixteenComment = "This is an enhanced calibration with 16 points to click on the screen.";
    // Made without calibrationItem because automatic calibration has no point count: the item is
    // not checkable and carries no tick.
    QAction* corvelStart = makeAction(tr("Start", "This is Corvel automatic calibration."), "menuCalibrateCorvel0",
                                      this);
    corvelActions.append(corvelStart);
    calibrationMenu->addAction(corvelStart);
    calibrationItem(quick, "menuCalibrate5", 5, boardActions);
    calibrationItem(quick, "menuCalibrateQB3_5xx5", 5, qb3_5xxActions);
    calibrationItem(quick, "menuCalibrateQBTouch5", 5, qbTouchActions);
    calibrationItem(tr("9 points",
                       "This is the standard calibration where you have to click nine points on the screen"),
                    "menuCalibrateSennic", 9, sennicActions);
    if (internalTest)
        calibrationItem(tr("16 points", sixteenComment), "menuCalibrate16", 16, boardActions);
    calibrationItem(tr("16 points (Precision)", sixteenComment), "menuCalibrateQBTouch16", 16, qbTouchActions);
    calibrationItem(tr("16 points (Precision)", sixteenComment), "menuCalibrateQB3_5xx16", 16, qb3_5xxActions);
    calibrationItem(tr("25 points (Precision)", "This is an enhanced calibration with 25 points to click on the "
                                                "screen. It results in a more precise calibration."),
                    "menuCalibrate25", 25, boardActions);
    if (internalTest) {
        calibrationItem(tr("36 points", "This is an enhanced calibration with 36 points to click on the screen"),
                        "menuCalibrate36", 36, boardActions);
        // In the group but in no menu: its text hides other 9-point items.
        calibrationItem(tr("9 points", "This is an enhanced calibration with 9 points to click on the screen"),
                        "menuCalibrate9", 9, boardActions, false);
    }
    // The generic group's order: 5, 25, then 9, 16, 36.
    if (internalTest) {
        // The items were appended as 5, 16, 25, 36, 9. The rebuild keeps just the five names
        // listed, so it has to run before menuRegisterWX7 joins boardActions further down;
        // otherwise that action would drop out of the group and no longer be hidden with it.
        QList<QAction*> ordered;
        for (const char* name : {"menuCalibrate5", "menuCalibrate25", "menuCalibrate9", "menuCalibrate16",
                                 "menuCalibrate36"})
            for (QAction* action : boardActions)
                if (action->objectName() == QLatin1String(name))
                    ordered.append(action);
        boardActions = ordered;
    }

    // This menu has no parent widget, and addMenu does not take ownership, so the smart pointer
    // owns it. gesturesMenu is a plain alias that is valid as long as that owner keeps the menu.
    ownedGesturesMenu_.reset(new QMenu(tr("Gestures")));
    gesturesMenu = ownedGesturesMenu_.get();
    gesturesMenu->setIcon(QIcon(QStringLiteral(":/images/devreg_icon.png")));
    gesturesMenu->menuAction()->setIconVisibleInMenu(true);
    struct GestureItem {
        const char* name;
        bool on;
        QList<QAction*>* group;
    };
    // Each family gets its own On and Off item, but both On items listen to one signal and both
    // Off items to the other, so the families cannot disagree. setChecked does not emit triggered,
    // so setting a tick does not start the translator again.
    for (const GestureItem& item : {GestureItem{"menuGesturesOnQBTouch", true, &qbTouchActions},
                                    GestureItem{"menuGesturesOnCorvel", true, &corvelActions},
                                    GestureItem{"menuGesturesOffQBTouch", false, &qbTouchActions},
                                    GestureItem{"menuGesturesOffCorvel", false, &corvelActions}}) {
        QAction* action = makeAction(item.on ? tr("On") : tr("Off"), item.name, this);
        action->setCheckable(true);
        item.group->append(action);
        gesturesMenu->addAction(action);
        connect(this, item.on ? &mgrwidget::gestureOnMenuChecked : &mgrwidget::gestureOffMenuChecked, action,
                &QAction::setChecked);
    }
    trayIconMenu->addMenu(gesturesMenu);

    ownedRegistrationMenu_.reset(new QMenu(tr("Registration")));
    registrationMenu = ownedRegistrationMenu_.get();
    registrationMenu->setIcon(QIcon(QStringLiteral(":/images/devreg_icon.png")));
    registrationMenu->menuAction()->setIconVisibleInMenu(true);
    QAction* registerWX7 = makeAction(tr("Wireless NuvraBoard"), "menuRegisterWX7", this);
    registerWX7->setIcon(QIcon(QStringLiteral(":/images/nuvraboard.png")));
    registerWX7->setIconVisibleInMenu(true);
    // Starts disabled; the device tests expect it enabled with a 2.4 GHz hub and disabled with a
    // plain service board.
    registerWX7->setEnabled(false);
    registerActions.append(registerWX7);
    // Membership in boardActions is what makes resetMenuItemVisibility hide this item, as that
    // method does not walk registerActions.
    boardActions.append(registerWX7);
    registrationMenu->addAction(registerWX7);
    trayIconMenu->addMenu(registrationMenu);

    auto* rallioMenu = new QMenu(QStringLiteral("NuvraRallio Server"), this);
    rallioMenu->setObjectName(QStringLiteral("menuRallioServer"));
    rallioMenu->setIcon(QIcon(QStringLiteral(":/images/rallio.png")));
    rallioMenu->menuAction()->setIconVisibleInMenu(true);
    QAction* serverControl = makeAction(tr("Control Panel"), "startClassroomServerControl", this);
    serverControl->setIcon(QIcon(QStringLiteral(":/images/rallio.png")));
    serverControl->setIconVisibleInMenu(true);
    rallioMenu->addAction(serverControl);
    trayIconMenu->addMenu(rallioMenu);
    // Hidden until iconActivated finds the control program on disk.
    rallioMenu->menuAction()->setVisible(false);

    hotkeyManagerAction = makeAction(tr("Manage hotkeys"), "menuhotkeymanager", this);
    hotkeyManagerAction->setIcon(QIcon(QStringLiteral(":/images/keyboard.png")));
    hotkeyManagerAction->setIconVisibleInMenu(true);
    hotkeyManagerAction->setVisible(false);
    trayIconMenu->addAction(hotkeyManagerAction);
    connect(this, &mgrwidget::launchHotkeyManager, this, &mgrwidget::on_menuhotkeymanager_triggered);

    quitAction = makeAction(tr("Quit"), "menuExit", this);
    quitAction->setIcon(QIcon(QStringLiteral(":/images/close.png")));
    quitAction->setIconVisibleInMenu(true);
    trayIconMenu->addAction(quitAction);
}

void mgrwidget::createTrayIcon()
{
    trayIcon = new QSystemTrayIcon(this);
    // Without a menu the method returns before the icon is given a picture or made visible.
    if (!trayIconMenu) {
        qDebug() << "Failed to create TRAY ICON";
        return;
    }
    trayIcon->setIcon(noBoardIcon);
    trayIcon->setContextMenu(trayIconMenu);
    trayIcon->setVisible(true);
}

void mgrwidget::showMessage(const QString& text, bool bConnectCalibration)
{
    if (!trayIcon)
        return;
    trayIcon->showMessage(tr("NuvraManager"), text, QSystemTrayIcon::Information, kBalloonMs);
    // Drops the click handler of the previous balloon first. Without this a plain message would
    // still start a calibration when clicked, and repeated calibration messages would stack up
    // connections, so that one click called the slot several times.
    disconnect(trayIcon, &QSystemTrayIcon::messageClicked, nullptr, nullptr);
    if (bConnectCalibration)
        connect(trayIcon, &QSystemTrayIcon::messageClicked, this, &mgrwidget::on_menuCalibrate_triggered);
}

void mgrwidget::setCalibrateTrayIconMessage(QString text)
{
    qDebug() << "Setting calibrate on tooltip";
    emit showSystemTrayMessage(text, true);
}

// Serves as the tooltip, so zero devices give the program's name, while getTrayIconMessage says
// outright that none were found.
QString mgrwidget::getTrayIconCaption(int count)
{
    if (count == 0)
        return tr("NuvraManager");
    if (count == 1)
        return tr("1 Device Found");
    return tr("%1 Devices Found").arg(count);
}

QString mgrwidget::getTrayIconMessage(int count)
{
    if (count == 0)
        return tr("No devices Found !");
    if (count == 1)
        return tr("1 Device Found.");
    return tr("%1 Devices Found").arg(count);
}

void mgrwidget::iconActivated(QSystemTrayIcon::ActivationReason reason)
{
    if (reason != QSystemTrayIcon::Trigger)
        return;
    // Looked up at each click, so a control program installed or removed while the manager runs is
    // noticed without a restart.
    if (auto* rallio = findChild<QMenu*>(QStringLiteral("menuRallioServer")))
        rallio->menuAction()->setVisible(QFileInfo::exists(classroomServerControlPath()));

    auto* calibration = findChild<QMenu*>(QStringLiteral("menuPointCalibration"));
    if (!calibration) {
        qDebug() << "Cannot find calib";
        return;
    }
    const int points = settings.value(QStringLiteral("calibration points"), 5).toInt();
    // The prefix selects the board family and the number the item: "menuCalibrateQBTouch" with 16
    // stored gives "menuCalibrateQBTouch16", and the 16-point items of other families lose their
    // ticks.
    const QString target = calibrationPrefix + QString::number(points);
    // Walks the menu, not the action lists, so menuCalibrate9, which is in no menu, keeps its
    // state.
    for (QAction* action : calibration->actions()) {
        qDebug() << action->objectName();
        action->setChecked(action->objectName() == target);
    }
}

void mgrwidget::resetMenuItemVisibility()
{
    for (const QList<QAction*>* group : {&boardActions, &qbTouchActions, &corvelActions, &qb3_5xxActions,
                                         &sennicActions})
        for (QAction* action : *group)
            action->setVisible(false);
}

bool mgrwidget::menuItemHasUniqueName(const QString& text)
{
    // Hidden actions do not count, so the answer depends on what has been shown since the last
    // reset: the family shown first keeps a shared text. An action must be asked about while it is
    // still hidden, or it finds itself.
    for (const QList<QAction*>* group : {&boardActions, &qbTouchActions, &corvelActions, &qb3_5xxActions,
                                         &sennicActions})
        for (QAction* action : *group)
            if (action->text() == text && action->isVisible())
                return false;
    return true;
}

void mgrwidget::on_menuhotkeymanager_triggered()
{
    hotkeyManager.launch(sennicBoardSize);
}

void mgrwidget::on_menuExit_triggered()
{
    raise();
    // Either pointer may be null, and then the question about quitting follows directly. The test
    // is for the window's existence, not for its being visible, which is why it is shown again
    // here.
    if (QWidget* diagnostics = hardwarePage ? hardwarePage->tirnelWindow : nullptr) {
        diagnostics->show();
        diagnostics->raise();
        QMessageBox::information(this, QStringLiteral("NuvraManager"),
                                 tr("NuvraBoard settings dialog is currently open.\nPlease close it before you "
                                    "quit NuvraManager."),
                                 QMessageBox::Ok);
        // The message box took the focus, so the window the user has to close is brought back to
        // the front.
        diagnostics->show();
        diagnostics->raise();
        diagnostics->activateWindow();
        return;
    }
    // No is the default button, so pressing Enter by reflex does not quit.
    const QMessageBox::StandardButton answer = QMessageBox::information(
        this, QStringLiteral("NuvraManager"),
        tr("Do you really want to quit NuvraManager ?\n(You will no longer be able to manage your Halvane devices)."),
        QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
    if (answer != QMessageBox::Yes)
        return;
    // Set before close(), because close() delivers the close event before it returns and a later
    // assignment would come too late for its handler.
    sessionClosing = true;
    close();
}
