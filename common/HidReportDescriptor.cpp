// The report descriptor parser: a pure function over the bytes, shared by the
// device service, hid_enumerate_by_usage and the tests' fake hidapi.
#include "HidEnumerate.h"

namespace nuvra {

namespace {

constexpr size_t kMaxElements = 8192;      // a descriptor cannot make us allocate without bound
constexpr uint32_t kMaxRangeUsages = 1024;
constexpr size_t kMaxPushDepth = 16;

struct Globals {
    uint32_t usagePage = 0;
    uint32_t reportSize = 0;
    uint32_t reportId = 0;
    uint32_t reportCount = 0;
};

struct Usage {
    uint32_t value;
    bool extended;   // carries its own page in the high 16 bits
};

} // namespace

HidDescriptor parseHidReportDescriptor(const uint8_t* data, size_t length)
{
    HidDescriptor out;
    if (!data)
        return out;
    Globals globals;
    std::vector<Globals> stack;
    std::vector<Usage> usages;
    bool haveMinimum = false, haveMaximum = false;
    Usage minimum{0, false}, maximum{0, false};
    int depth = 0;

    auto pageOf = [&](const Usage& u) { return uint16_t(u.extended ? u.value >> 16 : globals.usagePage); };
    auto add = [&](HidElementType type, uint16_t page, uint16_t usage) {
        if (out.elements.size() >= kMaxElements) {
            out.complete = false;
            return;
        }
        out.elements.push_back(HidElement{type, page, usage, uint8_t(globals.reportId), globals.reportSize,
                                          globals.reportCount, depth});
    };
    auto clearLocals = [&] {
        usages.clear();
        haveMinimum = haveMaximum = false;
    };

    size_t i = 0;
    while (i < length) {
        const uint8_t prefix = data[i];
        if (prefix == 0xFE) {   // long item: size byte, tag byte, data
            if (i + 2 >= length || i + 3 + data[i + 1] > length) {
                out.complete = false;
                break;
            }
            i += 3 + data[i + 1];
            continue;
        }
        const size_t size = (prefix & 3) == 3 ? 4 : (prefix & 3);
        if (i + 1 + size > length) {
            out.complete = false;
            break;
        }
        uint32_t value = 0;
        for (size_t k = 0; k < size; ++k)
            value |= uint32_t(data[i + 1 + k]) << (8 * k);
        const int type = (prefix >> 2) & 3;
        const int tag = prefix >> 4;
        i += 1 + size;

        if (type == 0) {   // main
            if (tag == 0xA) {
                uint16_t page = uint16_t(globals.usagePage), usage = 0;
                if (!usages.empty()) {
                    page = pageOf(usages.front());
                    usage = uint16_t(usages.front().value);
                } else if (haveMinimum) {
                    page = pageOf(minimum);
                    usage = uint16_t(minimum.value);
                }
                add(HidElementType::Collection, page, usage);
                ++depth;
            } else if (tag == 0xC) {
                if (depth == 0) {
                    out.complete = false;   // an end without a collection
                    break;
                }
                --depth;
            } else if (tag == 0x8 || tag == 0x9 || tag == 0xB) {
                const HidElementType kind = tag == 0x8 ? HidElementType::Input
                                            : tag == 0x9 ? HidElementType::Output
                                                         : HidElementType::Feature;
                bool any = false;
                for (const Usage& u : usages) {
                    add(kind, pageOf(u), uint16_t(u.value));
                    any = true;
                }
                if (haveMinimum && haveMaximum) {
                    const uint16_t page = pageOf(minimum);
                    const uint32_t first = minimum.value & 0xFFFF, last = maximum.value & 0xFFFF;
                    for (uint32_t u = first; u <= last && u - first < kMaxRangeUsages; ++u) {
                        add(kind, page, uint16_t(u));
                        any = true;
                    }
                }
                if (!any)
                    add(kind, uint16_t(globals.usagePage), 0);   // padding and constants
            }
            clearLocals();
        } else if (type == 1) {   // global
            switch (tag) {
            case 0x0: globals.usagePage = value & 0xFFFF; break;
            case 0x7: globals.reportSize = value; break;
            case 0x8:
                globals.reportId = value & 0xFF;
                out.reportIds = true;
                break;
            case 0x9: globals.reportCount = value; break;
            case 0xA:
                if (stack.size() >= kMaxPushDepth) {
                    out.complete = false;
                    return out;
                }
                stack.push_back(globals);
                break;
            case 0xB:
                if (stack.empty()) {
                    out.complete = false;
                    return out;
                }
                globals = stack.back();
                stack.pop_back();
                break;
            default: break;
            }
        } else if (type == 2) {   // local
            const Usage u{value, size == 4};
            if (tag == 0x0) {
                if (usages.size() < kMaxRangeUsages)
                    usages.push_back(u);
            } else if (tag == 0x1) {
                minimum = u;
                haveMinimum = true;
            } else if (tag == 0x2) {
                maximum = u;
                haveMaximum = true;
            }
        }
    }
    if (depth != 0)
        out.complete = false;
    return out;
}

bool hidConformsTo(const HidDescriptor& descriptor, uint16_t usagePage, uint16_t usage)
{
    for (const HidElement& e : descriptor.elements)
        if (e.type == HidElementType::Collection && e.depth == 0 && e.usagePage == usagePage && e.usage == usage)
            return true;
    return false;
}

} // namespace nuvra
