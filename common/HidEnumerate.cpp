// hid_enumerate_by_usage over hidapi's own device list.
#include "HidEnumerate.h"

#include <hidapi/hidapi.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

namespace {

// A null text becomes an empty string, so the result is null only when the allocation fails.
wchar_t* copyWide(const wchar_t* text)
{
    if (!text)
        text = L"";
    size_t n = std::wcslen(text) + 1;
    auto* copy = static_cast<wchar_t*>(std::malloc(n * sizeof(wchar_t)));
    if (copy)
        std::wmemcpy(copy, text, n);
    return copy;
}

// hidraw nodes keep their report descriptor in sysfs.
std::vector<uint8_t> descriptorOf(const char* path)
{
    // /dev/hidraw3 is reduced to hidraw3, the name of its sysfs directory. Other names, or a file
    // that cannot be read, give an empty result, which sends the caller to hidapi's own usage
    // values.
    const char* name = std::strrchr(path, '/');
    name = name ? name + 1 : path;
    if (std::strncmp(name, "hidraw", 6) != 0 || std::strchr(name, '.'))
        return {};
    std::ifstream file(std::string("/sys/class/hidraw/") + name + "/device/report_descriptor", std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

hid_device_info* copyEntry(const hid_device_info* d, int usagePage, int usage)
{
    // The zeroed memory leaves next null, so the list is properly ended after each append.
    auto* entry = static_cast<hid_device_info*>(std::calloc(1, sizeof(hid_device_info)));
    if (!entry)
        return nullptr;
    entry->path = strdup(d->path);
    entry->vendor_id = d->vendor_id;
    entry->product_id = d->product_id;
    entry->serial_number = copyWide(d->serial_number);
    entry->manufacturer_string = copyWide(d->manufacturer_string);
    entry->product_string = copyWide(d->product_string);
    entry->release_number = d->release_number;
    // The usage asked for is stored, not the one in d, which may describe another collection of
    // the same device.
    entry->usage_page = static_cast<unsigned short>(usagePage);
    entry->usage = static_cast<unsigned short>(usage);
    entry->interface_number = -1;
    return entry;
}

} // namespace

extern "C" struct hid_device_info* hid_enumerate_by_usage(unsigned short vendor_id, unsigned short product_id,
                                                          int usage_page, int usage)
{
    std::setlocale(LC_ALL, "");
    if (hid_init() != 0)
        return nullptr;
    hid_device_info* all = hid_enumerate(vendor_id, product_id);
    hid_device_info* head = nullptr;
    // Points at the link to fill next: head at first, then the next field of the last entry, which
    // keeps hidapi's order.
    hid_device_info** tail = &head;
    std::set<std::string> seen;   // hidapi may list a device once per top-level collection
    auto append = [&](const hid_device_info* d) {
        std::printf("VID: %d PID: %d Usage Page: %x Usage: %x\n", vendor_id, product_id, usage_page, usage);
        hid_device_info* entry = copyEntry(d, usage_page, usage);
        if (!entry)
            return false;
        *tail = entry;
        tail = &entry->next;
        return true;
    };
    for (hid_device_info* d = all; d; d = d->next) {
        if (!d->path || d->vendor_id != vendor_id || d->product_id != product_id)
            continue;
        std::vector<uint8_t> bytes = descriptorOf(d->path);
        if (bytes.empty()) {
            // No descriptor to read (not a hidraw node): hidapi's own entry,
            // one per top-level collection, carries the usage.
            if (d->usage_page == usage_page && d->usage == usage && !append(d))
                break;
            continue;
        }
        // The descriptor covers all collections of the node, so a repeated path would add the same
        // matches again.
        if (!seen.insert(d->path).second)
            continue;
        nuvra::HidDescriptor descriptor = nuvra::parseHidReportDescriptor(bytes.data(), bytes.size());
        bool ok = true;
        // The loop goes on after a successful append, so two matching elements give two entries
        // with the same path; it stops only when an entry cannot be allocated.
        for (const nuvra::HidElement& e : descriptor.elements)
            if (e.usagePage == usage_page && e.usage == usage && !(ok = append(d)))
                break;
        if (!ok)
            break;
    }
    // The entries own copies of their strings, so hidapi's list can go before the return. The
    // caller has to free the result, which is null when nothing matched.
    hid_free_enumeration(all);
    return head;
}
