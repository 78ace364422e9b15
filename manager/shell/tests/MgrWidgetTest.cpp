// The main window in process: tabs, information lines, geometry, close and
// hide, stay on top and the single-instance messages.
#include <QApplication>
#include <QCloseEvent>
#include <QGroupBox>
#include <QLabel>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include "ManagerDesktop.h"
#include "QFlashWidget.h"
#include "Rallio2Widget.h"
#include "aboutwidget.h"
#include "hardwarewidget.h"
#include "mgrwidget.h"
#include "penwidget.h"
#include "projectorwidget.h"
#include "settingswidget.h"
#include "utilswidget.h"

namespace {

// The order matters beyond the titles: tests below select pages by number, for example 3 for the
// pens and 6 for the utilities.
TEST(ManagerWindow, SevenTabsInOrderWithTheirPages)
{
    mgrwidget window;
    QTabWidget* tabs = window.findChild<QTabWidget*>(QStringLiteral("maintab"));
    ASSERT_EQ(tabs, window.mainTab);
    ASSERT_EQ(tabs->count(), 7);
    const QStringList titles = {"Hardware", "Connections", "NuvraRallio2", "Pens", "Options", "Projector", "Utilities"};
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ(tabs->tabText(i), titles.at(i)) << i;
    EXPECT_EQ(tabs->widget(0), window.hardwarePage);
    EXPECT_TRUE(qobject_cast<hardwarewidget*>(tabs->widget(1)));
    EXPECT_TRUE(qobject_cast<Rallio2Widget*>(tabs->widget(2)));
    EXPECT_TRUE(qobject_cast<penwidget*>(tabs->widget(3)));
    EXPECT_TRUE(qobject_cast<settingswidget*>(tabs->widget(4)));
    EXPECT_TRUE(qobject_cast<projectorwidget*>(tabs->widget(5)));
    EXPECT_EQ(tabs->widget(6), window.utilitiesPage);
    EXPECT_EQ(window.windowTitle(), QStringLiteral("NuvraManager"));
    // Building the window must not show it; that is left to the menu, a message or the control
    // panel signal.
    EXPECT_FALSE(window.isVisible());
}

// Tab 0 is current from the start, so its text is checked before any switch. In the table it comes
// last, because selecting the tab that is already current emits no change signal and would test
// nothing.
TEST(ManagerWindow, InformationLineFollowsTheTab)
{
    mgrwidget window;
    QLabel* info = window.findChild<QLabel*>(QStringLiteral("info"));
    ASSERT_EQ(info, window.infoLabel);
    EXPECT_EQ(info->text(), QStringLiteral("<b>Halvane Hardware</b><br>Halvane hardware currently connected to your computer."));
    const struct {
        int tab;
        const char* text;
    } cases[] = {
        {1, "<b>Halvane Hardware Settings</b><br>Manage devices that need registering or connecting to."},
        {2, "<b>Halvane NuvraRallio2</b><br>Setup your NuvraRallio2 Server URL."},
        {3, "<b>Halvane Pens</b><br>Customise your pens."},
        {4, "<b>General Settings</b><br>Setup online upgrades and other general settings."},
        {5, "<b>Projector Reminders</b><br>Setup projector maintenance reminders."},
        {6, "<b>Info</b><br>Halvane NuvraManager."},
        {0, "<b>Halvane Hardware</b><br>Halvane hardware currently connected to your computer."},
    };
    for (const auto& c : cases) {
        window.mainTab->setCurrentIndex(c.tab);
        EXPECT_EQ(info->text(), QString::fromLatin1(c.text)) << c.tab;
    }
    // Calls the slot directly with an index that no tab has: the text of the utilities tab is also
    // the fallback.
    window.on_maintab_currentChanged(42);
    EXPECT_EQ(info->text(), QStringLiteral("<b>Info</b><br>Halvane NuvraManager."));
}

// The recovery group serves as a marker. drawUI(true) puts it up, and its disappearance shows that
// a redraw took place. Selecting tab 3 leaves it up and selecting tab 6 takes it down. Put up
// again while tab 6 is current, it survives the move to tab 0 and goes with the next return to 6.
TEST(ManagerWindow, OnlySelectingUtilitiesRedrawsIt)
{
    // A redraw without a controller in its bootloader hides the recovery group.
    mgrwidget window;
    window.show();
    utilswidget* utilities = window.utilitiesPage;
    utilities->drawUI(true);
    // isVisibleTo() looks no further up than the page. isVisible() would be false here whatever
    // the state of the group, since the page is behind another tab.
    ASSERT_TRUE(utilities->recoveryGroup->isVisibleTo(utilities));
    window.mainTab->setCurrentIndex(3);
    EXPECT_TRUE(utilities->recoveryGroup->isVisibleTo(utilities));
    window.mainTab->setCurrentIndex(6);
    EXPECT_FALSE(utilities->recoveryGroup->isVisibleTo(utilities));
    EXPECT_FALSE(utilities->blinkTimer->isActive());
    utilities->drawUI(true);
    window.mainTab->setCurrentIndex(0);
    EXPECT_TRUE(utilities->recoveryGroup->isVisibleTo(utilities));
    window.mainTab->setCurrentIndex(6);
    EXPECT_FALSE(utilities->recoveryGroup->isVisibleTo(utilities));
}

// A window reads its saved geometry while it is built, so each case writes the settings first and
// then creates a new window. A position off the desktop is replaced as a whole: 100, 2000 becomes
// 0, 0 although its x would fit. The saved size is kept in either case. The desktop rectangle is
// 1920 by 1080 from 0, 0, which makes 1919, 1079 the last point inside.
TEST(ManagerWindow, DefaultGeometryAndAPositionOffTheDesktop)
{
    // The defaults show up only when nothing is saved, so values left by an earlier test have to
    // go first.
    clearManagerSettings();
    {
        mgrwidget window;
        EXPECT_EQ(window.size(), QSize(700, 400));
        EXPECT_EQ(window.pos(), QPoint(20, 20));
        EXPECT_EQ(window.desktopGeometry, QRect(0, 0, 1920, 1080));
    }
    const struct {
        QPoint saved;
        QPoint expected;
    } cases[] = {
        {QPoint(-50, 10), QPoint(0, 0)},
        {QPoint(100, 2000), QPoint(0, 0)},
        {QPoint(1919, 1079), QPoint(1919, 1079)},   // edges count as inside
        {QPoint(300, 200), QPoint(300, 200)},
    };
    for (const auto& c : cases) {
        writeManagerSetting(QStringLiteral("pos"), c.saved);
        writeManagerSetting(QStringLiteral("size"), QSize(800, 500));
        mgrwidget window;
        EXPECT_EQ(window.pos(), c.expected) << c.saved.x() << "," << c.saved.y();
        EXPECT_EQ(window.size(), QSize(800, 500));
    }
    clearManagerSettings();
}

// One window is closed three times. The ordinary close hides it and is refused, the session close
// is refused while updateRunning is set, and the last one is accepted and saves the geometry. The
// absent size setting shows that neither refused close has saved it.
TEST(ManagerWindow, CloseHidesUnlessTheSessionCloses)
{
    clearManagerSettings();
    mgrwidget window;
    window.on_menuShow_triggered();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QSignalSpy quits(qApp, &QCoreApplication::aboutToQuit);

    EXPECT_FALSE(window.close());
    EXPECT_FALSE(window.isVisible());
    EXPECT_FALSE(readManagerSetting(QStringLiteral("size")).isValid());

    // A firmware transfer refuses even a logout close.
    window.setSessionClosing(true);
    QFlashWidget flash;
    flash.updateRunning = true;
    window.flashWidget = &flash;
    EXPECT_FALSE(window.close());
    EXPECT_FALSE(readManagerSetting(QStringLiteral("size")).isValid());
    flash.updateRunning = false;
    // flash is declared after the window and so is destroyed before it; the window has to let go
    // of it here.
    window.flashWidget = nullptr;

    // Differs from the default position of 20, 20, so the value read back below must come from
    // this move.
    window.move(40, 50);
    EXPECT_TRUE(window.close());
    EXPECT_EQ(readManagerSetting(QStringLiteral("size")).toSize(), window.size());
    EXPECT_EQ(readManagerSetting(QStringLiteral("pos")).toPoint(), QPoint(40, 50));
    EXPECT_FALSE(readManagerSetting(QStringLiteral("upgradeURLEx")).toString().isEmpty());
    clearManagerSettings();
}

// Messages are compared with their case: the upper-case spelling leaves the window hidden, just as
// the unrelated message does.
TEST(ManagerWindow, ControlPanelMessageShowsAndCloseMessageQuitsWithoutGeometry)
{
    clearManagerSettings();
    mgrwidget window;
    window.externalMessage(QStringLiteral("!CONTROLPANEL"));
    window.externalMessage(QStringLiteral("?running"));
    EXPECT_FALSE(window.isVisible());
    window.externalMessage(QStringLiteral("!controlpanel"));
    EXPECT_TRUE(window.isVisible());
    window.hide();

    // The message is sent from inside the event loop, because a quit requested before exec()
    // starts would have no effect. If nothing quits the loop, the second timer ends it after 5 s
    // with code 2, which fails the comparison instead of hanging the test.
    QTimer::singleShot(0, &window, [&] { window.externalMessage(QStringLiteral("!close")); });
    QTimer::singleShot(5000, [] { QCoreApplication::exit(2); });
    EXPECT_EQ(QCoreApplication::exec(), 0);
    EXPECT_TRUE(window.sessionClosing);
    EXPECT_FALSE(readManagerSetting(QStringLiteral("size")).isValid());
    EXPECT_FALSE(readManagerSetting(QStringLiteral("pos")).isValid());
    // The URL proves that settings were saved on the way out, so the absent size and position mean
    // that the geometry was left out, not that saving was skipped.
    EXPECT_TRUE(readManagerSetting(QStringLiteral("upgradeURLEx")).isValid());
    clearManagerSettings();
}

// Qt hides a window when its flags are changed through setWindowFlags(), so a visible one has to
// be shown again afterwards. The hidden window is tried first, since changing the option must not
// make it pop up.
TEST(ManagerWindow, StayOnTopChangesFlagsAndShowsAVisibleWindowAgain)
{
    mgrwidget window;
    window.onStayOnTopChanged(true);
    EXPECT_TRUE(window.windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_FALSE(window.isVisible());
    window.onStayOnTopChanged(false);
    EXPECT_FALSE(window.windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_FALSE(window.isVisible());

    window.on_menuShow_triggered();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    window.onStayOnTopChanged(true);
    EXPECT_TRUE(window.windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_TRUE(window.isVisible());
}

TEST(ManagerWindow, ControlPanelAlsoShowsTheOpenDiagnosticsWindow)
{
    mgrwidget window;
    QWidget diagnostics;
    window.hardwarePage->tirnelWindow = &diagnostics;
    emit window.showControlPanel();
    EXPECT_TRUE(window.isVisible());
    EXPECT_TRUE(diagnostics.isVisible());
    // diagnostics is destroyed before the window, being declared later, so the pointer to it is
    // cleared while both still exist.
    window.hardwarePage->tirnelWindow = nullptr;
}

// Nothing here calls onConnectHardware() before the icon appears: the window starts the first
// enumeration by itself. No icon after 1.5 s, then the signal within the next 3 s, puts the delay
// between roughly 1.5 and 4.5 s.
TEST(ManagerWindow, FirstEnumerationCreatesTheTrayIconAfterTheDelay)
{
    mgrwidget window;
    QSignalSpy connected(&window, &mgrwidget::hardwareConnected);
    EXPECT_EQ(window.trayIcon, nullptr);
    QTest::qWait(1500);
    EXPECT_EQ(window.trayIcon, nullptr);
    ASSERT_TRUE(connected.wait(3000));
    ASSERT_NE(window.trayIcon, nullptr);
    EXPECT_TRUE(window.trayIcon->isVisible());
    EXPECT_EQ(window.trayIcon->contextMenu(), window.trayIconMenu);
    // Later enumerations keep the same icon.
    QSystemTrayIcon* icon = window.trayIcon;
    window.onConnectHardware();
    EXPECT_EQ(window.trayIcon, icon);
}

} // namespace
