// The nine-point calibration of Sennic touch controllers: the controller is
// opened over HID, its calibration area saved and neutralised while the user
// touches the targets, then overwritten with the new calibration or, on a
// cancel, restored.
#pragma once

#include <QByteArray>
#include <QDialog>
#include <QPoint>
#include <QRect>

#include <array>
#include <cstdint>

class HidWrapper;

class senniccalibration : public QDialog {
    Q_OBJECT
public:
    using Samples = std::array<QPoint, 9>;
    using Calibration = std::array<uint8_t, 36>;

    senniccalibration(QWidget* parent, int screen, bool);

    bool connectToBoard();
    void RequestFirmwareVersion();
    void RequestCalibrationData();
    void SendCalibrationData();
    void compute_scale();
    void generate_origins();
    void fixup_samples();
    void compute_calibration();
    void setPressed();
    void setReleased(int x, int y);
    void exitCalibration();
    void stopUSB();

    // The samples in row order, moved away from their mean by 1 / scale and clamped.
    static Samples fixedUp(const Samples& visitingOrder, double scale);
    // The nine points as the controller of a generation stores them.
    static Calibration encode(const Samples& rowOrder, int generation);

public slots:
    void onDataReceived(QByteArray data, unsigned long length);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void paintEvent(QPaintEvent* e) override;

private:
    void sendCommand(unsigned char* report, unsigned int length);
    void sendAreaCommand(uint8_t code, bool withCalibration);
    void fail();
    void showMessage(const QString& text);

    int m_sampleCount = 0;
    int m_phase = 0;
    int m_result = 0;
    double m_scale = 0;
    bool m_pressed = false;
    QRect m_screenRect;
    QPoint m_targets[9];
    Samples m_samples{};
    int m_generation = 0;
    Calibration m_calibration{};
    Calibration m_savedCalibration{};
    bool m_touchSeen = false;
    bool m_connected = false;
    HidWrapper* m_hid = nullptr;
    bool m_computed = false;          // the final calibration was computed and sent
    bool m_restoreFailed = false;     // the saved calibration could not be written back
};
