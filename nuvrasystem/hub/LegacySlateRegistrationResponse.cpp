/*
 * Takes two 7-bit values from a USB registration packet that passes its test.
 */
#include "LegacySlateRegistrationResponse.h"

#include "LegacyReplyBytes.h"

namespace Nuvrasystem {

using namespace ReplyBytes;

LegacySlateRegistrationResponse::LegacySlateRegistrationResponse(const QByteArray& packet)
{
    m_valid = isValidPacket(packet);
    if (!m_valid)
        return;
    m_slateId = at(packet, 4) & 0x7F;
    m_secondValue = at(packet, 7) & 0x7F;
}

bool LegacySlateRegistrationResponse::isValidPacket(const QByteArray& packet)
{
    // LegacySlatePINRegistrationResponse accepts exactly the same packets but reads other bytes,
    // so the caller has to pick the class.
    return packet.size() >= 9 && at(packet, 0) == 9 && at(packet, 1) == 7;
}

} // namespace Nuvrasystem
