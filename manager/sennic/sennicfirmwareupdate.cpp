#include "sennicfirmwareupdate.h"

#include <hidapi.h>

#include "HidEnumerate.h"

sennicfirmwareupdate::sennicfirmwareupdate() = default;

bool sennicfirmwareupdate::sennicBootloaderDetected()
{
    hid_device_info* list =
        hid_enumerate_by_usage(kBootloaderVendor, kBootloaderProduct, kBootloaderUsagePage, kBootloaderUsage);
    bool found = false;
    for (hid_device_info* entry = list; entry && !found; entry = entry->next) {
        if (hid_device* device = entry->path ? hid_open_path(entry->path) : nullptr) {
            hid_close(device);
            found = true;
        }
    }
    hid_free_enumeration(list);
    return found;
}
