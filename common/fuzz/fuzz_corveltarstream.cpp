// The stream of a continuous command comes from the board: the decoder must
// take any chunks. Input: a length byte (chunk of 4 x that many bytes), the
// chunk, and so on.
#include "CorvelTarStream.h"
#include "FuzzCheck.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    CorvelTarStream stream;
    size_t at = 0;
    while (at < size) {
        const size_t n = size_t(data[at++]) * 4;
        const size_t take = n < size - at ? n : size - at;
        const QByteArray chunk(reinterpret_cast<const char*>(data + at), int(take));
        at += take;
        for (const CorvelTarStream::File& file : stream.feed(chunk)) {
            FUZZ_CHECK(file.data.size() <= CorvelTarStream::kMaxFileSize);
            FUZZ_CHECK(file.type != CorvelTarStream::FileType::None);
        }
        if (at % 7 == 0)
            stream.reset();
    }
    return 0;
}
