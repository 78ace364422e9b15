// A slate asks the serial first-generation hub to register: at least 6 bytes,
// [0x8A] and 7 in byte 2; the slate id (1 to 63) sits in a value spread 7 bits a byte.
#pragma once

#include "HubResponse.h"

#include <QByteArray>

namespace Nuvrasystem {

class LegacySerialSlateRegistrationResponse : public HubResponse {
public:
    LegacySerialSlateRegistrationResponse() = default;
    explicit LegacySerialSlateRegistrationResponse(const QByteArray& packet);

    static bool isValidPacket(const QByteArray& packet);
    int slateId() const { return m_slateId; }

private:
    int m_slateId = 0;
};

} // namespace Nuvrasystem
