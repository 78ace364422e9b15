// A hub session: the command that starts it, the one that stops it, and the
// decoding of the packets that belong to it.
#pragma once

#include <QByteArray>
#include <QObject>
#include <QVariant>

namespace Nuvrasystem {

class NuvraSession : public QObject {
    Q_OBJECT
public:
    static const char* const cmdStopSession;

    virtual QByteArray startSessionRequest() = 0;
    virtual QByteArray stopSessionRequest();
    virtual bool processResponse(const QByteArray& packet) = 0;
    virtual bool isValidPacket(const QByteArray& packet) = 0;

    QVariant vote() const { return m_vote; }
    quint32 deviceAddress() const { return m_deviceAddress; }
    QVariant battery() const { return m_battery; }

protected:
    QVariant m_vote;
    quint32 m_deviceAddress = 0;
    QVariant m_battery;
};

} // namespace Nuvrasystem
