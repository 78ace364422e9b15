// The optical board's full-screen calibration dialog: runs one calibration
// type as one screen or as the installation chain of screens.
#pragma once

#include <QDialog>
#include <QString>

class CorvelCalibrationWidget;
class CorvelServices;
class HidWrapper;

// CorvelServices::calibrate builds the host without a parent, runs it with exec(), reads
// calibrationResult() and deletes it, so the result has to be read while the host still exists.
class CorvelCalibrationHost : public QDialog {
    Q_OBJECT
public:
    static constexpr int kStepPauseMs = 500;

    CorvelCalibrationHost(QWidget* parent, CorvelServices* services, int type, int screen, bool boardScreen,
                          const QString& screenName, HidWrapper* hid, unsigned int inputReportId,
                          unsigned int inputReportSize, unsigned int outputReportId);
    ~CorvelCalibrationHost() override;

    // The success flag of the last completion received.
    bool calibrationResult() const { return m_result; }
    // Null until a screen is set, so callers test it first.
    CorvelCalibrationWidget* currentScreen() const { return m_current; }
    bool chainRunning() const { return m_chain; }

public slots:
    // CorvelServices::calibrate arms this with a 100 ms single-shot timer before exec(), so it
    // runs inside the dialog's own event loop.
    void startCal();

private slots:
    // Each calibration type has a family of overloads instead of default arguments: nextStep takes
    // a pointer to a member without parameters, and a default argument does not change a member's
    // pointer type.
    void startSetupCal(bool installation, unsigned int inputReportId, unsigned int inputReportSize,
                       unsigned int outputReportId);
    void startSetupCal(bool installation);
    void startSetupCal();
    void startLightSheetCal(bool installation, unsigned int inputReportId, unsigned int inputReportSize,
                            unsigned int outputReportId);
    void startLightSheetCal(bool installation);
    void startLightSheetCal();
    void startPenAccuracyCal(bool installation, unsigned int inputReportId, unsigned int inputReportSize,
                             unsigned int outputReportId);
    void startPenAccuracyCal(bool installation);
    void startPenAccuracyCal();
    void startFingerAccuracyCal(bool installation, unsigned int inputReportId, unsigned int inputReportSize,
                                unsigned int outputReportId);
    void startFingerAccuracyCal(bool installation);
    void startFingerAccuracyCal();
    void startAutoCal(bool showSuccess, bool installation, unsigned int inputReportId, unsigned int inputReportSize,
                      unsigned int outputReportId);
    void startAutoCal(bool showSuccess, bool installation);
    void startAutoCal(bool showSuccess);
    void startAutoCal();

    void onSetupCalComplete(bool success);
    void onLightSheetCalComplete(bool success);
    void onPenAccuracyCalComplete(bool success);
    void onFingerAccuracyCalComplete(bool success);
    void onUserAutoCalComplete(bool success);

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    // The completion slot comes as a string because the base screen type declares no completion
    // signal, which leaves no signal member to name through a base pointer.
    void startStep(CorvelCalibrationWidget* screen, const char* completionSlot, unsigned int inputReportId,
                   unsigned int inputReportSize, unsigned int outputReportId);
    // Records the result, drops the screen; true when the chain goes on.
    bool finishStep(bool success);
    void nextStep(void (CorvelCalibrationHost::*start)());

    CorvelCalibrationWidget* m_current = nullptr;
    CorvelServices* m_services;
    int m_type;
    bool m_chain = false;
    // Starts false, so a dialog closed before a completion arrives reports failure to
    // CorvelServices::calibrate.
    bool m_result = false;
    QString m_screenName;
    int m_screen;
    bool m_boardScreen;
    // Borrowed: CorvelServices creates and deletes this handle, and it must outlive the screens
    // that read from it.
    HidWrapper* m_hid;
    unsigned int m_inputReportId, m_inputReportSize, m_outputReportId;
};
