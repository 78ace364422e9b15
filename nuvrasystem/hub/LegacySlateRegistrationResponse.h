// A slate asks the USB first-generation hub to register: at least 9 bytes, [9][7].
#pragma once

#include "HubResponse.h"

#include <QByteArray>

namespace Nuvrasystem {

class LegacySlateRegistrationResponse : public HubResponse {
public:
    LegacySlateRegistrationResponse() = default;
    explicit LegacySlateRegistrationResponse(const QByteArray& packet);

    static bool isValidPacket(const QByteArray& packet);
    int slateId() const { return m_slateId; }
    int secondValue() const { return m_secondValue; }

private:
    int m_slateId = 0;
    int m_secondValue = 0;
};

} // namespace Nuvrasystem
