// The translator's hidden main widget: polls the controller every 4 ms and
// turns each gesture code into system input, with a decaying scroll after a flick.
#pragma once

#include "Ui_Widget.h"
#include "gesture_info.h"

#include <QWidget>

class Controller;
class QSystemTrayIcon;

class Widget : public QWidget {
    Q_OBJECT
public:
    static constexpr int kTickMs = 4;

    explicit Widget(QWidget* parent = nullptr);
    ~Widget() override;

    bool initialize();
    void start();
    void Init() {}
    // Writes the XDG autostart entry unless one names the program already.
    void setAutoRun();
    void GestResp(const gesture_info& g);
    // One tick's handling of the controller's result (code 0: a momentum step).
    void respond(const gesture_info& g);
    int scrollMomentum() const { return m_scrollMomentum; }

public slots:
    void onClean();
    void onExit();
    void onUSBDeviceDeleted();
    void onVersion();

private slots:
    void messageReceived(QString message);

protected:
    void timerEvent(QTimerEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void launch();

    Ui_Widget ui;
    int m_timerId = 0;
    Controller* m_controller = nullptr;
    bool m_shown = false;
    QSystemTrayIcon* m_trayIcon = nullptr;
    float m_lastScale = 1.0f;
    int m_scrollMomentum = 0;
    int m_lastGesture = 0;
    int m_count = 0;   // the momentum when the last gesture code came
    int m_index = 0;   // the current scroll step
};
