/*
 * Takes a handset's radio address from its serial through the shared helper radioAddressOfSerial.
 */
#include "TwoPointFourGHzNuvravote.h"

#include "DeviceText.h"

namespace Nuvrasystem {

QByteArray TwoPointFourGHzNuvravote::getAddress(const QByteArray& extendedSerialNumber)
{
    return radioAddressOfSerial(extendedSerialNumber);
}

} // namespace Nuvrasystem
