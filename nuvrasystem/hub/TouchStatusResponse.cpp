/*
 * Reads the board's touch status report, taking the six numbers after length and code.
 */
#include "TouchStatusResponse.h"

#include "ReplyBytes.h"

namespace Nuvrasystem {

using namespace ReplyBytes;

TouchStatusResponse::TouchStatusResponse() = default;

TouchStatusResponse::TouchStatusResponse(const QByteArray& packet)
{
    m_valid = isValidPacket(packet);
    // The numbers stay 0 for a rejected packet, and 0 is also a real status, so check validity
    // before reading them.
    if (m_valid) {
        m_dspVersion = at(packet, 2);
        m_dspBuild = at(packet, 3);
        m_fpgaVersion = at(packet, 4);
        m_fpgaBuild = at(packet, 5);
        m_status = at(packet, 6);
        m_numTouches = at(packet, 7);
    }
}

bool TouchStatusResponse::isValidPacket(const QByteArray& packet)
{
    return packet.size() == 8 && at(packet, 0) == 8 && at(packet, 1) == 0xA5;
}

} // namespace Nuvrasystem
