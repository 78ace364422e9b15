// The asynchronous packet parsers, answer reassembly and the device document
// converter over one input: none may read past it or make a malformed document.
#include "AsyncResponse.h"
#include "EnhancedResponseManager.h"
#include "GenericAsyncResponse.h"
#include "GenericMessageConverter.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

using namespace Nuvrasystem;

namespace {

volatile quint64 sink;

void use(const AsyncResponse& r)
{
    sink += r.getAddress() + r.getIndexPointer() + quint64(r.getData().size()) + r.getNumberOfPackets() +
            r.getPacketNumber() + r.getFilePosition() + r.responseCode() + r.isValid();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray input(reinterpret_cast<const char*>(data), int(size));
    use(AsyncResponse(input));
    const GenericAsyncResponse generic(input);
    use(generic);
    sink += generic.getFileId() + generic.getFileLength() + generic.getFileOffset();

    for (auto type : {GenericMessageConverter::GenericDevicePacketType_Request,
                      GenericMessageConverter::GenericDevicePacketType_Response}) {
        const GenericMessageConverter converter(input, type);
        const QByteArray document = converter.document();
        // An XML document is one byte 1 and valid UTF-8.
        if (converter.isValid() && document.startsWith('\x01') && type == GenericMessageConverter::GenericDevicePacketType_Response &&
            input.size() >= 4 && input.at(0) >= 1 && input.at(0) <= 7 &&
            QString::fromUtf8(document).toUtf8() != document)
            std::abort();
        sink += quint64(document.size()) + converter.fileId() + quint64(converter.getRequestType());
    }

    // The input as a run of 8-byte answer packets for two devices.
    EnhancedResponseManager manager;
    QByteArray out;
    if (size > 2)
        manager.newResponse(1, 0, EnhancedResponseManager::FileLengthType(data[0] & 1), data[1], 0);
    for (size_t i = 2; i + 1 < size; i += 9) {
        const QByteArray packet = input.mid(int(i) + 1, 8);
        if (data[i] & 0x80)
            manager.addSubsequentPacket(quint16(1 + (data[i] & 1)), packet, out);
        else
            manager.addSubsequentPacket(quint16(1 + (data[i] & 1)), packet, out, data[i] & 0x3F);
        sink += quint64(out.size());
    }
    return 0;
}
