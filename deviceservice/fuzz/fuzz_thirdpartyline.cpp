// Lines of thirdpartydevices.ini are written by users: any text must parse or be refused.
#include "ThirdPartyDevices.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string line(reinterpret_cast<const char*>(data), size);
    _third_party_device_description description{};
    parseThirdPartyLine(line, &description);
    return 0;
}
