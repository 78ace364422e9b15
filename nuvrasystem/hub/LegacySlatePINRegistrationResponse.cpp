/*
 * Takes a slate id and three PIN digits from a USB reply after checking only its length and first
 * two bytes.
 */
#include "LegacySlatePINRegistrationResponse.h"

#include "LegacyReplyBytes.h"

namespace Nuvrasystem {

using namespace ReplyBytes;

LegacySlatePINRegistrationResponse::LegacySlatePINRegistrationResponse(const QByteArray& packet)
{
    m_valid = isValidPacket(packet);
    if (!m_valid)
        return;
    m_slateId = at(packet, 2) & 0x7F;
    // Keeping three bits turns both 0x01 and 0x31 into "1", so each byte adds exactly one digit.
    m_pin = QString::number(at(packet, 3) & 7) + QString::number(at(packet, 4) & 7) +
            QString::number(at(packet, 5) & 7);
}

bool LegacySlatePINRegistrationResponse::isValidPacket(const QByteArray& packet)
{
    return packet.size() >= 9 && at(packet, 0) == 9 && at(packet, 1) == 7;
}

} // namespace Nuvrasystem
