// Device-list reply of one slate: 19 or 20 bytes, code 'g', device type 7, a 10-byte name and, in the 20-byte form, a state byte.
#pragma once

#include "RegisteredDeviceResponse.h"

namespace Nuvrasystem {

class RegisteredSlateResponse : public RegisteredDeviceResponse {
public:
    RegisteredSlateResponse() = default;
    explicit RegisteredSlateResponse(const QByteArray& packet);

    static bool isValidPacket(const QByteArray& packet);
    // The packet that the list exchange queues in place of the hub's OK reply.
    static const QByteArray& getFakeListTerminationPacket();
    static bool isFakeListTerminationPacket(const QByteArray& packet);

    int state() const { return m_state; }

private:
    int m_state = 0;
};

} // namespace Nuvrasystem
