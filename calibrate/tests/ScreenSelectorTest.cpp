// The screen selector in-process on four real screens (Xephyr with Xinerama
// inside Xvfb): its indicators, the board's messages in board-tap mode, the
// HID press helper, mouse mode and the slate families' texts.
#include "AlternateCalibrationReminderDialog.h"
#include "Calibrators.h"
#include "HidTouchHelper.h"
#include "QScreenSelector.h"
#include "ScreenIndicator.h"
#include "TestPeers.h"
#include "XephyrScreens.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <thread>

namespace {

// The texts are compared with their markup, character for character, so a change of wording in the
// selector has to be repeated here.
const QString kInstructions = "<font color=\"#f6901e\"><b>Calibration Instructions</b><br></font><br>To start "
                              "calibration, <b>press and hold</b> your pen for two seconds.";
const QString kTap = "<b>Tap to continue</b>.";
// Shown on the screens still to come after one tap; the wording in kAgain2 replaces it after the
// second.
const QString kAgain1 = "<b>Tap again</b> until you see the calibration instructions.";
const QString kAgain2 = "Please <b>tap again</b> until you see the calibration instructions.";

// Builds the X server and the application on the first call and returns the same pointer
// afterwards. A failed start is remembered as null, so later tests fail at once instead of trying
// again.
QApplication* app()
{
    // Static, so that the server and the home folder outlive every test that uses the application.
    static XephyrScreens screens;
    static TempDir home;
    static QApplication* instance = []() -> QApplication* {
        if (!screens.start({{800, 600}, {800, 600}, {640, 480}, {800, 600}}))
            return nullptr;
        // The environment must be set before the QApplication is constructed, because Qt picks its
        // platform plugin and connects to the display there. The temporary home keeps the user's
        // own settings out of the tests.
        setenv("DISPLAY", screens.name().c_str(), 1);
        setenv("HOME", home.path().c_str(), 1);
        setenv("XDG_CONFIG_HOME", home.path().c_str(), 1);
        setenv("QT_QPA_PLATFORM", "xcb", 1);
        // QApplication keeps a reference to argc and uses argv for as long as it lives, so neither
        // may be a plain local of this lambda.
        static int argc = 1;
        static char name[] = "calibrate_screenselector_tests";
        static char* argv[] = {name, nullptr};
        auto* a = new QApplication(argc, argv);
        calibrators();   // compiles the pictures in
        return a;
    }();
    return instance;
}

class ScreenSelector : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Checked before app() is called, so a machine without Xephyr skips the test instead of
        // failing it.
        if (!programAvailable("Xephyr"))
            GTEST_SKIP() << "Xephyr is not installed";
        ASSERT_NE(app(), nullptr) << "no X server with four screens";
        ASSERT_EQ(QGuiApplication::screens().size(), 4);
    }
    // Indexes the texts by screen number, not by the order of the child objects. A number without
    // an indicator is left as an empty string.
    static QStringList texts(const QScreenSelector& s)
    {
        QStringList all;
        for (ScreenIndicator* i : s.findChildren<ScreenIndicator*>()) {
            while (all.size() <= i->screen())
                all << QString();
            all[i->screen()] = i->text();
        }
        return all;
    }
    // Returns null when no indicator belongs to the screen; tests that go on to use the window
    // rely on it being there.
    static ScreenIndicator* indicator(const QScreenSelector& s, int screen)
    {
        for (ScreenIndicator* i : s.findChildren<ScreenIndicator*>())
            if (i->screen() == screen)
                return i;
        return nullptr;
    }
    // CALIBRATE_SCREENSHOTS names a folder for pictures of the windows.
    static void screenshot(QWidget* w, const QString& what)
    {
        if (const char* dir = getenv("CALIBRATE_SCREENSHOTS")) {
            // Runs the event loop for a moment so that pending paints are done before the window
            // is grabbed.
            QTest::qWait(200);
            w->grab().save(QString::fromLocal8Bit(dir) + "/screenselector-" + what + ".png");
        }
    }
};

} // namespace

