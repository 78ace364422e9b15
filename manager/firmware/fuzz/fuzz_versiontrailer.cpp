// The version trailer of a firmware image: the file's last 50 bytes, the
// board-family trailer, and the device version text split of board-family devices.
#include <QString>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "FirmwareVersion.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const size_t tail = size < kVersionTrailerSize ? size : kVersionTrailerSize;
    FirmwareFileVersion version;
    readVersionTrailer(data + (size - tail), tail, version);
    // A longer span than the trailer must not be read past its 50 bytes.
    FirmwareFileVersion whole;
    if (readVersionTrailer(data, size, whole) && size >= kVersionTrailerSize) {
        FirmwareFileVersion first;
        readVersionTrailer(data, kVersionTrailerSize, first);
        if (first.letter != whole.letter || first.number != whole.number || first.revision != whole.revision)
            std::abort();
    }
    unsigned int major = 0, minor = 0, build = 0;
    if (readBoardFamilyTrailer(data, size, major, minor, build) && (major > 9 || minor > 99 || build > 99))
        std::abort();
    splitDeviceVersionText(QString::fromLatin1(reinterpret_cast<const char*>(data), int(size < 64 ? size : 64)),
                           major, minor, build);
    return 0;
}
