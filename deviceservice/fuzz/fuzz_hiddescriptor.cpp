// Report descriptors come from the device: the parser must take any bytes.
#include "HidEnumerate.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    nuvra::HidDescriptor descriptor = nuvra::parseHidReportDescriptor(data, size);
    // Every answer must come from what was parsed, whatever it holds.
    for (uint16_t page : {uint16_t(0x01), uint16_t(0x0D), uint16_t(0xFF00)})
        nuvra::hidConformsTo(descriptor, page, 0x02);
    return 0;
}
