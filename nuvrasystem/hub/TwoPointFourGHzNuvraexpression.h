// An expression device registered with a 2.4 GHz hub; its model byte (the
// first two characters of its serial) gives its sub type.
#pragma once

#include "Device.h"

#include <QByteArray>

namespace Nuvrasystem {

class TwoPointFourGHzNuvraexpression : public Device {
    Q_OBJECT
public:
    TwoPointFourGHzNuvraexpression(Hub* hub, quint32 uid, quint16 address, QString name,
                                   const QByteArray& extendedSerialNumber);

    QString name() const override { return m_name; }
    Type type() const override { return NuvraexpressionType; }
    SubType subType() const override { return SubType(m_subType); }
    bool isOfType(Type type) const override { return type == NuvraexpressionType; }

    static QByteArray getAddress(const QByteArray& extendedSerialNumber);

    QString m_name;
    QByteArray m_extendedSerialNumber;
    int m_subType;
};

} // namespace Nuvrasystem
