// The touch-target protocol shared by the light-sheet and accuracy
// calibration screens: the board announces targets (and a swipe line) in
// 15-bit coordinates, reports progress and touches, then computes and gives
// its verdict; keep-alives go out every 4000 ms while it works.
#pragma once

#include "CorvelCalibrationWidget.h"

#include <QPoint>
#include <QRect>

class QTimer;

class CorvelTargetCalibration : public CorvelCalibrationWidget {
    Q_OBJECT
public:
    static constexpr int kKeepAliveMs = 4000;
    static constexpr int kStartDelayMs = 500;
    static constexpr double kFullScale = 32767.0;

    enum { kNothingYet = -1, kComputing = -2, kSucceeded = -3, kFailed = -4 };

    void keyPressEventHandler(QKeyEvent* event) override;
    void initialise(unsigned int inputReportId, unsigned int inputReportSize, unsigned int outputReportId) override;
    void calibrate() override;

    int pictureState() const { return m_pictureState; }
    int stepState() const { return m_stepState; }
    const QString& errorDetail() const { return m_errorDetail; }

signals:
    void calibrationComplete(bool success);

public slots:
    void onDataReceived(QByteArray packet, unsigned long bytesRead) override;
    void keepAlive();
    void startCalibration();

protected:
    struct Variant {
        const char* tag;        // the class name of the log lines
        unsigned char mode;
        int redrawPauseMs;
        bool logTraffic;
        QString noDeviceText;
        QString invalidDataText;
    };

    CorvelTargetCalibration(QWidget* parent, bool installation, int screen, bool boardScreen,
                            const QString& screenName, HidWrapper* hid, const Variant& variant);
    ~CorvelTargetCalibration() override;

    // Messages of the pages -2, -3 and -4 (the failure text without its detail).
    virtual QString messageText(int state) const = 0;
    virtual QString errorDetailText(int code) const = 0;
    // A state message (type 0x89, at least 8 bytes).
    virtual void stateMessage(const QByteArray& packet, int size) = 0;
    // A touch message (type 0x8D, byte 4 zero, at least 5 bytes).
    virtual void touchMessage(const QByteArray& packet, int size) = 0;
    // The targets of the calibration page (step state 0 and above).
    virtual void drawTargets(QPainter& painter) = 0;
    virtual QString cancelHint() const = 0;

    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

    bool sendCommand(CALIBRATION_COMMAND command);
    void showCalibration(QPainter& painter);
    void showMessage(QPainter& painter, const QString& text);
    void updateCalibrationGui(int state);
    void calibrationClicked(int button);
    void logShort(const char* what) const;
    // A 15-bit board coordinate (low byte, then 7 high bits) scaled to the screen.
    QPoint scaled(const QByteArray& packet, int at) const;
    static int coordinate(const QByteArray& packet, int at);

    bool m_installation;
    QString m_errorDetail;
    QRect m_geometry;
    int m_pictureState = 0;
    int m_stepState = kNothingYet;

private:
    Variant m_variant;
    QTimer* m_keepAliveTimer = nullptr;
};
