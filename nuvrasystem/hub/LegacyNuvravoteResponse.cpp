/*
 * Decodes nine-byte vote packets at fixed offsets; isValidPacket also records each answer it
 * accepts, so it changes state.
 */
#include "LegacyNuvravoteResponse.h"

#include "ReplyBytes.h"

namespace Nuvrasystem {

using namespace ReplyBytes;

bool LegacyNuvravoteResponse::isValidPacket(const QByteArray& packet)
{
    if (packet.size() != 9 || at(packet, 0) != 9 || at(packet, 1) != 0x65)
        return false;
    // Runs after the format test, so malformed packets leave the filter alone. Checking an
    // accepted packet a second time returns false.
    return acceptNew(m_lastAnswers, getDeviceID(packet), getAnswer(packet));
}

quint32 LegacyNuvravoteResponse::getDeviceID(const QByteArray& packet)
{
    // Bytes 0x34, 0x12, 0x81 give 0x011234.
    return quint32(at(packet, 2)) + (quint32(at(packet, 3)) << 8) + (quint32(at(packet, 4) & 0x7F) << 16);
}

char LegacyNuvravoteResponse::getAnswer(const QByteArray& packet)
{
    return char(at(packet, 8));
}

bool LegacyNuvravoteResponse::getBatteryLow(const QByteArray& packet)
{
    return at(packet, 6) & 1;
}

} // namespace Nuvrasystem
