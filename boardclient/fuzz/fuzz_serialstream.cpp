// The serial-form decoder against a deque model: header bytes with the
// length, board text wrapped as general messages, cut-short packets dropped.
#include "StreamModel.h"

// Writes its numbers out instead of using the nuvra constants, so a decoder that departs from them
// fails the comparison.
static std::vector<uint8_t> serialModel(std::deque<uint8_t>& ring, int ringSize, int destinationSize, bool)
{
    while (!ring.empty()) {
        if (!(ring[0] & 0x80)) {
            size_t run = 0;
            // 124 text bytes and the 3-byte head make 127, the most that seven length bits hold.
            while (run < ring.size() && run < 124 && !(ring[run] & 0x80))
                ++run;
            std::vector<uint8_t> packet = {uint8_t((run + 3) | 0x80), 0x01, 0x1F};
            packet.insert(packet.end(), ring.begin(), ring.begin() + long(run));
            // Erased before the size test, so an oversized message is dropped just as the decoder
            // drops it. The text "ok" becomes 85 01 1F 6F 6B.
            ring.erase(ring.begin(), ring.begin() + long(run));
            if (int(packet.size()) > destinationSize)
                continue;
            return packet;
        }
        size_t length = ring[0] & 0x7F;
        if (length == 0 || length > size_t(ringSize)) {
            ring.pop_front();
            continue;
        }
        size_t next = 1;
        while (next < std::min(length, ring.size()) && !(ring[next] & 0x80))
            ++next;
        if (next < std::min(length, ring.size())) {
            ring.erase(ring.begin(), ring.begin() + long(next));
            continue;
        }
        // The ring is kept for the next chunk; the empty result stands for the decoder's 0.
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
    auto decode = [](boardex::RingView r, uint8_t* d, int n, int size, bool) {
        return boardex::decodeSerialStream(r, 0, d, n, size);
    };
    // No pass-through: the serial decoder puts even a packet alone in its chunk through the ring.
    return runStream(data, size, decode, serialModel, false);
}
