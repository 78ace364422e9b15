// A handset registered with the USB first-generation hub: at least 9 bytes, [9]['g'].
#pragma once

#include "HubResponse.h"

#include <QByteArray>

namespace Nuvrasystem {

class LegacyVoteRegistrationResponse : public HubResponse {
public:
    LegacyVoteRegistrationResponse() = default;
    explicit LegacyVoteRegistrationResponse(const QByteArray& packet);

    static bool isValidPacket(const QByteArray& packet);
    quint32 deviceId() const { return m_deviceId; }
    bool batteryLow() const { return m_batteryLow; }
    int deviceVersion() const { return m_deviceVersion; }

private:
    quint32 m_deviceId = 0;
    bool m_batteryLow = false;
    int m_deviceVersion = 0;
};

} // namespace Nuvrasystem
