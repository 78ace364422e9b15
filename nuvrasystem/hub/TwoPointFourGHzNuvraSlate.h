// A slate registered with a 2.4 GHz hub.
#pragma once

#include "Device.h"

#include <QByteArray>

namespace Nuvrasystem {

// Keeps the name and serial given at construction and leaves uid and address to Device. The
// capability queries return constants, so they give the same answers for every slate.
class TwoPointFourGHzNuvraSlate : public Device {
public:
    TwoPointFourGHzNuvraSlate(Hub* hub, quint32 uid, quint16 address, const QString& name,
                              const QByteArray& extendedSerialNumber)
        : Device(hub, uid, address), m_name(name), m_extendedSerialNumber(extendedSerialNumber)
    {
    }

    QString name() const override { return m_name; }
    Type type() const override { return TwoPointFourGHzSlateType; }
    bool isOfType(Type type) const override { return type == TwoPointFourGHzSlateType; }

    // Returned as it was passed in; the constructor does not parse it.
    QByteArray extendedSerialNumber() const { return m_extendedSerialNumber; }
    static QByteArray getAddress(const QByteArray& extendedSerialNumber);

    bool hasName() const { return true; }
    int maxNameLength() const { return 10; }
    // A slate reports no battery level, and the maximum of 0 goes with that.
    bool hasBatteryLevel() const { return false; }
    int maxBatteryLevel() const { return 0; }
    bool canDoSingleChoiceSession() const { return false; }

    QString m_name;
    QByteArray m_extendedSerialNumber;
};

} // namespace Nuvrasystem
