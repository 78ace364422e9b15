// Shared by the decoder fuzz targets: the input layout and a driver that
// feeds chunks the way nuvraReadPacket does and compares every packet with a
// plain model of the stream kept in a deque.
#pragma once

#include "FuzzCheck.h"
#include "PacketStream.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <vector>

// mode is the low bit of the ring size byte (the USB form's long form).
using Decoder = int (*)(boardex::RingView, uint8_t*, int, int, bool mode);

// The next packet the model's ring holds, dropping what the decoder must
// drop; an empty result when none is whole yet.
using Model = std::vector<uint8_t> (*)(std::deque<uint8_t>& ring, int ringSize, int destinationSize, bool mode);

// Input: ring size byte (x 4, at least 8), destination size byte (at least 1),
// then chunks, each led by its length.
inline int runStream(const uint8_t* data, size_t size, Decoder decode, Model model, bool passThrough)
{
    if (size < 2)
        return 0;
    const int ringSize = std::max(8, data[0] * 4);
    const int destinationSize = std::max(1, int(data[1]));
    const bool mode = data[0] & 1;
    std::vector<uint8_t> ring(static_cast<size_t>(ringSize));
    int readPos = 0, count = 0;
    boardex::RingView view{ring.data(), ringSize, &readPos, &count};
    std::deque<uint8_t> expected;

    size_t pos = 2;
    while (pos < size) {
        int want = std::min({int(data[pos++]), destinationSize, int(size - pos)});
        // Exactly sized, so that a write past the packet trips the sanitizer.
        std::vector<uint8_t> destination(data + pos, data + pos + want);
        destination.resize(size_t(destinationSize));
        pos += size_t(want);

        int got = decode(view, destination.data(), want, destinationSize, mode);
        if (passThrough && want > 0 && expected.empty() && data[pos - size_t(want)] == want) {
            FUZZ_CHECK(got == want);
            continue;
        }
        if (want > 0 && want <= ringSize - int(expected.size()))
            expected.insert(expected.end(), data + pos - size_t(want), data + pos);
        for (int packets = 0;; ++packets) {
            FUZZ_CHECK(packets <= ringSize);
            if (packets > 0)
                got = decode(view, destination.data(), 0, destinationSize, mode);
            std::vector<uint8_t> next = model(expected, ringSize, destinationSize, mode);
            FUZZ_CHECK(got == int(next.size()));
            if (got == 0)
                break;
            FUZZ_CHECK(got <= destinationSize);
            FUZZ_CHECK(std::equal(next.begin(), next.end(), destination.begin()));
            // The probe agrees with what the next read delivers.
            int probe = decode(view, nullptr, 0, 0, mode);
            std::deque<uint8_t> copy = expected;
            std::vector<uint8_t> peek = model(copy, ringSize, 1 << 30, mode);
            FUZZ_CHECK(probe == int(peek.size()));
        }
        FUZZ_CHECK(count == int(expected.size()));
        // Never stalled: the ring can always take more bytes.
        FUZZ_CHECK(count < ringSize);
    }
    return 0;
}
