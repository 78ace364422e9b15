// The control panel's Utilities tab: the touch test and scope programs, the
// Sennic sensor test for new enough firmware, and the recovery of a Sennic
// controller that waits in its bootloader.
#pragma once

#include <QString>
#include <QWidget>

class QGroupBox;
class QLabel;
class QLineEdit;
class QRadioButton;
class QTimer;
class mgrwidget;

class utilswidget : public QWidget {
    Q_OBJECT

public:
    explicit utilswidget(mgrwidget* mainWindow);

    // Sensor tests need firmware newer than 6.3.49.27.
    static constexpr qint64 kDiagnosticsThreshold = 0x0603311B;
    static constexpr int kNoticeOnMs = 700;
    static constexpr int kNoticeOffMs = 300;

    // The version value of a Sennic version text ("V6.3.49.27"): the last
    // character of the first part, then three decimal parts, each weighted by
    // a byte position but not limited to a byte; missing or unreadable parts
    // count as 0, and a part too large for 32 bits counts as 2^32 - 1.
    static qint64 sennicVersionValue(const QString& version);
    // The firmware description section for a recovery, empty when no model
    // is chosen; an out-of-range size is cleared from the field.
    QString recoverySectionName();

    // Decides both conditional groups; bootloaderFound: a controller in its
    // bootloader is known to be attached, so none is searched for.
    void drawUI(bool bootloaderFound);

    mgrwidget* mainWindow = nullptr;
    QGroupBox* diagnosticsGroup = nullptr;
    QGroupBox* recoveryGroup = nullptr;
    QRadioButton* boardModel = nullptr;
    QRadioButton* panelModel = nullptr;
    QLineEdit* sizeField = nullptr;
    QLabel* notice = nullptr;
    QTimer* blinkTimer = nullptr;

public slots:
    void on_launch_nuvratouchview();
    void on_launch_nuvrascope();
    void on_launch_firmware_recovery();
    void on_launch_sennic_diagnostics();
    void onBlink();

private:
    // Hides the window while the program runs; a program that cannot start
    // ends the wait at once. One that is not installed is only told, by its
    // title and file name.
    void runAndWait(const char* program, const QString& title);
};