TEST_F(ScreenSelector, EveryIndicatorFillsItsScreen)
{
    // The arguments are the number of screens, whether the board's taps are obeyed, and the board
    // family.
    QScreenSelector s(4, true, 20);
    const QList<QScreen*> screens = QGuiApplication::screens();
    for (int i = 0; i < 4; ++i) {
        ScreenIndicator* w = indicator(s, i);
        ASSERT_NE(w, nullptr) << i;
        // The window system places windows asynchronously, so geometry and screen are compared
        // only after the window is exposed.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(w)) << i;
        EXPECT_EQ(w->geometry(), screens[i]->geometry()) << i;
        EXPECT_EQ(w->windowHandle()->screen(), screens[i]) << i;
        EXPECT_TRUE(w->windowFlags() & Qt::WindowStaysOnTopHint);
    }
    screenshot(indicator(s, 0), "instructions");
    screenshot(indicator(s, 1), "tap");
}

TEST_F(ScreenSelector, TapsMoveTheInstructionsAndPastTheLastScreenCancel)
{
    QScreenSelector s(4, true, 20);
    QSignalSpy finished(&s, &QDialog::finished);
    // The row is the number of taps so far and the column the screen. Screens already passed go
    // blank, the current one shows the instructions, and those after it ask for a tap.
    const QStringList expected[] = {
        {kInstructions, kTap, kTap, kTap},
        {"", kInstructions, kAgain1, kAgain1},
        {"", "", kInstructions, kAgain2},
        {"", "", "", kInstructions},
    };
    for (int step = 0; step < 4; ++step) {
        EXPECT_EQ(texts(s), expected[step]) << "after " << step << " taps";
        EXPECT_TRUE(finished.isEmpty()) << step;
        if (step == 2) {
            screenshot(indicator(s, 0), "greyed");
            screenshot(indicator(s, 3), "tap-again");
        }
        // On the interface thread the message takes effect before the call returns, so the next
        // round can compare texts without waiting. The fourth call goes past the last screen and
        // ends the dialog.
        s.emit_advance();
    }
    ASSERT_EQ(finished.size(), 1);
    EXPECT_EQ(finished.first().first().toInt(), 0) << "advancing past the last screen cancels";
    // A greyed screen stays on its screen until the selector goes.
    EXPECT_TRUE(indicator(s, 0)->isVisible());
    EXPECT_EQ(indicator(s, 0)->palette().color(QPalette::Window), QColor(Qt::gray));
}

TEST_F(ScreenSelector, SelectAndExitOnTheBoard)
{
    // Two taps and a select give screen 2, since counting starts at 0. The screen of the exit case
    // is not compared.
    struct Case {
        int taps;
        bool exit;
        int result, screen;
    } cases[] = {{0, false, 1, 0}, {2, false, 1, 2}, {1, true, 0, 0}};
    for (const Case& c : cases) {
        QScreenSelector s(4, true, 20);
        QSignalSpy finished(&s, &QDialog::finished);
        for (int i = 0; i < c.taps; ++i)
            s.emit_advance();
        if (c.exit)
            s.emit_exit();
        else
            s.emit_select();
        ASSERT_EQ(finished.size(), 1) << c.taps;
        EXPECT_EQ(finished.first().first().toInt(), c.result) << c.taps;
        if (c.result == 1) {
            EXPECT_EQ(s.screen(), c.screen);
            EXPECT_TRUE(s.screenName().isEmpty());
        }
    }
}

