// Device-list reply of one expression or pen expression device: at least 23 bytes, code 0x80, device type 9 or 13, a 14-byte name.
#pragma once

#include "RegisteredDeviceResponse.h"

namespace Nuvrasystem {

class RegisteredExpressionResponse : public RegisteredDeviceResponse {
public:
    RegisteredExpressionResponse() = default;
    explicit RegisteredExpressionResponse(const QByteArray& packet);

    static bool isValidPacket(const QByteArray& packet);
    // The packet that the list exchange queues in place of the hub's OK reply.
    static const QByteArray& getFakeListTerminationPacket();
    static bool isFakeListTerminationPacket(const QByteArray& packet);

    int subType() const { return m_subType; }

private:
    int m_subType = 0;
};

} // namespace Nuvrasystem
