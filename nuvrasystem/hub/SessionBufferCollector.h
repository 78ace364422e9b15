// Reassembles the multi-packet answers of numeric and text sessions, one
// buffer per device address. Fragment 0 carries [0][info][total length][5
// text bytes], later fragments [index][7 text bytes]. An answer ends when
// the bytes of its distinct fragments reach the total length, or 5,000 ms
// after its last fragment with what has arrived. Packets come in on the
// packet thread; the timers run on the collector's own thread.
#pragma once

#include "HubResponse.h"

#include <QByteArray>
#include <QMap>
#include <QObject>
#include <QString>

#include <mutex>

namespace Nuvrasystem {

class TwoPointFourGHzHub;

class SessionBufferCollector : public QObject, public HubResponse {
    Q_OBJECT
public:
    typedef void (TwoPointFourGHzHub::*CompletionOperation)(quint16 address, uchar info, QString answer,
                                                             bool complete);
    enum TimerMode { TimerMode_Start = 4000, TimerMode_Stop = 4001 };
    static constexpr int kDefaultTimeoutMs = 5000;

    struct BufferInfo {
        quint16 deviceAddress = 0;
        quint8 info = 0;
        int expectedLength = 0;
        int receivedLength = 0;
        QMap<int, QByteArray> fragments;
        int timerId = 0;
    };

    SessionBufferCollector(TwoPointFourGHzHub* hub, CompletionOperation completion);
    ~SessionBufferCollector() override;

    void processPacket(const QByteArray& packet);
    static bool isValidPacket(const QByteArray& packet);
    QString getCompleteBuffer(quint16 address);

    // For tests: the time-out of every collector made afterwards; 0 restores 5,000 ms.
    static void setTimeoutMs(int ms);

signals:
    void Timer(int timerMode, quint16 nDeviceAddress);

public slots:
    void handleTimer(int timerMode, quint16 nDeviceAddress);

protected:
    void timerEvent(QTimerEvent* event) override;

private:
    QString completeBufferLocked(const BufferInfo* buffer) const;

    CompletionOperation m_completion;
    TwoPointFourGHzHub* m_hub;
    quint16 m_address = 0;
    int m_fragmentIndex = 0;
    QByteArray m_text;
    QMap<quint16, BufferInfo*> m_buffersByAddress;
    QMap<int, BufferInfo*> m_buffersByTimer;
    std::mutex m_mutex;
    int m_timeoutMs;
};

} // namespace Nuvrasystem
