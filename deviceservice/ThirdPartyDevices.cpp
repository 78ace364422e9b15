/*
 * Reads HID device descriptions from text files into a list owned by the caller.
 * loadThirdPartyIniFile takes a file line by line and hands each line to parseThirdPartyLine,
 * which lower-cases it, has scanFields cut it into numbers and picks the fields it needs. Accepted
 * descriptions are appended unless the list already holds the same device, so the order in which
 * files are loaded decides which definition stays.
 */
#include "ThirdPartyDevices.h"

#include "Log.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr size_t kMaxLine = 1023;

// Hexadecimal fields separated by "|" as scanf's "%x|%x|..." reads them:
// leading blanks, an optional sign-less 0x, at least one digit. Stops at the
// first field that does not parse; returns how many did.
int scanFields(const std::string& line, uint32_t* fields, int max)
{
    // Expects lower-case text: the prefix test knows just 'x', and the digit arithmetic below
    // counts from 'a'.
    size_t i = 0;
    int n = 0;
    while (n < max) {
        while (i < line.size() && std::isspace(static_cast<unsigned char>(line[i])))
            ++i;
        // The prefix is skipped only when a digit follows it. In "0x|5" the 0 is read as a field
        // of its own and the scan ends at the x.
        if (i + 1 < line.size() && line[i] == '0' && line[i + 1] == 'x' && i + 2 < line.size() &&
            std::isxdigit(static_cast<unsigned char>(line[i + 2])))
            i += 2;
        size_t start = i;
        uint64_t value = 0;
        while (i < line.size() && std::isxdigit(static_cast<unsigned char>(line[i]))) {
            char c = line[i++];
            value = value * 16 + uint64_t(std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : c - 'a' + 10);
            // Tested after each digit, so value is at most 0xFFFFFFFF before the next
            // multiplication and cannot overflow 64 bits.
            if (value > 0xFFFFFFFFu)
                return n;   // too large for a field: the line is malformed from here
        }
        if (i == start)
            return n;
        fields[n++] = uint32_t(value);
        if (n == max || i >= line.size() || line[i] != '|')
            return n;
        ++i;
    }
    return n;
}

} // namespace

bool parseThirdPartyLine(const std::string& raw, _third_party_device_description* out)
{
    if (raw.empty() || raw[0] == '#')
        return false;
    std::string line = raw;
    for (char& c : line)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    uint32_t f[11] = {};
    int n = scanFields(line, f, 11);
    if (n == 11) {
        *out = {f[0], f[1], f[2], f[3], f[5], f[7]};
        return true;
    }
    // Lines of 5 to 10 fields pass only for this vendor with usage 1. "4B8|0|D|1|5" gives feature
    // report 5 and output report 0.
    if (n >= 5 && f[0] == 0x4B8 && f[3] == 1) {
        *out = {f[0], f[1], f[2], f[3], f[4], 0};
        return true;
    }
    return false;
}

void loadThirdPartyIniFile(const std::string& path, std::vector<_third_party_device_description>& list)
{
    FILE* file = std::fopen(path.c_str(), "r");
    if (!file)
        return;
    char buffer[kMaxLine + 1];
    bool continuation = false;   // the rest of an overlong line is not a line of its own
    while (std::fgets(buffer, sizeof buffer, file)) {
        size_t n = std::strlen(buffer);
        bool whole = n > 0 && buffer[n - 1] == '\n';
        bool skip = continuation;
        // No newline means that the buffer filled up, unless the file ended there. The first 1023
        // characters of an overlong line are still parsed; the pieces after them are skipped.
        continuation = !whole && !std::feof(file);
        if (skip)
            continue;
        while (n > 0 && (buffer[n - 1] == '\n' || buffer[n - 1] == '\r'))
            buffer[--n] = '\0';
        _third_party_device_description d;
        if (!parseThirdPartyLine(buffer, &d))
            continue;
        bool known = false;
        for (const auto& e : list)
            known = known || (e.vendorId == d.vendorId && e.productId == d.productId && e.usagePage == d.usagePage &&
                              e.usage == d.usage);
        if (known)
            continue;
        hvlog(1, kLogDevice, "Defining HID Device %x %x %x %x %d\n", d.vendorId, d.productId, d.usagePage, d.usage,
              int(d.featureReportId));
        list.push_back(d);
    }
    std::fclose(file);
}

std::vector<std::string> thirdPartyIniPaths()
{
    std::vector<std::string> paths = {"/etc/xdg/Halvane/thirdpartydevices.ini"};
    if (const char* home = std::getenv("HOME"))
        paths.push_back(std::string(home) + "/.config/Halvane/thirdpartydevices.ini");
    return paths;
}
