// A handset registered with the serial first-generation hub: exactly 10 bytes, code 'g'.
#pragma once

#include "HubResponse.h"

#include <QByteArray>

namespace Nuvrasystem {

class LegacySerialVoteRegistrationResponse : public HubResponse {
public:
    LegacySerialVoteRegistrationResponse() = default;
    explicit LegacySerialVoteRegistrationResponse(const QByteArray& packet);

    static bool isValidPacket(const QByteArray& packet);
    quint32 deviceId() const { return m_deviceId; }
    bool batteryLow() const { return m_batteryLow; }
    int deviceVersion() const { return m_deviceVersion; }
    quint32 getDeviceID(const QByteArray& packet) const;

private:
    quint32 m_deviceId = 0;
    bool m_batteryLow = false;
    int m_deviceVersion = 0;
};

} // namespace Nuvrasystem
