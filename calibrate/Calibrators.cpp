#include "Calibrators.h"

#include "HidCalibrators.h"

#include "QCalibration.h"
#include "QtSingleApplication.h"

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>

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

Calibrators makeCalibrators()
{
    Calibrators c;
    c.penWindows = runPenWindows;
    c.calibrateHub = [] { QCalibration::calibrateHub(); };
    installHidCalibrators(c);
    return c;
}

} // namespace

Calibrators& calibrators()
{
    // Each family's calibrator, the selectors and the reminder are set here
    // as they are built.
    static Calibrators table = makeCalibrators();
    return table;
}
