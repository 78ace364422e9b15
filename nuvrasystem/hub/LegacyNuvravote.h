// A voting handset registered with a first-generation hub; it is addressed by its uid.
#pragma once

#include "Device.h"

#include <QByteArray>

namespace Nuvrasystem {

class LegacyNuvravote : public Device {
    Q_OBJECT
public:
    LegacyNuvravote(Hub* hub, quint32 uid, bool connected, quint16 address, const QByteArray& extendedSerialNumber);

    Type type() const override { return LegacyNuvravoteType; }
    bool isOfType(Type type) const override { return type == LegacyNuvravoteType; }
    QByteArray extendedSerialNumber() const { return m_extendedSerialNumber; }
    // The last four characters of the text, as two hexadecimal bytes.
    static QByteArray getAddress(const QByteArray& text);

private:
    QByteArray m_extendedSerialNumber;
};

} // namespace Nuvrasystem
