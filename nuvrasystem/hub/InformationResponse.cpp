/*
 * Reads the device counts and the hub state from an information reply, but only after the packet
 * passes its check.
 */
#include "InformationResponse.h"

#include "ReplyBytes.h"

namespace Nuvrasystem {

using namespace ReplyBytes;

InformationResponse::InformationResponse(const QByteArray& packet)
{
    if (isValidPacket(packet)) {
        // The two voting device fields take two bytes each, the later ones a single byte.
        m_votingDevicesInUse = be16(packet, 2);
        m_votingDeviceCapacity = be16(packet, 4);
        m_boardsInUse = at(packet, 6);
        m_boardCapacity = at(packet, 7);
        m_slatesInUse = at(packet, 8);
        m_slateCapacity = at(packet, 9);
        m_hubState = hubStateOf(at(packet, 10));
    }
    m_valid = isValidPacket(packet);
}

bool InformationResponse::isValidPacket(const QByteArray& packet)
{
    return packet.size() >= 11 && signedAt(packet, 0) >= 11 && at(packet, 1) == 0x51;
}

int InformationResponse::hubStateOf(quint8 stateByte)
{
    // The position is the result: byte 5 stands at index 3 and gives 4, so reordering would
    // renumber states. Unlisted bytes give 0.
    static const quint8 bytes[] = {0, 1, 3, 5, 8, 9, 12, 13, 17, 18, 32, 33, 34, 35, 48};
    for (int i = 0; i < int(sizeof bytes); ++i)
        if (bytes[i] == stateByte)
            return i + 1;
    return 0;
}

} // namespace Nuvrasystem
