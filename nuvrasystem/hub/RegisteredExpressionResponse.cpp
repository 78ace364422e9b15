/*
 * Reads the device-list reply of an expression or pen expression device, adds a subtype to the
 * shared fields and supplies the packet that ends such a list.
 */
#include "RegisteredExpressionResponse.h"

#include "ReplyBytes.h"

namespace Nuvrasystem {

using namespace ReplyBytes;

RegisteredExpressionResponse::RegisteredExpressionResponse(const QByteArray& packet)
    : RegisteredDeviceResponse(packet, 14, isValidPacket(packet))
{
    // Byte 2 is the top byte of the uid and is tested first: uid 0x0C000001 gives subtype 2
    // whatever the device type. Otherwise type 9 gives 1 and type 13 keeps 0.
    if (m_valid) {
        if (at(packet, 2) == 0x0C)
            m_subType = 2;
        else if (at(packet, 8) == 9)
            m_subType = 1;
    }
}

bool RegisteredExpressionResponse::isValidPacket(const QByteArray& packet)
{
    return packet.size() >= 23 && signedAt(packet, 0) >= 23 && at(packet, 1) == 0x80 &&
           (at(packet, 8) == 9 || at(packet, 8) == 13);
}

const QByteArray& RegisteredExpressionResponse::getFakeListTerminationPacket()
{
    // 9 + 14 = 23 bytes with type 9, so isValidPacket accepts it too and the end-of-list test has
    // to come first.
    static const QByteArray packet = QByteArray("\x17\x80\0\0\0\0\0\0\x09", 9) + QByteArray(14, '\0');
    return packet;
}

bool RegisteredExpressionResponse::isFakeListTerminationPacket(const QByteArray& packet)
{
    return packet == getFakeListTerminationPacket();
}

} // namespace Nuvrasystem
