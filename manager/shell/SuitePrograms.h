// Where the manager finds the suite's other programs: its own folder. Tests
// point it at a folder of stand-ins.
#pragma once

#include <QString>

class SuitePrograms {
public:
    static constexpr const char* kCalibration = "nuvracalibrate";
    static constexpr const char* kGestures = "halvmacgestures";
    static constexpr const char* kPairingWizard = "wx7register";
    static constexpr const char* kTouchView = "nuvratouchview";
    static constexpr const char* kScope = "nuvrascope";
    static constexpr const char* kSennicDiagnostics = "sennicdiagnostics";

    static QString path(const char* program);
    static void setDirectory(const QString& directory);

private:
    static QString directory_;
};
