// The HID board families that the device service treats apart, one fixture
// each, for every rig that plays them (the simulated bus, uhid on the real
// kernel): the board's line in the HID device list, its ids, usage and report
// descriptor, and the exact reports the service sends it for three commands.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace nuvratest {

// A vendor board as hexadecimal descriptor text: input report 2, feature
// report 5 and output report 6 (none when 0) of 63 bytes each, under one
// top-level collection of the given usage page item ("0600ff", "050d") and usage.
std::string hidBoardDescriptor(const std::string& page, const std::string& usage, int inputId = 2,
                               int featureId = 5, int outputId = 6);
// n zero bytes as hexadecimal text.
std::string hexZeros(size_t n);
// An input report of 64 bytes: the report ID, the payload's length, the payload, zeros.
std::string hidInputReport(const std::string& payload, int id = 2);
// An 8-byte '!' pen packet of an HID board.
std::string hidPen(uint16_t x, uint16_t y);

struct HidServiceFamily {
    const char* name;
    const char* line;          // its line in the HID device list
    const char* add;           // vendor product page usage, hexadecimal, as the simulated bus's "add hid" has them
    std::string descriptor;    // hexadecimal
    std::string query;         // ":Q1\r" as sent, hexadecimal
    std::string di;            // ":DI\r" as sent; empty when refused
    std::string bc;            // ":BC\r" as sent, feature or output
    bool bcIsOutput;
};
extern const std::vector<HidServiceFamily> kHidServiceFamilies;
void PrintTo(const HidServiceFamily& family, std::ostream* os);

} // namespace nuvratest
