/*
 * Recognises a vote packet and reads its fields at fixed offsets. The getters do not check the
 * layout themselves, so isValidPacket has to come first.
 */
#include "TwoPointFourGHzNuvravoteResponse.h"

#include "ReplyBytes.h"

namespace Nuvrasystem {

using namespace ReplyBytes;

bool TwoPointFourGHzNuvravoteResponse::isValidPacket(const QByteArray& packet)
{
    return packet.size() == 9 && at(packet, 0) == 9 && at(packet, 1) == 0x65;
}

quint32 TwoPointFourGHzNuvravoteResponse::getDeviceID(const QByteArray& packet)
{
    const quint16 address = be16(packet, 6);
    return address != 0 ? address : be32(packet, 2);
}

char TwoPointFourGHzNuvravoteResponse::getAnswer(const QByteArray& packet)
{
    return char(at(packet, 8));
}

// The nine bytes hold no battery field, so the answer does not depend on the packet.
bool TwoPointFourGHzNuvravoteResponse::getBatteryLow(const QByteArray&)
{
    return false;
}

} // namespace Nuvrasystem
