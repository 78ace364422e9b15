/*
 * Assembles HID report descriptors, sample input packets and the table of board fixtures.
 * Descriptors and expected reports are hexadecimal text, while the input packets are raw bytes
 * held in strings.
 */
#include "HidServiceFamilies.h"

#include <cstdio>

namespace nuvratest {

std::string hidBoardDescriptor(const std::string& page, const std::string& usage, int inputId, int featureId,
                               int outputId)
{
    auto id = [](int n) {
        char text[3];
        std::snprintf(text, sizeof text, "%02x", n);
        return std::string(text);
    };
    std::string d = page + "09" + usage + "a101" + "85" + id(inputId) + "0901150026ff007508953f8102";
    // Report size and logical range are global items that stay in force, so the feature and output
    // reports need only their own count.
    d += "85" + id(featureId) + "0902953fb102";
    if (outputId)
        d += "85" + id(outputId) + "0903953f9102";
    return d + "c0";
}

std::string hexZeros(size_t n)
{
    return std::string(n * 2, '0');
}

std::string hidInputReport(const std::string& payload, int id)
{
    std::string r(64, '\0');
    r[0] = char(id);
    r[1] = char(payload.size());
    // Room for 62 payload bytes; a longer payload would stretch the report past 64.
    r.replace(2, payload.size(), payload);
    return r;
}

std::string hidPen(uint16_t x, uint16_t y)
{
    return {8, 0x21, 0, char(x & 0xFF), char(x >> 8), char(y & 0xFF), char(y >> 8), 1};
}

// Filled at run time before main, so another file's static initializer must not rely on it.
const std::vector<HidServiceFamily> kHidServiceFamilies = {
    {"TouchDisplay", "28e1|0|d|4|0|5|0|6|40|2|40", "28e1 1234 d 4", hidBoardDescriptor("050d", "04"),
     "05043a51310d" + hexZeros(57), "0655c1ff" + hexZeros(59), "0655ddf0" + hexZeros(59), true},
    {"OwnHidBoard", "d48|f|ff00|1|0|5|0|6|40|2|40", "d48 f ff00 1", hidBoardDescriptor("0600ff", "01"),
     "05043a51310d" + hexZeros(57), "0655c1ff" + hexZeros(59), "05043a42430d" + hexZeros(57), false},
    {"ShortForm", "4B8|1|FF00|1|5", "4b8 1 ff00 1", hidBoardDescriptor("0600ff", "01", 2, 5, 0),
     "05043a51310d" + hexZeros(57), "", "05043a42430d" + hexZeros(57), false},
};

void PrintTo(const HidServiceFamily& family, std::ostream* os)
{
    *os << family.name;
}

} // namespace nuvratest
