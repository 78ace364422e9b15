// A handset's test press on the USB first-generation hub: exactly [9]['e'].
#pragma once

#include "HubResponse.h"

#include <QByteArray>

namespace Nuvrasystem {

class LegacyVoteTestResponse : public HubResponse {
public:
    LegacyVoteTestResponse() = default;
    explicit LegacyVoteTestResponse(const QByteArray& packet);

    static bool isValidPacket(const QByteArray& packet);
    quint32 deviceId() const { return m_deviceId; }
    static quint32 getDeviceID(const QByteArray& packet);

private:
    quint32 m_deviceId = 0;
};

} // namespace Nuvrasystem
