// The low pen battery message of the Hardware page on a clock ten times
// faster than the wall: at most once while its minute runs, again after it.
#include <QElapsedTimer>
#include <QStatusBar>
#include <QTest>

#include <gtest/gtest.h>

#include "ManagerDesktop.h"
#include "aboutwidget.h"
#include "mgrwidget.h"

namespace {

TEST(BatteryMessage, AtMostOnceAMinuteOnAFastClock)
{
    // The clock runs fast: a second here is a tenth of one on the wall.
    ASSERT_TRUE(qEnvironmentVariableIsSet("FAKETIME_TIMESTAMP_FILE"));
    QElapsedTimer clock;
    clock.start();
    QTest::qWait(2000);

    mgrwidget window;
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QStatusBar* status = window.statusBar();
    const QString low = QStringLiteral("One of the pen batteries is low.");
    const QByteArray battery("\x03\x3e\x00", 3);

    // The window hands packets on through its event queue.
    emit window.dataReceived(1, battery, 3);
    EXPECT_TRUE(QTest::qWaitFor([&] { return status->currentMessage() == low; }, 5000));
    // The minute runs from the message; seen here a little after it.
    QElapsedTimer sinceShown;
    sinceShown.start();
    // Shown for three seconds.
    EXPECT_TRUE(QTest::qWaitFor([&] { return status->currentMessage().isEmpty(); }, 10000));
    EXPECT_GE(clock.elapsed(), 2000 + 3000);

    // Quiet while the minute runs; a four-byte packet is no battery message.
    QTest::qWait(5000);
    emit window.dataReceived(1, battery, 3);
    emit window.dataReceived(1, QByteArray("\x04\x3e\x00\x00", 4), 4);
    QTest::qWait(500);
    EXPECT_TRUE(status->currentMessage().isEmpty());
    EXPECT_TRUE(window.hardwarePage->penBatteryMessageTimer.isActive());

    // Once the minute is over the next one is shown again.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !window.hardwarePage->penBatteryMessageTimer.isActive(); }, 90000));
    // Less the time (on a loaded machine, up to a second on the wall) that
    // the message took to be seen.
    EXPECT_GE(sinceShown.elapsed(), 60000 - 10000);
    emit window.dataReceived(1, battery, 3);
    EXPECT_TRUE(QTest::qWaitFor([&] { return status->currentMessage() == low; }, 5000));
}

} // namespace
