// Replays a fuzz target over its corpus, so that the normal test run keeps
// every input that once found a fault.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

// Returns 0 only if at least one input ran and no directory reported an error. The target's result
// is ignored: a fault shows by ending the process.
int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <corpus directory>...\n", argv[0]);
        return 2;
    }
    size_t count = 0;
    for (int i = 1; i < argc; ++i) {
        std::error_code error;
        // If the directory can't be opened, this constructor sets error and yields an empty range,
        // so the check after the loop reports it.
        for (const auto& entry : std::filesystem::directory_iterator(argv[i], error)) {
            if (!entry.is_regular_file())
                continue;
            std::ifstream in(entry.path(), std::ios::binary);
            const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
            ++count;
        }
        if (error) {
            std::fprintf(stderr, "%s: %s\n", argv[i], error.message().c_str());
            return 2;
        }
    }
    // An empty corpus counts as a failure, as otherwise a run that tested nothing would pass.
    if (count == 0) {
        std::fprintf(stderr, "empty corpus\n");
        return 2;
    }
    std::printf("replayed %zu inputs\n", count);
    return 0;
}
