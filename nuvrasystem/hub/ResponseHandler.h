// The reply queue of one reply type T: it keeps only packets that are valid
// replies of T; a list type keeps its termination packet in place of an OK
// reply. Every operation gives up when its mutex cannot be had in 10 s.
#pragma once

#include "IResponseHandler.h"
#include "OKResponse.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QMutex>
#include <QWaitCondition>

#include <list>
#include <type_traits>

namespace Nuvrasystem {

namespace detail {
template <typename T, typename = void>
struct IsListReply : std::false_type {};
template <typename T>
struct IsListReply<T, std::void_t<decltype(T::getFakeListTerminationPacket())>> : std::true_type {};
} // namespace detail

template <typename T>
class ResponseHandler : public IResponseHandler {
public:
    static constexpr int kMutexLimitMs = 10000;

    void reset() override
    {
        if (!m_mutex.tryLock(kMutexLimitMs))
            return;
        m_queue.clear();
        m_mutex.unlock();
    }

    bool getNextPacket(QByteArray* packet, int timeoutMs) override
    {
        if (!m_mutex.tryLock(kMutexLimitMs))
            return false;
        QDeadlineTimer deadline(qMax(timeoutMs, 0));
        while (m_queue.empty()) {
            if (!m_wakeUp.wait(&m_mutex, deadline) && m_queue.empty()) {
                m_mutex.unlock();
                return false;
            }
        }
        const QByteArray first = m_queue.front();
        m_queue.pop_front();
        m_mutex.unlock();
        if (packet)
            *packet = first;
        return true;
    }

    void storePacket(const QByteArray& packet) override
    {
        QByteArray kept;
        if (T::isValidPacket(packet))
            kept = packet;
        else if (isListTermination(packet))
            kept = terminationPacket();
        else
            return;
        if (!m_mutex.tryLock(kMutexLimitMs))
            return;
        m_queue.push_back(kept);
        m_mutex.unlock();
        m_wakeUp.wakeAll();
    }

private:
    static bool isListTermination(const QByteArray& packet)
    {
        if constexpr (detail::IsListReply<T>::value)
            return OKResponse::isValidPacket(packet);
        else
            return false;
    }
    static QByteArray terminationPacket()
    {
        if constexpr (detail::IsListReply<T>::value)
            return T::getFakeListTerminationPacket();
        else
            return QByteArray();
    }

    QMutex m_mutex;
    QWaitCondition m_wakeUp;
    std::list<QByteArray> m_queue;   // first in, first out
};

} // namespace Nuvrasystem
