/*
 * Reads a board's device-list reply through the shared base and supplies the packet that marks the
 * end of a board list.
 */
#include "RegisteredBoardResponse.h"

#include "ReplyBytes.h"

namespace Nuvrasystem {

using namespace ReplyBytes;

RegisteredBoardResponse::RegisteredBoardResponse(const QByteArray& packet)
    : RegisteredDeviceResponse(packet, 10, isValidPacket(packet))
{
}

bool RegisteredBoardResponse::isValidPacket(const QByteArray& packet)
{
    // The length byte is read signed, so 0x17 to 0x7F pass and 0x80 and above fail.
    return packet.size() >= 23 && signedAt(packet, 0) >= 23 && at(packet, 1) == 0x90 && at(packet, 8) == 8;
}

const QByteArray& RegisteredBoardResponse::getFakeListTerminationPacket()
{
    // Nine bytes plus 14 zeros make 23, so this packet also passes isValidPacket; a reader has to
    // test for the end of the list first.
    static const QByteArray packet = QByteArray("\x17\x90\0\0\0\0\0\0\x08", 9) + QByteArray(14, '\0');
    return packet;
}

bool RegisteredBoardResponse::isFakeListTerminationPacket(const QByteArray& packet)
{
    return packet == getFakeListTerminationPacket();
}

} // namespace Nuvrasystem
