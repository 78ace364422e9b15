/*
 * Builds an expression device, settling its sub type once from the head of the serial, and takes
 * the radio address through the shared helper.
 */
#include "TwoPointFourGHzNuvraexpression.h"

#include "DeviceText.h"

namespace Nuvrasystem {

TwoPointFourGHzNuvraexpression::TwoPointFourGHzNuvraexpression(Hub* hub, quint32 uid, quint16 address,
                                                               QString name,
                                                               const QByteArray& extendedSerialNumber)
    : Device(hub, uid, address), m_name(name), m_extendedSerialNumber(extendedSerialNumber)
{
    bool number = false;
    // Base 16 matters: "0C" reads as 12 and gives SubType_2, while "12" reads as 18 and gives
    // SubType_1, as does text that is not hex.
    const uint model = extendedSerialNumber.left(2).toUInt(&number, 16);
    m_subType = number && model == 12 ? SubType_2 : SubType_1;
}

QByteArray TwoPointFourGHzNuvraexpression::getAddress(const QByteArray& extendedSerialNumber)
{
    return radioAddressOfSerial(extendedSerialNumber);
}

} // namespace Nuvrasystem
