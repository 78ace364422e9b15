// The scan for an embedded version text over a whole firmware image.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "FirmwareVersion.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FirmwareFileVersion version;
    const bool found = scanEmbeddedVersion(data, size, version);
    if (found && version.letter != 'T' && version.letter != 'V')
        std::abort();
    unsigned int major = 0, minor = 0;
    splitVersionNumber(version.number, major, minor);
    return 0;
}
