// Drives a SerialQueue the way a reader does. Every packet must be well formed
// (header, declared length, payload with bit 7 clear) and match a deque model
// of the framing; after each chunk the queue must be drained down to at most
// one unfinished packet. Input as for fuzz_usbqueue.
#include "BoardPacket.h"
#include "DataQueue.h"
#include "FuzzCheck.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

using namespace nuvra;

namespace {

bool wellFormed(const unsigned char* p, size_t n)
{
    if (n == 0 || n > kMaxSerialPacket || p[0] != (kSerialHeaderBit | n))
        return false;
    return std::none_of(p + 1, p + n, [](unsigned char b) { return isSerialHeader(b); });
}

// The framing over a deque: header-less runs become general messages, bad
// headers and packets cut short by a header are dropped.
std::vector<uint8_t> modelPop(std::deque<uint8_t>& d)
{
    while (!d.empty()) {
        size_t run = 0;
        while (run < d.size() && run < kMaxSerialRun && !isSerialHeader(d[run]))
            ++run;
        if (run > 0) {
            std::vector<uint8_t> out{uint8_t(kSerialHeaderBit | (run + 3)), kSerialMessageSource, kSerialMessage};
            out.insert(out.end(), d.begin(), d.begin() + run);
            d.erase(d.begin(), d.begin() + run);
            return out;
        }
        size_t n = d[0] & kSerialLengthMask;
        size_t span = std::min(n, d.size());
        size_t next = 1;
        while (next < span && !isSerialHeader(d[next]))
            ++next;
        if (n == 0 || next < span) {
            d.erase(d.begin(), d.begin() + std::max<size_t>(next, 1));
            continue;
        }
        if (n > d.size())
            return {};
        std::vector<uint8_t> out(d.begin(), d.begin() + n);
        d.erase(d.begin(), d.begin() + n);
        return out;
    }
    return {};
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const int capacity = data[0] * 4;
    SerialQueue queue(capacity);
    std::deque<uint8_t> model;

    size_t pos = 1;
    while (pos < size) {
        size_t want = data[pos++];
        size_t length = std::min(want, size - pos);
        std::vector<unsigned char> chunk(data + pos, data + pos + length);
        pos += length;
        unsigned char empty = 0;
        unsigned char* bytes = length ? chunk.data() : &empty;

        bool passThrough = length > 0 && model.empty() && wellFormed(chunk.data(), length);
        if (!passThrough && length > 0 && model.size() + length < size_t(capacity))
            model.insert(model.end(), chunk.begin(), chunk.end());

        unsigned char* packet = queue.pushPopFirst(bytes, static_cast<unsigned char>(length));
        FUZZ_CHECK((packet == bytes) == passThrough);
        if (passThrough)
            continue;

        int packets = 0;
        for (; packet; packet = queue.pop()) {
            FUZZ_CHECK(++packets <= capacity);
            size_t n = serialPacketLength(packet, DataQueue::kPacketBufferSize);
            FUZZ_CHECK(wellFormed(packet, n));
            std::vector<uint8_t> expected = modelPop(model);
            FUZZ_CHECK(expected.size() == n && std::equal(expected.begin(), expected.end(), packet));
        }
        FUZZ_CHECK(modelPop(model).empty());
        FUZZ_CHECK(queue.held() == int(model.size()));
        // Nothing may wait behind bad bytes: at most one unfinished packet is left.
        FUZZ_CHECK(model.empty() || (isSerialHeader(model[0]) && model.size() < (model[0] & kSerialLengthMask)));
        FUZZ_CHECK(queue.containsHeader() == !model.empty());
    }
    return 0;
}
