/*
 * Recognises the hub's OK reply by comparing the whole packet with one fixed value.
 */
#include "OKResponse.h"

namespace Nuvrasystem {

OKResponse::OKResponse(const QByteArray& packet)
{
    m_valid = isValidPacket(packet);
}

bool OKResponse::isValidPacket(const QByteArray& packet)
{
    // The literal is split because a hex escape would otherwise take in the '2' as well.
    return packet == QByteArray("\x04" "2OK", 4);
}

} // namespace Nuvrasystem
