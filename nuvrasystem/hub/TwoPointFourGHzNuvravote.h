// A voting handset registered with a 2.4 GHz hub.
#pragma once

#include "Device.h"

#include <QByteArray>

namespace Nuvrasystem {

class TwoPointFourGHzNuvravote : public Device {
    Q_OBJECT
public:
    TwoPointFourGHzNuvravote(Hub* hub, quint32 uid, quint16 address, const QString& name,
                             const QByteArray& extendedSerialNumber)
        : Device(hub, uid, address), m_name(name), m_extendedSerialNumber(extendedSerialNumber)
    {
    }

    QString name() const override { return m_name; }
    Type type() const override { return TwoPointFourGHzNuvravoteType; }
    bool isOfType(Type type) const override { return type == TwoPointFourGHzNuvravoteType; }

    QByteArray extendedSerialNumber() const { return m_extendedSerialNumber; }
    // The radio address in the last four characters of the serial, as [high, low].
    static QByteArray getAddress(const QByteArray& extendedSerialNumber);

    QString m_name;
    QByteArray m_extendedSerialNumber;
};

} // namespace Nuvrasystem
