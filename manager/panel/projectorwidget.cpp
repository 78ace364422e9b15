/*
 * Lets the user switch and time a projector filter reminder and shows it when it is due. The
 * controls write straight to the main window's settings and save them, and checkWarning later
 * reads the same settings together with the current device list. Single-shot timers start the
 * checks, one from the constructor and one whenever the reminder is switched on, so a check that
 * finds nothing due doesn't arrange another.
 */
#include "projectorwidget.h"

#include <QComboBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QTimer>
#include <QVBoxLayout>

#include "mgrwidget.h"
#include "projectorwarningwidget.h"

// Without a main window the controls show defaults: unlocked, switched on and fortnightly.
projectorwidget::projectorwidget(mgrwidget* window)
    : QWidget(window)
    , mainWindow(window)
{
    const bool locked = mainWindow && mainWindow->settings.projectorLocked;
    auto* layout = new QVBoxLayout(this);

    auto* lockedLabel = new QLabel(tr("<b>The projector settings have been locked by your administrator.</b>"), this);
    lockedLabel->setObjectName(QStringLiteral("lockedProjectorSettings"));
    lockedLabel->setVisible(locked);
    layout->addWidget(lockedLabel);

    auto* warn = new QGroupBox(tr("Projector Warning"), this);
    warn->setObjectName(QStringLiteral("warn"));
    warn->setCheckable(true);
    warn->setChecked(mainWindow ? mainWindow->settings.projectorUse : true);
    // Disabling the group also disables the period box inside it, so one call locks both. The lock
    // covers the controls only; checkWarning doesn't look at it.
    warn->setEnabled(!locked);
    auto* inner = new QVBoxLayout(warn);
    auto* advice = new QLabel(tr("<b>Regular maintenance of the projector filters minimises the need for optical "
                                 "cleaning, reduces the risk of costly repairs and maximises lamp life. If they are "
                                 "not cleaned often enough, this can result in serious, permanent damage.</b>"),
                              warn);
    advice->setWordWrap(true);
    inner->addWidget(advice);
    auto* row = new QHBoxLayout;
    row->addWidget(new QLabel(tr("Display a warning:"), warn));
    auto* period = new QComboBox(warn);
    period->setObjectName(QStringLiteral("warningPeriod"));
    period->addItems({tr("Weekly"), tr("Fortnightly"), tr("Monthly")});
    // Set before connectSlotsByName, so showing the stored period doesn't save it again.
    period->setCurrentIndex(mainWindow ? mainWindow->settings.projectorWarningPeriod : 1);
    row->addWidget(period);
    row->addStretch();
    inner->addLayout(row);
    auto* last = new QLabel(warn);
    last->setObjectName(QStringLiteral("lastWarningMessage"));
    inner->addWidget(last);
    setLastWarningMessage(last);
    layout->addWidget(warn);
    layout->addStretch();

    // With this tab as the timer's context, the check is dropped if the tab is destroyed first.
    QTimer::singleShot(kFirstCheckMs, this, &projectorwidget::checkWarning);
    QMetaObject::connectSlotsByName(this);
}

int projectorwidget::periodDays(int periodIndex)
{
    // The indexes follow the order of the period box: 0 weekly, 1 fortnightly, 2 monthly.
    switch (periodIndex) {
    case 1:
        return 14;
    case 2:
        return 30;
    default:
        return 7;
    }
}

bool projectorwidget::reminderDue(const QDateTime& last, const QDateTime& now, int periodIndex)
{
    if (!last.isValid())
        return true;
    // Only the dates count, not the hours: from Monday 23:50 to the next Monday 00:10 is 7 days,
    // so a weekly reminder is due after little more than six. A last reminder in the future gives
    // a negative number and isn't due.
    return last.date().daysTo(now.date()) >= periodDays(periodIndex);
}

