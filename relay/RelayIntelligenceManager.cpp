/*
 * Watches a client through a single-shot timer that is created on enabling and restarted by
 * keep-alives. When it runs out, the watchdog switches itself off, asks for native reports and
 * then reports the client unresponsive.
 */
#include "RelayIntelligenceManager.h"

#include <QTimer>

namespace {
double gTimeScale = 1.0;
}

RelayIntelligenceManager::RelayIntelligenceManager(QObject* parent) : QObject(parent) {}

void RelayIntelligenceManager::setTimeScale(double scale)
{
    gTimeScale = scale;
}

void RelayIntelligenceManager::startTimer()
{
    // Starting a running timer begins the interval afresh, which is what makes a keep-alive
    // postpone the timeout. A scale of 0.5 gives 5500 ms.
    timer_->start(int(keepAliveTimeoutMs * gTimeScale));
}

void RelayIntelligenceManager::setEnabled(bool enabled)
{
    enabled_ = enabled;
    if (enabled) {
        if (!timer_) {
            timer_ = new QTimer(this);
            timer_->setSingleShot(true);
            connect(timer_, &QTimer::timeout, this, &RelayIntelligenceManager::onKeepAliveTimeout);
        }
        startTimer();
    } else if (timer_) {
        timer_->stop();
        delete timer_;
        timer_ = nullptr;
    }
}

void RelayIntelligenceManager::keepAlive()
{
    if (timer_)
        startTimer();
}

void RelayIntelligenceManager::setFocus(bool focus)
{
    // Focus gives private reports only while enabled; every other case asks for native ones.
    emit changeReportMode(enabled_ && focus ? BoardReport_Private : BoardReport_Native);
}

void RelayIntelligenceManager::press(int, int) {}

bool RelayIntelligenceManager::isTimerRunning() const
{
    return timer_ && timer_->isActive();
}

void RelayIntelligenceManager::onKeepAliveTimeout()
{
    if (timer_)
        timer_->stop();
    enabled_ = false;
    emit changeReportMode(BoardReport_Native);
    emit clientUnresponsive();
}
