/*
 * Decodes ten-byte serial votes; a packet that passes the format test must also get through the
 * repeat filter.
 */
#include "LegacySerialNuvravoteResponse.h"

#include "ReplyBytes.h"

namespace Nuvrasystem {

using namespace ReplyBytes;

bool LegacySerialNuvravoteResponse::isValidPacket(const QByteArray& packet)
{
    if (packet.size() != 10 || (at(packet, 0) & 0x7F) != 0x0A || (at(packet, 2) & 0x7F) != 0x65)
        return false;
    // Stores the answer on success, so call it once per received packet.
    return acceptNew(m_lastAnswers, getDeviceID(packet), getAnswer(packet));
}

quint32 LegacySerialNuvravoteResponse::getDeviceID(const QByteArray& packet)
{
    // Byte 2 is skipped because it holds the code. Values 5, 1, 2 in bytes 1, 3, 4 give 5 + 128 +
    // 32768 = 32901.
    return quint32(at(packet, 1) & 0x7F) + (quint32(at(packet, 3) & 0x7F) << 7) +
           (quint32(at(packet, 4) & 0x7F) << 14);
}

char LegacySerialNuvravoteResponse::getAnswer(const QByteArray& packet)
{
    return char(at(packet, 9));
}

bool LegacySerialNuvravoteResponse::getBatteryLow(const QByteArray& packet)
{
    return at(packet, 6) & 1;
}

} // namespace Nuvrasystem
