// Device-list reply of one voting handset: exactly 13 bytes, code 'g', device type 6 or 10, a 4-byte name.
#pragma once

#include "RegisteredDeviceResponse.h"

namespace Nuvrasystem {

class RegisteredVoteResponse : public RegisteredDeviceResponse {
public:
    RegisteredVoteResponse() = default;
    explicit RegisteredVoteResponse(const QByteArray& packet);

    static bool isValidPacket(const QByteArray& packet);
    // The packet that the list exchange queues in place of the hub's OK reply.
    static const QByteArray& getFakeListTerminationPacket();
    static bool isFakeListTerminationPacket(const QByteArray& packet);

};

} // namespace Nuvrasystem
