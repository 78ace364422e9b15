// The picture protocol shared by the automatic and setup calibration screens:
// the board asks for black, white and striped pictures while its camera looks
// at them, each acknowledged with its step; then it computes and gives its verdict.
#pragma once

#include "CorvelCalibrationWidget.h"

#include <QRect>

class QTimer;

class CorvelStripeCalibration : public CorvelCalibrationWidget {
    Q_OBJECT
public:
    static constexpr int kCommsTimeoutMs = 2000;
    static constexpr int kKeepAliveMs = 4000;
    static constexpr int kStartDelayMs = 500;

    // Picture states besides 0 black, 1 white, 2 horizontal and 3 vertical stripes.
    enum { kComputing = -2, kSucceeded = -3, kFailed = -4 };

    void keyPressEventHandler(QKeyEvent* event) override;
    void initialise(unsigned int inputReportId, unsigned int inputReportSize, unsigned int outputReportId) override;
    void calibrate() override;

    int pictureState() const { return m_pictureState; }
    int lastStep() const { return m_lastStep; }
    const QString& errorDetail() const { return m_errorDetail; }

signals:
    void calibrationComplete(bool success);

public slots:
    void onDataReceived(QByteArray packet, unsigned long bytesRead) override;
    void startCalibration();
    void onFailTimerExpired();
    void keepAlive();

protected:
    struct Variant {
        unsigned char mode;
        unsigned char parameter;
        bool keepAlive;          // keep-alives every 4000 ms while the board works
        bool alwaysDraw;         // pictures whatever the board-screen flag
        bool rightButtonIgnored; // a right press does nothing
        QString noDeviceText;    // the details of the computer's own failures
        QString invalidDataText;
    };

    CorvelStripeCalibration(QWidget* parent, bool installation, int screen, bool boardScreen,
                            const QString& screenName, HidWrapper* hid, const Variant& variant);
    ~CorvelStripeCalibration() override;

    // The text of a message state (-2, -3, -4 and the states without a picture).
    virtual QString messageText(int state) const = 0;
    virtual QString errorDetailText(int code) const = 0;
    // A success: at once, or the success page until a touch.
    virtual bool reportSuccessAtOnce() const = 0;
    // What a press on the success page reports.
    virtual bool successPressResult() const = 0;

    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

    void drawCalibrationImage(int state);
    bool sendCommand(CALIBRATION_COMMAND command, unsigned char step = 0);
    void updateCalibrationGui(int state);
    void refreshCommsTimer();
    void killCommsTimer();
    void stopKeepAlive();

    bool m_installation;
    QString m_errorDetail;
    QRect m_geometry;
    int m_pictureState = 0;
    int m_lastStep = 0;

private:
    void drawStripes(QPainter& painter, bool horizontal) const;

    Variant m_variant;
    QTimer* m_commsTimer = nullptr;
    QTimer* m_keepAliveTimer = nullptr;
    QPainter* m_painter = nullptr;   // during paintEvent
};
