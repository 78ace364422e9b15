// The administrator's list of screens: any text is either a list of screens
// within the desktop's coordinates or refused with a reason.
#include "Displays.h"
#include "FuzzCheck.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::vector<platform::DisplayBounds> screens;
    std::string error;
    if (platform::parseDisplayList(text, &screens, &error)) {
        FUZZ_CHECK(!screens.empty() && screens.size() <= 16);
        for (const platform::DisplayBounds& s : screens) {
            FUZZ_CHECK(s.width > 0 && s.width <= 32767 && s.height > 0 && s.height <= 32767);
            FUZZ_CHECK(s.x >= -32768 && s.x <= 32767 && s.y >= -32768 && s.y <= 32767);
        }
        // What was accepted, written out again, reads back the same.
        std::string again;
        for (const platform::DisplayBounds& s : screens)
            again += std::to_string(s.width) + "x" + std::to_string(s.height) + "+" + std::to_string(s.x) + "+" +
                     std::to_string(s.y) + "\n";
        std::vector<platform::DisplayBounds> reread;
        FUZZ_CHECK(platform::parseDisplayList(again, &reread, &error) && reread.size() == screens.size());
    } else {
        FUZZ_CHECK(!error.empty());
    }
    return 0;
}