// Needs a main window; checkWarning has checked that before calling.
bool projectorwidget::projectorConnected() const
{
    bool wanted = false;
    const QList<_NUVRA_DEVICE_INFO> records = mainWindow->devices;
    for (const _NUVRA_DEVICE_INFO& record : records) {
        const int family = static_cast<int>(record.versionNumber) / 100;
        if (family == 2 || family == 3 || family == 8)
            wanted = true;
        else if (family == 5 && mainWindow->hasWirelessDevice(static_cast<int>(record.instance), 8))
            wanted = true;
    }
    return wanted;
}

// Pass null to have the label found by name, as checkWarning does. With no valid last date the
// text ends after the colon.
void projectorwidget::setLastWarningMessage(QLabel* label)
{
    if (!label)
        label = findChild<QLabel*>(QStringLiteral("lastWarningMessage"));
    if (!label || !mainWindow)
        return;
    const QDateTime last = mainWindow->settings.projectorLastWarning;
    label->setText(tr("Date of last warning: %1").arg(last.isValid() ? last.toString() : QString()));
}

// setChecked doesn't emit clicked, so putting the box back doesn't run on_warn_clicked and ask
// again.
void projectorwidget::resetGrp(bool checked)
{
    if (auto* warn = findChild<QGroupBox*>(QStringLiteral("warn")))
        warn->setChecked(checked);
}

// The box has already changed when this runs, so a refusal has to set it back through resetGrp.
// Switching on is stored at once; switching off asks first.
void projectorwidget::on_warn_clicked(bool checked)
{
    if (!mainWindow)
        return;
    mgrsettings& settings = mainWindow->settings;
    if (checked) {
        settings.projectorUse = true;
        settings.save();
        QTimer::singleShot(kCheckAfterSwitchOnMs, this, &projectorwidget::checkWarning);
        return;
    }
    const QString title = tr("Project Filter Warning");
    if (settings.projectorWarningPeriod == kMonthly) {
        const auto answer = QMessageBox::warning(
            mainWindow, title, tr("Turning this message off is not a good idea. Do you want to continue ?"),
            QMessageBox::Yes | QMessageBox::No);
        // The two questions read their answers in opposite ways. At monthly, No keeps the
        // reminder; at a shorter period, Yes keeps it and makes it monthly.
        if (answer == QMessageBox::No) {
            resetGrp(true);
            return;
        }
    } else {
        const auto answer = QMessageBox::warning(
            mainWindow, title,
            tr("Turning this message off is not a good idea. Do you want to set the warning to appear monthly "
               "instead ?"),
            QMessageBox::Yes | QMessageBox::No);
        if (answer == QMessageBox::Yes) {
            settings.projectorWarningPeriod = kMonthly;
            settings.save();
            // This runs on_warningPeriod_currentIndexChanged, which stores the same index again.
            if (auto* period = findChild<QComboBox*>(QStringLiteral("warningPeriod")))
                period->setCurrentIndex(kMonthly);
            resetGrp(true);
            return;
        }
    }
    settings.projectorUse = false;
    settings.save();
}

void projectorwidget::on_warningPeriod_currentIndexChanged(int index)
{
    if (!mainWindow)
        return;
    mainWindow->settings.projectorWarningPeriod = index;
    mainWindow->settings.save();
}

// Shows the reminder only if it is switched on, a device is present, one of them has a projector
// and the period has passed.
void projectorwidget::checkWarning()
{
    if (!mainWindow)
        return;
    mgrsettings& settings = mainWindow->settings;
    const QDateTime now = QDateTime::currentDateTime();
    const QDateTime last = settings.projectorLastWarning;
    if (!settings.projectorUse || mainWindow->devices.isEmpty())
        return;
    if (!projectorConnected() || !reminderDue(last, now, settings.projectorWarningPeriod))
        return;
    // Stored before the dialog opens, because exec runs its own event loop: a second timer firing
    // meanwhile finds today's date and doesn't open another reminder.
    settings.projectorLastWarning = now;
    settings.save();
    setLastWarningMessage(nullptr);
    projectorwarningwidget reminder(mainWindow);
    reminder.exec();
}
