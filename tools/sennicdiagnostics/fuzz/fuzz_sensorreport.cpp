// Input reports, each behind one length byte, through the chunk assembler;
// every complete or partly filled report is then read side by side.
#include "SensorChunkAssembler.h"

#include <cstddef>
#include <cstdint>

namespace {

void readAll(const sensors::SensorReport& report)
{
    volatile int sink = report.total() + report.landscape();
    for (sensors::Side s : {sensors::Left, sensors::Right, sensors::Up, sensors::Down})
        sink = sink + int(report.side(s).countedIndices().size());
    (void)sink;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    SensorChunkAssembler assembler;
    size_t at = 0;
    while (at < size) {
        const size_t length = data[at++];
        const size_t n = length <= size - at ? length : size - at;
        if (assembler.add(data + at, n) == SensorChunkAssembler::Complete)
            readAll(assembler.report());
        at += n;
    }
    readAll(assembler.report());
    return 0;
}
