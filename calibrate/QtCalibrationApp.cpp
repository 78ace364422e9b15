/*
 * Passes the fixed id kId to QtSingleApplication with the command line.
 */
#include "QtCalibrationApp.h"

QtCalibrationApp::QtCalibrationApp(int& argc, char** argv) : QtSingleApplication(kId, argc, argv) {}
