// The one place where the calibrators of the board families, the selectors
// and the reminder plug into the calibration program. A hook left empty means
// that part is not available: the program logs it and goes to its end step.
#pragma once

#include "NuvraDeviceInfo.h"

#include <QList>
#include <QString>

#include <functional>

class QCalibration;
class QDialog;
class QObject;

// What a calibrator of one screen is given.
struct CalibrationTarget {
    int screen = 0;            // 0 .. screens - 1
    bool chosenScreen = false; // the screen selectScreen returned
    QString screenName;
    int points = 0;
    const _NUVRA_DEVICE_INFO* info = nullptr;
    unsigned int vendorId = 0, productId = 0;
};

struct Calibrators {
    // Family calibrators, each run to its end (modal). Corvel gets the version too.
    std::function<void(const CalibrationTarget&, int major, int minor)> corvel;
    std::function<void(const CalibrationTarget&)> sennic;
    std::function<void(const CalibrationTarget&)> qbTouch;       // families 101 and 102
    std::function<void(const CalibrationTarget&)> qb3_5xx;       // family 104
    // The pen calibration windows of every screen, run through the event loop.
    std::function<void(const QList<CalibrationTarget>&)> penWindows;
    // The slate calibration of the hub in s_devInfo.
    std::function<void()> calibrateHub;
    // The board selector's modal run over the list: 1 when accepted, *index the choice.
    std::function<int(const QList<_NUVRA_DEVICE_INFO>&, int* index)> boardSelector;
    // The screen selector, created as the dialog that becomes
    // QCalibration::s_screenSelector and run modally by selectScreen.
    std::function<QDialog*(int screens, bool selectionMode, int family)> screenSelector;
    // Index and name the accepted screen selector gives.
    std::function<int(QDialog*, QString* name)> selectedScreen;
    // The reminder of the calibration with more points, shown modally over
    // the main pen window.
    std::function<void(QCalibration* main)> reminder;
    // The helper that turns a HID press on the board into selector moves.
    std::function<QObject*(QDialog* selector)> hidTouchHelper;
};

// The program's calibrators; filled once, before main uses them.
Calibrators& calibrators();