TEST_F(ScreenSelector, MessagesFromTheLibraryThreadRunOnTheInterfaceThread)
{
    QScreenSelector s(2, true, 20);
    QSignalSpy finished(&s, &QDialog::finished);
    // The join proves that the call returns without waiting for the interface thread, which is
    // blocked here and could not answer.
    std::thread library([&] { s.emit_advance(); });
    library.join();
    // The message is queued and no event loop has run yet, so the second screen still shows its
    // old text.
    EXPECT_EQ(texts(s).value(1), kTap) << "nothing happens on the calling thread";
    // Waiting runs the event loop, which delivers the queued message.
    ASSERT_TRUE(QTest::qWaitFor([&] { return texts(s).value(1) == kInstructions; }));
    std::thread([&] { s.emit_select(); }).join();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !finished.isEmpty(); }));
    EXPECT_EQ(finished.first().first().toInt(), 1);
    // The earlier advance moved the selection to screen 1, so this also shows that the two
    // messages arrived in order.
    EXPECT_EQ(s.screen(), 1);
}

// A press on a HID board: held 2 s it chooses, released before it advances.
TEST_F(ScreenSelector, HidPressHeldChoosesReleasedEarlyAdvances)
{
    {
        QScreenSelector s(2, true, 101);
        QSignalSpy finished(&s, &QDialog::finished);
        auto helper = std::make_unique<HidTouchHelper>(&s, nullptr);
        // Stands for the pen going down. The hold is timed on the event loop, so the wait below
        // both passes the time and lets the timer fire; ten seconds leave room on a slow machine.
        helper->start();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !finished.isEmpty(); }, 10000));
        EXPECT_EQ(finished.first().first().toInt(), 1);
        EXPECT_EQ(s.screen(), 0);
        // The release after the hold changes nothing.
        helper->stop();
        // Gives a wrongly queued advance the chance to arrive. If the release counted as a tap,
        // the first screen's text would now be blank.
        QTest::qWait(100);
        EXPECT_EQ(finished.size(), 1);
        EXPECT_EQ(texts(s).value(0), kInstructions);
        EXPECT_EQ(s.screen(), 0);
    }
    {
        QScreenSelector s(2, true, 101);
        QSignalSpy finished(&s, &QDialog::finished);
        auto helper = std::make_unique<HidTouchHelper>(&s, nullptr);
        helper->start();
        // Half of the two-second hold, so the release that follows must count as a tap.
        QTest::qWait(1000);
        helper->stop();
        helper.reset();
        EXPECT_EQ(texts(s).value(1), kInstructions) << "a tap";
        // Together with the first second this is 3.5 seconds after the press, well past the point
        // where a timer still running would have chosen the screen.
        QTest::qWait(2500);
        EXPECT_TRUE(finished.isEmpty()) << "the timer went with the release";
    }
    {
        // A helper whose selector is gone, and one cleaned up while timing.
        auto s = std::make_unique<QScreenSelector>(2, true, 101);
        // Both helpers are declared after the selector but outlive it, because it is reset by hand
        // below. They must notice that it is gone.
        HidTouchHelper orphan(s.get(), nullptr);
        HidTouchHelper cleaned(s.get(), nullptr);
        orphan.start();
        cleaned.start();
        cleaned.cleanup();
        s.reset();
        orphan.stop();
        orphan.start();
        // Called directly as well, so the path taken when the hold ends is run without a selector.
        // Nothing is asserted: the test passes if none of these calls crashes.
        orphan.timeout();
        // Long enough for the timers started above to run out while the selector no longer exists.
        QTest::qWait(2500);
    }
}

TEST_F(ScreenSelector, MouseModeIgnoresTheBoardAndTakesTheButton)
{
    QScreenSelector s(2, false, 20);
    QSignalSpy finished(&s, &QDialog::finished);
    // In mouse mode all three messages must be dropped. If the advance or the exit got through,
    // either the dialog would end or the state would change before the click below.
    s.emit_advance();
    s.emit_select();
    s.emit_exit();
    QTest::qWait(100);
    EXPECT_TRUE(finished.isEmpty());
    ScreenIndicator* second = indicator(s, 1);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(second));
    screenshot(second, "mouse");
    // The buttons are found by object name, so "calibrate" and "exit" must stay as they are in the
    // indicator.
    auto* button = second->findChild<QPushButton*>("calibrate");
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->text(), "Calibrate this board");
    QTest::mouseClick(button, Qt::LeftButton);
    ASSERT_EQ(finished.size(), 1);
    EXPECT_EQ(finished.first().first().toInt(), 1);
    // The screen is that of the window whose button was clicked, not one reached by advancing.
    EXPECT_EQ(s.screen(), 1);
    EXPECT_TRUE(s.screenName().isEmpty());
}

