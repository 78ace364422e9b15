/*
 * Reads a voting handset's device-list reply through the shared base and supplies the packet that
 * ends a handset list.
 */
#include "RegisteredVoteResponse.h"

#include "ReplyBytes.h"

namespace Nuvrasystem {

using namespace ReplyBytes;

RegisteredVoteResponse::RegisteredVoteResponse(const QByteArray& packet)
    : RegisteredDeviceResponse(packet, 4, isValidPacket(packet))
{
}

bool RegisteredVoteResponse::isValidPacket(const QByteArray& packet)
{
    // Size and length byte must both be exactly 13, which leaves bytes 9 to 12 for the name.
    return packet.size() == 13 && at(packet, 0) == 13 && at(packet, 1) == 0x67 &&
           (at(packet, 8) == 6 || at(packet, 8) == 10);
}

// Device type 9: no handset reply looks like it.
const QByteArray& RegisteredVoteResponse::getFakeListTerminationPacket()
{
    // The explicit size 13 is needed: without it the text would end at the first zero byte, after
    // two bytes.
    static const QByteArray packet("\x0d\x67\0\0\0\0\0\0\x09\0\0\0\0", 13);
    return packet;
}

bool RegisteredVoteResponse::isFakeListTerminationPacket(const QByteArray& packet)
{
    return packet == getFakeListTerminationPacket();
}

} // namespace Nuvrasystem
