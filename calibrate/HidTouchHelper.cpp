/*
 * Turns one press into at most one selector action: start arms a one-shot timer whose expiry
 * selects, while a stop that finds it still pending advances. The timer pointer is null whenever
 * no press is being measured.
 */
#include "HidTouchHelper.h"

#include "QScreenSelector.h"

#include <QTimer>

HidTouchHelper::HidTouchHelper(QScreenSelector* selector, QObject* parent) : QObject(parent), m_selector(selector) {}

HidTouchHelper::~HidTouchHelper()
{
    dropTimer();
}

void HidTouchHelper::dropTimer()
{
    if (!m_timer)
        return;
    m_timer->stop();
    delete m_timer;
    m_timer = nullptr;
}

void HidTouchHelper::start()
{
    dropTimer();
    m_timer = new QTimer;
    m_timer->setSingleShot(true);
    connect(m_timer, &QTimer::timeout, this, &HidTouchHelper::timeout);
    m_timer->start(kHoldMs);
}

void HidTouchHelper::timeout()
{
    // Dropped before selecting, so the release that follows finds no timer.
    dropTimer();
    if (m_selector)
        m_selector->emit_select();
}

void HidTouchHelper::stop()
{
    // After a hold the timer is gone: the release changes nothing.
    if (!m_timer)
        return;
    dropTimer();
    if (m_selector)
        m_selector->emit_advance();
}

void HidTouchHelper::cleanup()
{
    dropTimer();
}
