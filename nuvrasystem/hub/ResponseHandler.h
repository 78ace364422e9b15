// The reply queue of one reply type T: it keeps only packets that are valid
// replies of T; a list type keeps its termination packet in place of an OK
// reply. Every operation gives up when its mutex cannot be had in 10 s.
#pragma once

#include "IResponseHandler.h"
#include "LockWithin.h"
#include "OKResponse.h"

#include <QByteArray>

#include <chrono>
#include <condition_variable>
#include <list>
#include <mutex>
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
        std::unique_lock<std::mutex> lock = lockWithin(m_mutex, kMutexLimitMs);
        if (lock)
            m_queue.clear();
    }

    bool getNextPacket(QByteArray* packet, int timeoutMs) override
    {
        std::unique_lock<std::mutex> lock = lockWithin(m_mutex, kMutexLimitMs);
        if (!lock)
            return false;
        if (!m_wakeUp.wait_for(lock, std::chrono::milliseconds(qMax(timeoutMs, 0)), [&] { return !m_queue.empty(); }))
            return false;
        const QByteArray first = m_queue.front();
        m_queue.pop_front();
        lock.unlock();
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
        std::unique_lock<std::mutex> lock = lockWithin(m_mutex, kMutexLimitMs);
        if (!lock)
            return;
        m_queue.push_back(kept);
        lock.unlock();
        m_wakeUp.notify_all();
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

    std::mutex m_mutex;
    std::condition_variable m_wakeUp;
    std::list<QByteArray> m_queue;   // first in, first out
};

} // namespace Nuvrasystem
