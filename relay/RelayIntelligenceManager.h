// Keep-alive and focus watchdog: while switched on, a client must send a
// keep-alive at least every 11 s, or pens and touches go back to the system
// pointer and the client is reported unresponsive.
#pragma once

#include "RelayTypes.h"

#include <QObject>
#include <QRect>

class QTimer;

class RelayIntelligenceManager : public QObject {
    Q_OBJECT
public:
    static constexpr int keepAliveTimeoutMs = 11000;

    explicit RelayIntelligenceManager(QObject* parent = nullptr);

    void setEnabled(bool enabled);
    void keepAlive();
    void setFocus(bool focus);
    void setWindowRect(QRect rect) { windowRect_ = rect; }
    void press(int x, int y);

    bool isEnabled() const { return enabled_; }
    bool isTimerRunning() const;
    bool hasTimer() const { return timer_ != nullptr; }

    // Tests run the 11 s on a faster clock: the interval is multiplied by scale.
    static void setTimeScale(double scale);

signals:
    void changeReportMode(BoardReportType type);
    void clientUnresponsive();

public slots:
    void onKeepAliveTimeout();

private:
    void startTimer();

    QRect windowRect_;
    bool enabled_ = false;
    QTimer* timer_ = nullptr;
};
