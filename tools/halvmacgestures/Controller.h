// Turns the reader's queued contact reports into classified gestures: owns the
// queue, the accumulated gesture, the classifier and the HID reader.
#pragma once

#include "CollectionGes.h"
#include "EventQueue.h"
#include "GestureGroup.h"

#include <QMutex>
#include <QObject>
#include <QSemaphore>

class UsbObject;

class Controller : public QObject, public EventQueueObserver {
    Q_OBJECT
public:
    static constexpr int kMaxContacts = 5;

    struct BoardGeometry {
        int widthMm, heightMm, maxX, maxY;
        bool operator==(const BoardGeometry& o) const
        {
            return widthMm == o.widthMm && heightMm == o.heightMm && maxX == o.maxX && maxY == o.maxY;
        }
    };
    // What a reader's board gives the classifier. A board without a usable
    // geometry (a Corvel board before its information report) gets the QBT
    // defaults of 200 by 100 LEDs in mode 0.
    static BoardGeometry boardGeometry(int boardType, int mode, int xLightNum, int yLightNum, int widthMm,
                                       int heightMm, int maxX, int maxY);

    explicit Controller(QObject* parent = nullptr);
    ~Controller() override;

    void notify(EventQueue& queue) override;
    bool hasDataPending() const { return m_dataPending; }
    bool initialize() const { return m_usb != nullptr; }
    gesture_info processGesture();
    void appendGesture(GestureGroup* group);
    void setBoardParameters();
    void waitForUSBDeviceDeleted();
    void useGestureEventQueue(EventQueue& other);

    EventQueue& queue() { return m_queue; }
    GestureGroup& gesture() { return m_gesture; }
    UsbObject* reader() const { return m_usb; }

signals:
    void onUSBDeviceDeleted();

public slots:
    void onUSBDeviceStopped();

private:
    bool m_dataPending = false;
    EventQueue m_queue;
    GestureGroup m_gesture;
    QMutex m_mutex;   // guards writes of m_dataPending
    QSemaphore m_semaphore;
    bool m_boardParamsSet = false;
    BoardGeometry m_lastGeometry{0, 0, 0, 0};
    UsbObject* m_usb = nullptr;
    CollectionGes m_classifier;
};
