/*
 * Recognises a plain acknowledgement by its size, length byte and code; the two address bytes are
 * not read out.
 */
#include "ExpressionNameReceivedResponse.h"

#include "ReplyBytes.h"

namespace Nuvrasystem {

using namespace ReplyBytes;

ExpressionNameReceivedResponse::ExpressionNameReceivedResponse(const QByteArray& packet)
{
    m_valid = isValidPacket(packet);
}

bool ExpressionNameReceivedResponse::isValidPacket(const QByteArray& packet)
{
    return packet.size() == 4 && at(packet, 0) == 4 && at(packet, 1) == 0x82;
}

} // namespace Nuvrasystem
