// The network hub's generic packet parser over any bytes: it reads only what
// the packet holds, whatever its size field says.
#include "VirtualGenericAsyncResponse.h"

#include "ResponseHandler.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

using namespace Nuvrasystem;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray packet(reinterpret_cast<const char*>(data), int(size));
    const VirtualGenericAsyncResponse r(packet);
    if (r.isValid() != VirtualGenericAsyncResponse::isValidPacket(packet))
        std::abort();
    if (r.isValid()) {
        // The message is the packet's tail, never more or less.
        if (r.getData() != packet.mid(7) || r.getType() != 1 || r.getPacketSize() > 0xFFFFFF)
            std::abort();
    } else if (!r.getData().isEmpty() || r.getAddress() != 0) {
        std::abort();
    }
    ResponseHandler<VirtualGenericAsyncResponse> queue;
    queue.storePacket(packet);
    QByteArray taken;
    if (queue.getNextPacket(&taken, 0) && !VirtualGenericAsyncResponse(taken).isValid())
        std::abort();
    return 0;
}
