// Before any Qt header: the library header has a member named slots.
#include "NuvraWrapper.h"

#include "HidCalibrators.h"

#include "CalibrationProgram.h"
#include "CorvelServices.h"
#include "Calibrators.h"
#include "QB3_5xxCalibrate.h"
#include "QBTouchCalibrate.h"
#include "senniccalibration.h"

namespace {

// One dialog of the screen, run modally and deleted.
template <class Dialog> void runTouchLayer(const CalibrationTarget& t)
{
    auto* dialog = new Dialog(s_wrapper, t.screen, t.chosenScreen, t.screenName, t.points, *t.info, t.vendorId,
                              t.productId);
    dialog->setCursor(Qt::BlankCursor);
    dialog->exec();
    delete dialog;
}

void runSennic(const CalibrationTarget&)
{
    auto* dialog = new senniccalibration(nullptr, 0, true);
    dialog->exec();
    delete dialog;
}

// The optical board calibrates itself: the automatic calibration on each screen.
void runCorvel(const CalibrationTarget& t, int major, int minor)
{
    auto* services = new CorvelServices;
    if (services->initialise(t.vendorId, t.productId)) {
        services->setVersion(major, minor);
        services->calibrate(0, t.screen, t.chosenScreen, t.screenName);
    }
    delete services;
}

} // namespace

void installHidCalibrators(Calibrators& table)
{
    // The pictures live in a static library: nothing else would pull them in.
    Q_INIT_RESOURCE(touchlayer);
    table.qbTouch = runTouchLayer<QBTouchCalibrate>;
    table.qb3_5xx = runTouchLayer<QB3_5xxCalibrate>;
    table.sennic = runSennic;
    table.corvel = runCorvel;
}
