/*
 * Reads a 24-bit device id from a ten-byte USB reply whose length and codes match.
 */
#include "LegacyUsbEnableVoteResponse.h"

#include "LegacyReplyBytes.h"

namespace Nuvrasystem {

using namespace ReplyBytes;

LegacyUsbEnableVoteResponse::LegacyUsbEnableVoteResponse(const QByteArray& packet)
{
    m_valid = isValidPacket(packet);
    if (!m_valid)
        return;
    m_deviceId = getDeviceID(packet);
}

bool LegacyUsbEnableVoteResponse::isValidPacket(const QByteArray& packet)
{
    return packet.size() == 10 && at(packet, 0) == 0x0A && at(packet, 1) == 0x68;
}

quint32 LegacyUsbEnableVoteResponse::getDeviceID(const QByteArray& packet)
{
    // Keeps bit 7 of byte 4, unlike legacyUsbDeviceId: bytes 0x34, 0x12, 0x81 give 0x811234 here
    // but 0x011234 there.
    return quint32(at(packet, 2)) + (quint32(at(packet, 3)) << 8) + (quint32(at(packet, 4)) << 16);
}

} // namespace Nuvrasystem
