// The HID device list thirdpartydevices.ini: which HID devices are boards and
// which report IDs carry their commands. Lines of 11 hexadecimal fields
// separated by "|"; "#" starts a comment.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct _third_party_device_description {
    uint32_t vendorId;
    uint32_t productId;         // 0 matches any product
    uint32_t usagePage;
    uint32_t usage;
    uint32_t featureReportId;
    uint32_t outputReportId;
};

// One line of the file; false when it is a comment or is not accepted.
bool parseThirdPartyLine(const std::string& line, _third_party_device_description* out);

// Appends the descriptions of the file at path that are not already listed
// (the first definition wins). A missing file is skipped.
void loadThirdPartyIniFile(const std::string& path, std::vector<_third_party_device_description>& list);

// The system-wide file, then the user's (only when HOME is set).
std::vector<std::string> thirdPartyIniPaths();
