// The message after a five-point calibration that other calibration options
// exist in the manager.
#pragma once

#include <QDialog>

class AlternateCalibrationReminderDialog : public QDialog {
    Q_OBJECT
public:
    AlternateCalibrationReminderDialog(QWidget* parent, Qt::WindowFlags flags);
};
