// The serial first-generation hub enabled a handset: exactly 11 bytes, code 'h'.
#pragma once

#include "HubResponse.h"

#include <QByteArray>

namespace Nuvrasystem {

class LegacySerialEnableVoteResponse : public HubResponse {
public:
    LegacySerialEnableVoteResponse() = default;
    explicit LegacySerialEnableVoteResponse(const QByteArray& packet);

    static bool isValidPacket(const QByteArray& packet);
    quint32 deviceId() const { return m_deviceId; }
    static quint32 getDeviceID(const QByteArray& packet);

private:
    quint32 m_deviceId = 0;
};

} // namespace Nuvrasystem
