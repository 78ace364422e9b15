// The gesture translator's link to its touch board: finds the first board of
// the supported makes (usage 0xA3), polls its input reports every 2 ms, keeps
// the board geometry and queues every contact report as a GestureGroup.
#pragma once

#include "GestureBoardReport.h"

#include <QElapsedTimer>
#include <QObject>

struct hid_device_;
typedef struct hid_device_ hid_device;

class EventQueue;
class QSemaphore;
class QTimer;

class UsbObject : public QObject {
    Q_OBJECT
public:
    static constexpr int kTickMs = 2;
    static constexpr int kQuietTicks = 200;   // after opening, before the first read
    static constexpr int kReadWaitMs = 15;
    static constexpr int kModeReplyMs = 20;

    UsbObject(EventQueue* queue, QSemaphore* semaphore, QObject* parent);
    explicit UsbObject(QObject* parent);
    ~UsbObject() override;

    hid_device* hid_open_by_usage();
    int WriteCmd(char command);
    int ReadData(unsigned char* report);
    void insertTouches(unsigned char* report, int ms);
    void setQBTDeviceInfo(unsigned char* block);
    void setCorvelDeviceInfo(unsigned char* block);
    void closeDev();
    void waitForUSBDeviceStopped();

    int boardType() const { return m_boardType; }
    int mode() const { return m_mode; }
    QTimer* timer() const { return m_timer; }

    // Geometry, read by the controller.
    int x_light_num = 200;
    int y_light_num = 100;
    uint16_t width_mm = 0, height_mm = 0, maxXcord = 0, maxYcord = 0;
    unsigned char deviceInfo[gestureboard::kQbtBlockLength] = {};
    unsigned char ledPerBrdX[gestureboard::kQbtMaxSegments] = {};
    unsigned char ledPerBrdY[gestureboard::kQbtMaxSegments] = {};

signals:
    void onUSBDeviceStopped();

private slots:
    void timeFunc();

private:
    void release();   // the release report twice, close, forget

    QList<int> m_vendorIds;
    hid_device* m_handle = nullptr;
    int m_boardType = gestureboard::NoBoard;
    int m_productId = 0, m_releaseNumber = 0;   // kept, read by nothing
    int m_mode = 0;
    bool m_running = true;
    QElapsedTimer m_gestureClock;
    QTimer* m_timer = nullptr;
    EventQueue* m_queue = nullptr;
    QSemaphore* m_semaphore = nullptr;
    int m_start = 0;            // ticks of quiet left
    bool m_isStartGes = false;  // a contact sequence runs
};
