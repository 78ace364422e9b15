// A scheme document from a firmware package, read and built into its records.
#include "scheme.h"

#include <QByteArray>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    scheme s;
    s.loadScheme(QByteArray(reinterpret_cast<const char*>(data), int(size)));
    s.populate_specific_record();
    const unsigned char area2[64] = {2, 0, 7, 1};
    s.mergeHardwareArea(area2, sizeof area2);
    return 0;
}
