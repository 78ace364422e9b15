// Replays a touch recording into a device as timed 52-byte touch packets.
#pragma once

#include "AbstractHardwareWrapper.h"

#include <QByteArray>
#include <QThread>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

class MonitorWidget;

class QTouchPlaybackThread : public QThread {
    Q_OBJECT
public:
    using WrapperSource = std::function<std::shared_ptr<AbstractHardwareWrapper>()>;

    static constexpr int kRecordSize = 100;
    static constexpr int kSlots = 12;
    static constexpr int kPacketSize = 52;
    static constexpr unsigned long kStartDelayMs = 3000;

    // Reaches the device through the window's current device access object.
    QTouchPlaybackThread(MonitorWidget* window, const QByteArray& recording, int instance);
    QTouchPlaybackThread(WrapperSource source, const QByteArray& recording, int instance,
                         unsigned long startDelayMs = kStartDelayMs);
    // Deleted once it has finished (or was never started).
    ~QTouchPlaybackThread() override;

    // Ends the playback at its next wait; safe from any thread.
    void requestStop();

    // The touch packet of the record at offset; bytes past the recording are 0.
    static QByteArray recordPacket(const QByteArray& recording, int offset, quint8 counter);
    static QByteArray endPacket();
    static quint32 recordTime(const QByteArray& recording, int offset);
    // How long to wait before a record of this time; a time at or below the
    // last waited time waits nothing (never an unsigned wrap).
    static quint32 waitBefore(quint32 time, quint32& lastWaited);

protected:
    void run() override;

private:
    // False when stopped during the wait.
    bool sleepUnlessStopped(unsigned long ms);
    void inject(const QByteArray& packet);

    WrapperSource source_;
    QByteArray recording_;
    int instance_;
    unsigned long startDelayMs_;
    std::mutex stopLock_;
    std::condition_variable stopped_;
    bool stop_ = false;   // guarded by stopLock_
};
