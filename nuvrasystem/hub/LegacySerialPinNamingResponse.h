// A handset's PIN name on the serial first-generation hub: exactly 10 bytes, code 'g';
// three 3-bit letters spread over bytes 5 and 6.
#pragma once

#include "HubResponse.h"

#include <QByteArray>
#include <QString>

namespace Nuvrasystem {

class LegacySerialPinNamingResponse : public HubResponse {
public:
    LegacySerialPinNamingResponse() = default;
    explicit LegacySerialPinNamingResponse(const QByteArray& packet);

    static bool isValidPacket(const QByteArray& packet);
    quint32 deviceId() const { return m_deviceId; }
    QString pinText() const { return m_pinText; }
    quint32 getDeviceID(const QByteArray& packet) const;
    QString getPin(const QByteArray& packet) const;
    // 1 to 6 are A to F, 7 a space; 0 is no letter.
    QChar translateToPinCharacter(quint8 value) const;

private:
    quint32 m_deviceId = 0;
    QString m_pinText;
};

} // namespace Nuvrasystem
