#include "Calibrators.h"

#include "AlternateCalibrationReminderDialog.h"
#include "QBoardSelector.h"
#include "HidCalibrators.h"
#include "HidTouchHelper.h"
#include "QScreenSelector.h"

#include "QCalibration.h"
#include "QtSingleApplication.h"

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>

namespace {

// One full-screen pen calibration window per screen, run through the event loop.
void runPenWindows(const QList<CalibrationTarget>& targets)
{
    QList<QCalibration*> windows;
    const QList<QScreen*> screens = QGuiApplication::screens();
    for (const CalibrationTarget& t : targets) {
        auto* window = new QCalibration(t.screen, t.chosenScreen, t.screenName, t.points);
        window->setCursor(Qt::BlankCursor);
        if (t.screen < screens.size())
            window->setGeometry(screens[t.screen]->geometry());
        window->showFullScreen();
        windows.append(window);
    }
    if (auto* app = qobject_cast<QtSingleApplication*>(qApp); app && !windows.isEmpty())
        QObject::connect(app, &QtSingleApplication::messageReceived, windows.first(), &QCalibration::externalMessage);
    QApplication::exec();
    // The main window leaves calibration mode as it goes.
    qDeleteAll(windows);
}

// Shown over the main pen window for at most 30 s.
void runReminder(QCalibration* main)
{
    main->setCursor(Qt::ArrowCursor);
    AlternateCalibrationReminderDialog dialog(main, Qt::FramelessWindowHint);
    QTimer::singleShot(30000, &dialog, &QDialog::close);
    main->hide();
    if (QScreen* screen = main->screen())
        dialog.setGeometry(screen->geometry());
    dialog.showFullScreen();
    dialog.exec();
}

Calibrators makeCalibrators()
{
    Calibrators c;
    c.penWindows = runPenWindows;
    c.reminder = runReminder;
    c.calibrateHub = [] { QCalibration::calibrateHub(); };
    c.boardSelector = [](const QList<_NUVRA_DEVICE_INFO>& boards, int* index) {
        QList<_NUVRA_DEVICE_INFO> list = boards;
        auto* selector = new QBoardSelector(&list);
        const int result = selector->exec();
        *index = selector->selected();
        // Every board back to normal operation before the chosen one is opened.
        delete selector;
        return result;
    };
    c.screenSelector = [](int screens, bool selectionMode, int family) -> QDialog* {
        return new QScreenSelector(screens, selectionMode, family);
    };
    c.selectedScreen = [](QDialog* dialog, QString* name) {
        auto* selector = qobject_cast<QScreenSelector*>(dialog);
        if (!selector)
            return -1;
        *name = selector->screenName();
        return selector->screen();
    };
    c.hidTouchHelper = [](QDialog* selector) -> QObject* {
        return new HidTouchHelper(qobject_cast<QScreenSelector*>(selector), nullptr);
    };
    installHidCalibrators(c);
    return c;
}

} // namespace

Calibrators& calibrators()
{
    // Each family's calibrator, the selectors and the reminder are set here
    // as they are built.
    static Calibrators table = [] {
        // The pictures live in a static library: nothing else would pull them in.
        Q_INIT_RESOURCE(calibrate);
        return makeCalibrators();
    }();
    return table;
}
