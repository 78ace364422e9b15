// What the four device-list replies share: [length][code][uid, 4 bytes]
// [address, 2 bytes][device type][name...]. The extended serial number and
// the name are read from whatever bytes stand at their places; the numbers
// only from a packet that passed the reply's own test.
#pragma once

#include "HubResponse.h"

#include <QByteArray>
#include <QString>

namespace Nuvrasystem {

class RegisteredDeviceResponse : public HubResponse {
public:
    QByteArray extendedSerialNumber() const { return m_extendedSerialNumber; }
    quint32 uid() const { return m_uid; }
    quint16 address() const { return m_address; }
    int productID() const { return m_productId; }
    QString name() const { return m_name; }

protected:
    RegisteredDeviceResponse() = default;
    RegisteredDeviceResponse(const QByteArray& packet, int nameLength, bool valid);

    QByteArray m_extendedSerialNumber;
    quint32 m_uid = 0;
    quint16 m_address = 0;
    int m_productId = 0;
    QString m_name;
};

} // namespace Nuvrasystem
