// Drives a USBQueue the way a reader does and compares every packet with a
// plain model of the stream. Input: one byte that sets the ring size (small,
// so that wrapping and full rings happen), then chunks, each led by its length.
#include "DataQueue.h"
#include "FuzzCheck.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const int capacity = data[0] * 4;
    USBQueue queue(capacity);
    std::deque<uint8_t> model;   // what the ring must hold

    size_t pos = 1;
    while (pos < size) {
        size_t want = data[pos++];
        size_t length = std::min(want, size - pos);
        // Exactly sized, so that a read past the chunk trips the sanitizer.
        std::vector<unsigned char> chunk(data + pos, data + pos + length);
        pos += length;
        unsigned char empty = 0;
        unsigned char* bytes = length ? chunk.data() : &empty;

        bool passThrough = length > 0 && model.empty() && chunk[0] == length;
        if (!passThrough && length > 0 && model.size() + length < size_t(capacity))
            model.insert(model.end(), chunk.begin(), chunk.end());

        unsigned char* packet = queue.pushPopFirst(bytes, static_cast<unsigned char>(length));
        FUZZ_CHECK((packet == bytes) == passThrough);
        if (passThrough)
            continue;

        int packets = 0;
        for (; packet; packet = queue.pop()) {
            FUZZ_CHECK(++packets <= capacity);
            FUZZ_CHECK(!model.empty() && model[0] != 0 && model.size() >= model[0]);
            size_t n = model[0];
            FUZZ_CHECK(packet[0] == n);
            FUZZ_CHECK(std::equal(model.begin(), model.begin() + n, packet));
            model.erase(model.begin(), model.begin() + n);
        }
        if (!model.empty() && model[0] == 0)
            model.clear();   // out of step: the ring starts afresh
        // Drained: what is left is the start of one unfinished packet.
        FUZZ_CHECK(model.empty() || model.size() < model[0]);
        FUZZ_CHECK(queue.held() == int(model.size()));
    }
    return 0;
}
