// HID devices by usage: hidapi's own device list, one entry for every element
// (collection or report item) of the matching devices whose usage page and
// usage equal the requested pair, found from the devices' report descriptors.
// The descriptor parser beneath it is a pure function over the bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct hid_device_info;

namespace nuvra {

enum class HidElementType { Collection, Input, Output, Feature };

// One element in descriptor order: a collection with its usage, or one usage
// of an input, output or feature item with that item's report fields.
struct HidElement {
    HidElementType type;
    uint16_t usagePage;
    uint16_t usage;
    uint8_t reportId;       // 0 when the descriptor has no report IDs
    uint32_t reportSize;    // bits per field
    uint32_t reportCount;   // fields of the item
    int depth;              // collections open around it; 0 = top level
};

struct HidDescriptor {
    std::vector<HidElement> elements;
    bool reportIds = false;   // reports are numbered: their first byte is the ID
    bool complete = true;     // false when the bytes ended inside an item or were malformed
};

// Never reads past length; a malformed descriptor yields the elements before the fault.
HidDescriptor parseHidReportDescriptor(const uint8_t* data, size_t length);

// Whether a top-level collection has this usage pair.
bool hidConformsTo(const HidDescriptor& descriptor, uint16_t usagePage, uint16_t usage);

} // namespace nuvra

// The ids must match exactly (0 is no wildcard). The caller frees the list
// with hid_free_enumeration; null when nothing matches or HID is unavailable.
extern "C" struct hid_device_info* hid_enumerate_by_usage(unsigned short vendor_id, unsigned short product_id,
                                                          int usage_page, int usage);