TEST_F(ScreenSelector, TheRightButtonAndCancelEndTheSelection)
{
    // The right button must cancel in both modes; the cancel button is tried in mouse mode only.
    struct Case {
        bool boardTap;
        const char* how;
    } cases[] = {{true, "right"}, {false, "right"}, {false, "cancel"}};
    for (const Case& c : cases) {
        QScreenSelector s(2, c.boardTap, 20);
        QSignalSpy finished(&s, &QDialog::finished);
        ScreenIndicator* second = indicator(s, 1);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(second));
        if (std::string(c.how) == "right")
            QTest::mouseClick(second, Qt::RightButton, Qt::NoModifier, QPoint(10, 10));
        else
            QTest::mouseClick(second->findChild<QPushButton*>("exit"), Qt::LeftButton);
        ASSERT_EQ(finished.size(), 1) << c.boardTap << c.how;
        EXPECT_EQ(finished.first().first().toInt(), 0) << c.boardTap << c.how;
        // No choice was made, so the screen is -1 and cannot be mistaken for screen 0.
        EXPECT_EQ(s.screen(), -1);
    }
}

TEST_F(ScreenSelector, SlateFamiliesAreAskedToAssociateAScreen)
{
    // The text counts screens from 1, so index 1 reads "Screen 2". Families 7 and 14 share the
    // association wording, and 8 shows that a neighbouring number does not get it.
    struct Case {
        int family;
        const char* text;
        const char* button;
    } cases[] = {
        {7, "<font color=\"#f6901e\">Screen 2</font><br>Please use your mouse to associate the correct screen.",
         "Associate this screen with NuvraSlate"},
        {14, "<font color=\"#f6901e\">Screen 2</font><br>Please use your mouse to associate the correct screen.",
         "Associate this screen with NuvraSlate"},
        {8, "<font color=\"#f6901e\">Screen 2</font><br>Please use your mouse to click the button below.",
         "Calibrate this board"},
    };
    for (const Case& c : cases) {
        QScreenSelector s(2, false, c.family);
        ScreenIndicator* second = indicator(s, 1);
        // An indicator may hold several labels, so the text only has to be among them.
        QStringList labels;
        for (QLabel* l : second->findChildren<QLabel*>())
            labels << l->text();
        EXPECT_TRUE(labels.contains(QString::fromUtf8(c.text))) << c.family << labels.join('|').toStdString();
        EXPECT_EQ(second->findChild<QPushButton*>("calibrate")->text(), QString::fromUtf8(c.button)) << c.family;
        if (c.family == 7) {
            ASSERT_TRUE(QTest::qWaitForWindowExposed(second));
            screenshot(second, "slate");
        }
    }
}

TEST_F(ScreenSelector, TheReminderShowsTheBoardPictureThirtyTwoPixelsWide)
{
    AlternateCalibrationReminderDialog dialog(nullptr, Qt::FramelessWindowHint);
    auto* picture = dialog.findChild<QLabel*>("board");
    ASSERT_NE(picture, nullptr);
    ASSERT_FALSE(picture->pixmap(Qt::ReturnByValue).isNull()) << "the picture is compiled in";
    EXPECT_EQ(picture->pixmap(Qt::ReturnByValue).width(), 32);
    QSignalSpy finished(&dialog, &QDialog::finished);
    dialog.show();
    // Looks up a button without a name, which is unambiguous only while the dialog has a single
    // one.
    QTest::mouseClick(dialog.findChild<QPushButton*>(), Qt::LeftButton);
    ASSERT_EQ(finished.size(), 1);
    EXPECT_EQ(finished.first().first().toInt(), 1) << "Exit accepts";
}
