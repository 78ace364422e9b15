/*
 * Cuts a hub's name and free-store bytes out of a reply that passes its test.
 */
#include "NameAndFreeStoreResponse.h"

#include "DeviceText.h"
#include "ReplyBytes.h"

namespace Nuvrasystem {

using namespace ReplyBytes;

NameAndFreeStoreResponse::NameAndFreeStoreResponse(const QByteArray& packet)
{
    m_valid = isValidPacket(packet);
    if (m_valid) {
        m_name = ConvertNuvraexpressionNameFromLatinAlphaOne(packet.mid(2, 10));
        m_freeStore = packet.mid(12, 4);
    }
}

bool NameAndFreeStoreResponse::isValidPacket(const QByteArray& packet)
{
    // The fields end at byte 16, hence the minimum size. Byte 0 is read as signed, so 0x80 and
    // above are negative and refused.
    return packet.size() >= 16 && signedAt(packet, 0) >= 16 && at(packet, 1) == 0x32;
}

} // namespace Nuvrasystem
