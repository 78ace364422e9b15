// The relay's command parser over any text.
#include "ProtocolInterpreter.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), int(size));
    const RelayCommand c = ProtocolInterpreter::parse(text);
    if (!c.valid)
        return 0;
    // A dispatched command has a known type and a bounded bit list.
    if (c.type < 0 || c.type >= PacketType_Unknown)
        __builtin_trap();
    if (c.type == 38 && c.arguments.at(5).toBitArray().size() > ProtocolInterpreter::MaxQuestionCount)
        __builtin_trap();
    return 0;
}
