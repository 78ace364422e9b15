/*
 * Takes the name from byte 2 on and cuts it at the first zero byte. Validity rests on the code in
 * byte 1 and a size of at least two bytes.
 */
#include "EnhancedNameResponse.h"

#include "ReplyBytes.h"

namespace Nuvrasystem {

using namespace ReplyBytes;

EnhancedNameResponse::EnhancedNameResponse(const QByteArray& packet)
{
    m_valid = isValidPacket(packet);
    if (!m_valid)
        return;
    QByteArray name = field(packet, 2, at(packet, 0));
    const int end = name.indexOf('\0');
    if (end >= 0)
        name.truncate(end);
    m_name = QString::fromLatin1(name);
}

bool EnhancedNameResponse::isValidPacket(const QByteArray& packet)
{
    return packet.size() >= 2 && at(packet, 1) == 0xA3;
}

} // namespace Nuvrasystem
