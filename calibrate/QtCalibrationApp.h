// The calibration program's application object: one copy per user.
#pragma once

#include "QtSingleApplication.h"

class QtCalibrationApp : public QtSingleApplication {
    Q_OBJECT
public:
    static constexpr const char* kId = "qtCalibration";
    QtCalibrationApp(int& argc, char** argv);
};
