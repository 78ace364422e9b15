// The command parser over any text: a command for a device the text names is
// always one of those attached.
#include "MonitorCommand.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const int devices = data[0] % 18;
    const QString line = QString::fromLatin1(reinterpret_cast<const char*>(data + 1), int(size - 1));
    const MonitorCommand c = MonitorCommand::parse(line, devices);
    if (c.position < 0 || (c.position > 0 && c.position >= devices))
        std::abort();
    if (c.kind == MonitorCommand::Timer && c.period < 250)
        std::abort();
    if (c.kind == MonitorCommand::Coords && (c.pen < 0 || c.pen > 255 || c.destination < 0 || c.destination > 3))
        std::abort();
    if (c.kind == MonitorCommand::Repeat && c.count < 0)
        std::abort();
    return 0;
}
