// Device-list reply of one board: at least 23 bytes, code 0x90, device type 8, a 10-byte name.
#pragma once

#include "RegisteredDeviceResponse.h"

namespace Nuvrasystem {

class RegisteredBoardResponse : public RegisteredDeviceResponse {
public:
    RegisteredBoardResponse() = default;
    explicit RegisteredBoardResponse(const QByteArray& packet);

    static bool isValidPacket(const QByteArray& packet);
    // The packet that the list exchange queues in place of the hub's OK reply.
    static const QByteArray& getFakeListTerminationPacket();
    static bool isFakeListTerminationPacket(const QByteArray& packet);

};

} // namespace Nuvrasystem
