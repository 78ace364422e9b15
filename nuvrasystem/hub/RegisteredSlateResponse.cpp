/*
 * Reads a slate's device-list reply, with its state byte where there is one, and supplies the
 * packet that ends a slate list.
 */
#include "RegisteredSlateResponse.h"

#include "ReplyBytes.h"

namespace Nuvrasystem {

using namespace ReplyBytes;

RegisteredSlateResponse::RegisteredSlateResponse(const QByteArray& packet)
    : RegisteredDeviceResponse(packet, 10, isValidPacket(packet))
{
    // Byte 19 counts as a state just when size and length byte both say 20; in the other accepted
    // mixes the state stays 0.
    if (m_valid && packet.size() == 20 && at(packet, 0) == 20)
        m_state = at(packet, 19);
}

// Size and length byte are tested apart: any mix of 19 and 20 passes.
bool RegisteredSlateResponse::isValidPacket(const QByteArray& packet)
{
    return (packet.size() == 19 || packet.size() == 20) && (at(packet, 0) == 19 || at(packet, 0) == 20) &&
           at(packet, 1) == 0x67 && at(packet, 8) == 7;
}

const QByteArray& RegisteredSlateResponse::getFakeListTerminationPacket()
{
    // 9 + 11 = 20 bytes with type 7, which isValidPacket accepts as a slate with uid 0, so test
    // for the end of the list first.
    static const QByteArray packet = QByteArray("\x14\x67\0\0\0\0\0\0\x07", 9) + QByteArray(11, '\0');
    return packet;
}

bool RegisteredSlateResponse::isFakeListTerminationPacket(const QByteArray& packet)
{
    return packet == getFakeListTerminationPacket();
}

} // namespace Nuvrasystem
