/*
 * Takes a slate's radio address from its serial through the shared helper radioAddressOfSerial.
 */
#include "TwoPointFourGHzNuvraSlate.h"

#include "DeviceText.h"

namespace Nuvrasystem {

QByteArray TwoPointFourGHzNuvraSlate::getAddress(const QByteArray& extendedSerialNumber)
{
    return radioAddressOfSerial(extendedSerialNumber);
}

} // namespace Nuvrasystem
