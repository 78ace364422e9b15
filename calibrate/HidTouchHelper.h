// Measures one press on a HID board for the screen selector: a release
// within 2 s advances, a press held 2 s selects.
#pragma once

#include <QObject>
#include <QPointer>

class QScreenSelector;
class QTimer;

class HidTouchHelper : public QObject {
    Q_OBJECT
public:
    static constexpr int kHoldMs = 2000;

    HidTouchHelper(QScreenSelector* selector, QObject* parent);
    ~HidTouchHelper() override;

public slots:
    void start();
    void stop();
    void cleanup();
    void timeout();

private:
    void dropTimer();

    QPointer<QScreenSelector> m_selector;
    QTimer* m_timer = nullptr;
};
