// One full-screen window of the pairing wizard. The window on the first
// screen owns the device-library binding, finds the hub, hands it the PIN and
// waits for its registration reply; every window shows the introduction and
// the PIN letters on its own timers.
#pragma once

#include "NuvraWrapper.h"

#include <QList>
#include <QPixmap>
#include <QWidget>

#include <atomic>
#include <cstdint>
#include <functional>

class QLabel;
class QTimer;

class wx7registerWidget : public QWidget {
    Q_OBJECT
public:
    enum PairingState { Introduction, PinDisplay, AwaitingRegistration, Registered, Failed };

    explicit wx7registerWidget(int screen, QWidget* parent = nullptr);
    ~wx7registerWidget() override;

    // Three different letters from A to F and a terminating zero.
    static void GeneratePin(char* pin);
    bool getDeviceInformation(int& byte7, int& byte9, int& value);
    void calibrate();

    static NuvraWrapper* wrapper;
    static char PIN[4];

    // For tests and the termination path.
    int state() const { return pairingState; }

signals:
    void connectHardware();
    void hardwareConnected();
    void receivedRegistration(bool success);
    void startAnimation();

public slots:
    void externalMessage(QString message);
    void onConnectHardware();
    void onHardwareChange();
    void onReceivedRegistration(bool success);
    void onStartAnimation();
    void animation();
    void advanceState();

protected:
    void mousePressEvent(QMouseEvent* event) override;

private:
    static void PnpCallback(void* context);
    static void dataCallback(int instance, const unsigned char* data, unsigned int length, void* context);

    // Opens a channel on the hub, sends command and hands each packet to
    // handler until it returns true or a read brings nothing within timeoutMs.
    void exchange(const char* command, unsigned timeoutMs,
                  const std::function<bool(const uint8_t*, size_t)>& handler);
    void clearCells();
    static QString title();

    QList<_NUVRA_DEVICE_INFO> deviceList;
    _NUVRA_DEVICE_INFO hubInfo{};
    // The hub's instance for the library's callback thread.
    std::atomic<bool> hubChosen{false};
    std::atomic<uint32_t> hubInstance{0};
    int pairingState = Introduction;
    QLabel* messageLabel = nullptr;
    QList<QLabel*> letterLabels;
    QList<QPixmap> screenFrames;
    QList<QPixmap> penFrames;
    int frameIndex = 0;
    int letterIndex = 0;
    int stepCountdown = 7;
    QTimer* animationTimer = nullptr;
    QTimer* stepTimer = nullptr;
    bool ownsWrapper = false;
};
