// The 5 s calibration guard against a wall clock that jumps, set through
// libfaketime while the monotonic clock runs on.
#include <QTest>
#include <gtest/gtest.h>

#include "FakeClock.h"
#include "ManagerDesktop.h"
#include "mgrwidget.h"

namespace {

TEST(ManagerCalibrationClock, TheGuardIgnoresTheWallClock)
{
    ASSERT_TRUE(FakeClock::available()) << "libfaketime is needed";
    clearManagerSettings();
    CalibrationStandIn calibration;
    ASSERT_TRUE(FakeClock::set("2026-03-02 10:00:00"));
    mgrwidget window;
    window.calibrate(0, 5);
    EXPECT_EQ(calibration.waitForRuns(1).size(), 1);
    EXPECT_EQ(window.lastCalibrationStart, QDateTime::fromString(QStringLiteral("2026-03-02T10:00:00"), Qt::ISODate));

    // An hour forward: still within the guard.
    ASSERT_TRUE(FakeClock::set("2026-03-02 11:00:00"));
    window.calibrate(0, 5);
    EXPECT_EQ(calibration.waitForRuns(1).size(), 1);

    // An hour back, and more than 5 s later: allowed again.
    ASSERT_TRUE(FakeClock::set("2026-03-02 09:00:00"));
    QTest::qWait(6200);
    window.calibrate(0, 5);
    EXPECT_EQ(calibration.waitForRuns(2).size(), 2);
    FakeClock::set("+0");
    clearManagerSettings();
}

} // namespace
