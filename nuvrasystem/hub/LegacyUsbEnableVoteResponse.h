// The USB first-generation hub enabled a handset: exactly [0x0A]['h'], all 24 bits of the id.
#pragma once

#include "HubResponse.h"

#include <QByteArray>

namespace Nuvrasystem {

class LegacyUsbEnableVoteResponse : public HubResponse {
public:
    LegacyUsbEnableVoteResponse() = default;
    explicit LegacyUsbEnableVoteResponse(const QByteArray& packet);

    static bool isValidPacket(const QByteArray& packet);
    quint32 deviceId() const { return m_deviceId; }
    static quint32 getDeviceID(const QByteArray& packet);

private:
    quint32 m_deviceId = 0;
};

} // namespace Nuvrasystem
