/*
 * Cuts a device-list reply into its fields for the four reply classes, which pass in their name
 * length and the result of their own test.
 */
#include "RegisteredDeviceResponse.h"

#include "DeviceText.h"
#include "ReplyBytes.h"

namespace Nuvrasystem {

using namespace ReplyBytes;

RegisteredDeviceResponse::RegisteredDeviceResponse(const QByteArray& packet, int nameLength, bool valid)
{
    // These reads stop at the packet's end, so a short or rejected packet gives shorter fields
    // instead of an overrun.
    m_extendedSerialNumber = NibbleArrayToASCII(field(packet, 2, 6));
    m_name = ConvertNuvraexpressionNameFromLatinAlphaOne(field(packet, 9, nameLength));
    if (valid) {
        // High byte first: 01 02 03 04 becomes 0x01020304.
        m_uid = be32(packet, 2);
        m_address = be16(packet, 6);
        m_productId = signedAt(packet, 8);
    }
    m_valid = valid;
}

} // namespace Nuvrasystem
