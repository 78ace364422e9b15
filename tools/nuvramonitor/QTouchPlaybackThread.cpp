/*
 * Turns a recording of 100-byte records into touch packets and injects them from a thread of its
 * own. After a start delay, run() builds a packet per record, waits until the record is due and
 * passes it to the device access object current at that moment. An end packet closes a playback
 * that was not stopped. Waits go through a condition variable, so requestStop() cuts them short.
 */
#include "QTouchPlaybackThread.h"

#include "MonitorWidget.h"
#include "TsanThreadEnd.h"

#include <atomic>
#include <chrono>

namespace {

constexpr char kTouchType = 0x45;
constexpr int kCounterByte = 51;

quint8 byteAt(const QByteArray& b, int at)
{
    return at < b.size() ? quint8(b.at(at)) : 0;
}

} // namespace

QTouchPlaybackThread::QTouchPlaybackThread(MonitorWidget* window, const QByteArray& recording, int instance)
    : QTouchPlaybackThread([window] { return window->GetWrapper(); }, recording, instance)
{
}

QTouchPlaybackThread::QTouchPlaybackThread(WrapperSource source, const QByteArray& recording, int instance,
                                           unsigned long startDelayMs)
    : source_(std::move(source))
    , recording_(recording)
    , instance_(instance)
    , startDelayMs_(startDelayMs)
{
    // The thread object deletes itself after finishing, so an owner must not delete it as well or
    // keep an unguarded pointer to it.
    connect(this, &QThread::finished, this, &QObject::deleteLater);
    nuvra::handOffAtFinish(this);
}

QTouchPlaybackThread::~QTouchPlaybackThread()
{
    // Finished: what run() wrote is this thread's now.
    nuvra::handOffAcquire(this);
}

void QTouchPlaybackThread::requestStop()
{
    // The flag is set under the lock so that a thread between testing stop_ and going to sleep
    // cannot miss the wake-up.
    std::lock_guard<std::mutex> lock(stopLock_);
    stop_ = true;
    stopped_.notify_all();
}

bool QTouchPlaybackThread::sleepUnlessStopped(unsigned long ms)
{
    std::unique_lock<std::mutex> lock(stopLock_);
    // The predicate ignores spurious wake-ups and returns at once if the stop came before the
    // wait. With ms = 0 the flag is still checked below.
    if (ms > 0)
        stopped_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return stop_; });
    return !stop_;
}

quint32 QTouchPlaybackThread::recordTime(const QByteArray& recording, int offset)
{
    return quint32(byteAt(recording, offset)) | quint32(byteAt(recording, offset + 1)) << 8 |
           quint32(byteAt(recording, offset + 2)) << 16 | quint32(byteAt(recording, offset + 3)) << 24;
}

QByteArray QTouchPlaybackThread::recordPacket(const QByteArray& recording, int offset, quint8 counter)
{
    QByteArray packet(kPacketSize, '\0');
    packet[0] = char(kPacketSize);
    packet[1] = kTouchType;
    packet[2] = char(kSlots);
    for (int k = 0; k < kSlots; ++k) {
        // A record is a 4-byte time and twelve slots of 8 bytes, 100 in all. Bytes 0, 1, 4 and 5
        // of each slot fill four packet bytes, so slots end at byte 50 and the counter takes byte
        // 51.
        const int slot = offset + 4 + 8 * k;
        packet[3 + 4 * k] = char(byteAt(recording, slot));
        packet[4 + 4 * k] = char(byteAt(recording, slot + 1));
        packet[5 + 4 * k] = char(byteAt(recording, slot + 4));
        packet[6 + 4 * k] = char(byteAt(recording, slot + 5));
    }
    packet[kCounterByte] = char(counter);
    return packet;
}

QByteArray QTouchPlaybackThread::endPacket()
{
    QByteArray packet(kPacketSize, char(0xFF));
    packet[0] = char(kPacketSize);
    packet[1] = kTouchType;
    packet[2] = char(kSlots);
    return packet;
}

quint32 QTouchPlaybackThread::waitBefore(quint32 time, quint32& lastWaited)
{
    // Short gaps are skipped without moving lastWaited, so they add up instead of being lost:
    // times 4 and 8 after 0 wait 0 and then 8 ms.
    if (time == 0 || time <= lastWaited || time - lastWaited <= 5)
        return 0;
    const quint32 wait = time - lastWaited;
    lastWaited = time;
    return wait;
}

void QTouchPlaybackThread::inject(const QByteArray& packet)
{
    // The window may replace its device access object meanwhile: this
    // reference keeps the one in use alive until the packet is passed.
    std::shared_ptr<AbstractHardwareWrapper> wrapper = source_();
    if (wrapper)
        wrapper->Inject(instance_, quint8(packet.size()), reinterpret_cast<const unsigned char*>(packet.constData()));
}

void QTouchPlaybackThread::run()
{
    // One count for every playback of the program.
    static std::atomic<unsigned int> counter{0};

    if (!sleepUnlessStopped(startDelayMs_))
        return;
    quint32 lastWaited = 0;
    // A last record cut short is still played, its absent bytes read as 0.
    for (int offset = 0; offset < recording_.size(); offset += kRecordSize) {
        const quint32 time = recordTime(recording_, offset);
        const quint8 number = quint8(++counter);
        const QByteArray packet = recordPacket(recording_, offset, number);
        if (!sleepUnlessStopped(waitBefore(time, lastWaited)))
            return;
        inject(packet);
    }
    inject(endPacket());
}
