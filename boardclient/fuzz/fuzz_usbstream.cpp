// The USB-form decoder against a deque model: length byte, long form led by
// a zero byte (odd ring size bytes), bad lengths skipped a byte at a time,
// oversized packets dropped.
#include "StreamModel.h"

static std::vector<uint8_t> usbModel(std::deque<uint8_t>& ring, int ringSize, int destinationSize, bool longForm)
{
    while (!ring.empty()) {
        size_t length = ring[0];
        if (length == 0 && longForm) {
            if (ring.size() < 4)
                return {};
            length = size_t(ring[1]) << 16 | size_t(ring[2]) << 8 | ring[3];
            if (length <= 4)
                length = 0;
        }
        if (length == 0 || length > size_t(ringSize)) {
            ring.pop_front();
            continue;
        }
        if (ring.size() < length)
            return {};
        std::vector<uint8_t> packet(ring.begin(), ring.begin() + long(length));
        ring.erase(ring.begin(), ring.begin() + long(length));
        if (int(length) > destinationSize)
            continue;
        return packet;
    }
    return {};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    auto decode = [](boardex::RingView r, uint8_t* d, int n, int size, bool longForm) {
        return boardex::decodeUsbStream(r, 0, longForm, d, n, size);
    };
    return runStream(data, size, decode, usbModel, true);
}
