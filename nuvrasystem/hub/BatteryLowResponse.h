// A device's battery is low: [length >= 8]['P'][uid, 4 bytes][address, 2 bytes], big-endian.
#pragma once

#include "HubResponse.h"

#include <QByteArray>

namespace Nuvrasystem {

class BatteryLowResponse : public HubResponse {
public:
    BatteryLowResponse() = default;
    explicit BatteryLowResponse(const QByteArray& packet);

    static bool isValidPacket(const QByteArray& packet);

    quint32 uid() const { return m_uid; }
    quint16 address() const { return m_address; }

private:
    quint32 m_uid = 0;
    quint16 m_address = 0;
};

} // namespace Nuvrasystem
