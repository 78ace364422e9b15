/*
 * Accepts a busy report only in its exact form, then copies the two state bytes; a refused packet
 * leaves both at 0.
 */
#include "HubStateChangedResponse.h"

#include "ReplyBytes.h"

namespace Nuvrasystem {

using namespace ReplyBytes;

HubStateChangedResponse::HubStateChangedResponse(const QByteArray& packet)
{
    m_valid = isValidPacket(packet);
    if (m_valid) {
        m_previousState = at(packet, 2);
        m_newState = at(packet, 3);
    }
}

bool HubStateChangedResponse::isValidPacket(const QByteArray& packet)
{
    return packet.size() == 4 && at(packet, 0) == 4 && at(packet, 1) == 0x56;
}

} // namespace Nuvrasystem
