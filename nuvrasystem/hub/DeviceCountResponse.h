// Answer to ":GD": how many devices of one kind the hub has registered.
#pragma once

#include "HubResponse.h"

#include <QByteArray>

namespace Nuvrasystem {

class DeviceCountResponse : public HubResponse {
public:
    DeviceCountResponse() = default;
    explicit DeviceCountResponse(const QByteArray& packet);

    static bool isValidPacket(const QByteArray& packet);

    quint16 count() const { return m_count; }

private:
    quint16 m_count = 0;
};

} // namespace Nuvrasystem
