// A handset's PIN name on the USB first-generation hub: exactly [9]['g'], three
// 3-bit letters in bytes 4 and 5.
#pragma once

#include "HubResponse.h"

#include <QByteArray>
#include <QString>

namespace Nuvrasystem {

class LegacyPinNamingResponse : public HubResponse {
public:
    LegacyPinNamingResponse() = default;
    explicit LegacyPinNamingResponse(const QByteArray& packet);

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
