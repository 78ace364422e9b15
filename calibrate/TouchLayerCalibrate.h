// The touch-layer calibration of the HID board families: 5 or 16 targets on
// one screen, touched through the board (packets of the client library) or as
// mouse and touch events, fitted by least squares and written into the board
// as vendor report 6. QBTouchCalibrate and QB3_5xxCalibrate differ only in
// their board unit.
#pragma once

#include "NuvraDeviceInfo.h"

#include <QByteArray>
#include <QDialog>
#include <QPixmap>
#include <QPoint>
#include <QRect>

#include <atomic>

class HidWrapper;
class NuvraWrapper;

class TouchLayerCalibrate : public QDialog {
    Q_OBJECT
public:
    ~TouchLayerCalibrate() override;

    // On the client library's callback thread; user is the dialog.
    static void processPacketCallback(int instance, const unsigned char* data, unsigned int length, void* user);

public slots:
    void exitGracefully();
    void setPressed();
    void setReleased(int x, int y);

protected:
    // unit: the board unit of the class; lastRelease: the class's remembered
    // release (its oldX and oldY), kept for the process.
    TouchLayerCalibrate(int unit, QPoint* lastRelease, NuvraWrapper* wrapper, int screen, bool isMain,
                        const QString& screenName, int points, const _NUVRA_DEVICE_INFO& device, unsigned int vid,
                        unsigned int pid);

    bool event(QEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void paintEvent(QPaintEvent* e) override;

private:
    void processPacket(const QByteArray& packet);
    void calibrate5Points();
    void calibrate16Points();
    void fit(int n);
    // True only when the whole report went out.
    bool writeReport(const unsigned char* bytes);
    void paintEventStandard();
    void paintEventExtended();
    void paintTargets(const double (*targets)[2], int count);
    void showMessage(const QString& text);
    // Texts are translated in the context of the class itself.
    QString translated(const char* text, const char* comment) const;

    const int m_unit;
    QPoint* const m_lastRelease;
    const _NUVRA_DEVICE_INFO* m_devInfo;
    QPoint m_rawPoints[16];
    QString m_screenName;
    int m_screen;
    int m_points;
    bool m_bMain;
    QPixmap m_logo;
    QRect m_screenRect;
    int m_nextPoint = 0;
    std::atomic<int> m_state{0};   // 0 collecting, 2 failed
    bool m_ended = false;            // the end report went: a later exit only closes
    HidWrapper* m_hid = nullptr;
    NuvraWrapper* m_wrapper;
    std::atomic<bool> m_bPressed{false};
    std::atomic<bool> m_bBoardInput{false};
    // The window size as the callback thread reads it.
    std::atomic<int> m_width{0}, m_height{0};
};
