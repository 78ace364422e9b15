// The control panel's Projector tab: the projector filter reminder, switched
// and timed here and checked 180 s after start and 5 s after switching it on.
// An administrator locks it for the whole computer with the system-wide
// projector file.
#pragma once

#include <QDateTime>
#include <QWidget>

class QLabel;
class mgrwidget;

class projectorwidget : public QWidget {
    Q_OBJECT

public:
    explicit projectorwidget(mgrwidget* mainWindow);

    static constexpr int kFirstCheckMs = 180000;
    static constexpr int kCheckAfterSwitchOnMs = 5000;
    static constexpr int kMonthly = 2;

    // 7, 14 or 30 days by index; any other index gives 7.
    static int periodDays(int periodIndex);
    // Calendar days (midnights passed) from the last reminder to now reach
    // the period; with no last reminder it is due.
    static bool reminderDue(const QDateTime& last, const QDateTime& now, int periodIndex);
    // Whether one of the devices of the last enumeration has a projector: a
    // board of family 2, 3 or 8, or a hub of family 5 with registered kind-8 devices.
    bool projectorConnected() const;

    void setLastWarningMessage(QLabel* label);
    void resetGrp(bool checked);

    mgrwidget* mainWindow = nullptr;

public slots:
    void on_warn_clicked(bool checked);
    void on_warningPeriod_currentIndexChanged(int index);
    void checkWarning();
};
