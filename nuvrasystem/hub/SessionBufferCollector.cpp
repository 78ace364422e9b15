/*
 * Joins the fragments of long device answers and hands each finished text to a completion method
 * of the hub. processPacket files a fragment under its device address and either completes the
 * answer or restarts that device's timer through the Timer signal. handleTimer starts and stops
 * the timers, and timerEvent delivers what has arrived when one runs out. m_mutex guards both
 * buffer maps and is released before the signal or the hub is called.
 */
#include "SessionBufferCollector.h"

#include "ReplyBytes.h"
#include "SessionByteResponse.h"
#include "TwoPointFourGHzHub.h"

#include <QTimerEvent>

#include <atomic>

namespace Nuvrasystem {

using namespace ReplyBytes;

namespace {
std::atomic<int> timeoutMs{SessionBufferCollector::kDefaultTimeoutMs};
} // namespace

void SessionBufferCollector::setTimeoutMs(int ms)
{
    // Zero and negative values both restore the default.
    timeoutMs = ms > 0 ? ms : kDefaultTimeoutMs;
}

SessionBufferCollector::SessionBufferCollector(TwoPointFourGHzHub* hub, CompletionOperation completion)
    : m_completion(completion)
    , m_hub(hub)
    , m_timeoutMs(timeoutMs)
{
    // A signal emitted on the packet thread is queued to the collector's thread, the one place
    // where Qt lets its timers be started and killed.
    connect(this, &SessionBufferCollector::Timer, this, &SessionBufferCollector::handleTimer, Qt::AutoConnection);
}

// A pending answer is dropped without a call to the hub.
SessionBufferCollector::~SessionBufferCollector()
{
    // killTimer makes this a job for the collector's own thread.
    std::lock_guard<std::mutex> lock(m_mutex);
    for (BufferInfo* buffer : qAsConst(m_buffersByAddress)) {
        if (buffer->timerId != 0)
            killTimer(buffer->timerId);
        delete buffer;
    }
    m_buffersByAddress.clear();
    m_buffersByTimer.clear();
}

bool SessionBufferCollector::isValidPacket(const QByteArray& packet)
{
    return SessionByteResponse::isValidPacket(packet);
}

void SessionBufferCollector::processPacket(const QByteArray& packet)
{
    if (!isValidPacket(packet)) {
        m_valid = false;
        return;
    }
    const quint16 address = be16(packet, 2);
    const int index = at(packet, 4);
    const bool first = index == 0;
    // Fragment 0 has its text in bytes 7 to 11, after info and length; later ones use bytes 5 to
    // 11.
    const QByteArray text = first ? packet.mid(7, 5) : packet.mid(5, 7);

    std::unique_lock<std::mutex> lock(m_mutex);
    m_address = address;
    m_fragmentIndex = index;
    m_text = text;
    BufferInfo* buffer = m_buffersByAddress.value(address, nullptr);
    if (!buffer) {
        buffer = new BufferInfo;
        buffer->deviceAddress = address;
        buffer->info = first ? at(packet, 5) : 0;
        m_buffersByAddress.insert(address, buffer);
    }
    if (first)
        buffer->expectedLength = at(packet, 6);
    // A repeated fragment replaces its bytes but is counted once, so a
    // retransmission cannot complete an answer early.
    if (!buffer->fragments.contains(index))
        buffer->receivedLength += first ? 5 : 7;
    buffer->fragments.insert(index, text);
    const bool timerRan = buffer->timerId != 0;

    // With a total length of 13, fragments 0 and 1 give 5 + 7 = 12 and wait; fragment 2 makes 19
    // and completes. The length is unknown until fragment 0 arrives, and a length of 0 leaves the
    // ending to the timer.
    if (buffer->expectedLength < 1 || buffer->receivedLength < buffer->expectedLength) {
        // handleTimer locks the same non-recursive mutex, so emitting on the collector's own
        // thread with the lock held would deadlock.
        lock.unlock();
        if (timerRan)
            emit Timer(TimerMode_Stop, address);
        emit Timer(TimerMode_Start, address);
    } else {
        const QString answer = completeBufferLocked(buffer);
        const quint8 info = buffer->info;
        m_buffersByAddress.remove(address);
        if (buffer->timerId != 0)
            m_buffersByTimer.remove(buffer->timerId);   // the timer finds no buffer and only stops
        delete buffer;
        lock.unlock();
        if (m_hub && m_completion)
            (m_hub->*m_completion)(address, info, answer, true);
    }
    m_valid = true;
}

QString SessionBufferCollector::getCompleteBuffer(quint16 address)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return completeBufferLocked(m_buffersByAddress.value(address, nullptr));
}

// The fragments in index order as UTF-8 up to the first zero byte.
QString SessionBufferCollector::completeBufferLocked(const BufferInfo* buffer) const
{
    if (!buffer)
        return QString();
    // Joined before decoding, since a UTF-8 character may be split between two fragments.
    QByteArray bytes;
    for (const QByteArray& fragment : buffer->fragments)
        bytes.append(fragment);
    const int end = bytes.indexOf('\0');
    if (end >= 0)
        bytes.truncate(end);
    return QString::fromUtf8(bytes);
}

void SessionBufferCollector::handleTimer(int timerMode, quint16 nDeviceAddress)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    BufferInfo* buffer = m_buffersByAddress.value(nDeviceAddress, nullptr);
    // A queued start can arrive after its answer was completed; it then finds no buffer and starts
    // nothing.
    if (!buffer || (timerMode != TimerMode_Start && timerMode != TimerMode_Stop))
        return;
    if (buffer->timerId != 0) {
        killTimer(buffer->timerId);
        m_buffersByTimer.remove(buffer->timerId);
        buffer->timerId = 0;
    }
    if (timerMode == TimerMode_Start) {
        buffer->timerId = startTimer(m_timeoutMs);
        m_buffersByTimer.insert(buffer->timerId, buffer);
    }
}

void SessionBufferCollector::timerEvent(QTimerEvent* event)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // Qt timers repeat, so this one is killed even when its buffer is already gone.
    killTimer(event->timerId());
    BufferInfo* buffer = m_buffersByTimer.take(event->timerId());
    if (!buffer)
        return;
    const quint16 address = buffer->deviceAddress;
    const quint8 info = buffer->info;
    const QString answer = completeBufferLocked(buffer);
    m_buffersByAddress.remove(address);
    delete buffer;
    lock.unlock();
    if (m_hub && m_completion)
        (m_hub->*m_completion)(address, info, answer, false);
}

} // namespace Nuvrasystem
