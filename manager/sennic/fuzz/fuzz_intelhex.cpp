// Intel HEX text from a firmware package: read, merged, measured and written back.
#include "hex_data.h"

#include <sstream>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
    intelhex::hex_data image;
    image.read(in);
    image.compact();
    const unsigned long total = image.size();
    if (total && image.size_in_range(image.min_address(), image.max_address()) > total)
        __builtin_trap();
    std::ostringstream out;
    image.write(out);
    intelhex::hex_data again;
    std::istringstream back(out.str());
    again.read(back);
    again.compact();
    if (!again.complete() || again.blocks != image.blocks || !intelhex::compare(image, again, 0x00, 0, 0xFFFFFFFFu))
        __builtin_trap();   // what we write must read back whole and equal
    image.tidy(7);
    image.erase(image.min_address() + 1, image.max_address() / 2);
    return 0;
}
