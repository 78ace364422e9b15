/*
 * Matches arriving HID devices against descriptions read from ini files, and turns a match with
 * usable reports into an open HIDDevice in the notifier's device list. Construction fills the
 * descriptions; initialise() then registers two callbacks with the HID bus, which bring arrivals
 * to addDevice() and departures to removeDevice(). Both change the device list under Lock(). The
 * callbacks hold a bare pointer to the notifier, so the destructor has to end the watch.
 */
#include "HIDProductNotifier.h"

#include "DeviceSharedState.h"
#include "HIDDevice.h"
#include "HidBus.h"
#include "HidEnumerate.h"
#include "Log.h"

#include <algorithm>

HIDProductNotifier::HIDProductNotifier()
{
    for (const std::string& path : thirdPartyIniPaths())
        loadThirdPartyIniFile(path);
}

HIDProductNotifier::~HIDProductNotifier()
{
    // watch_ is not positive when initialise() was never called or got no watch, and then there is
    // nothing to end.
    if (watch_ > 0)
        platform::HidBus::instance().unwatch(watch_);
}

void HIDProductNotifier::loadThirdPartyIniFile(const std::string& path)
{
    ::loadThirdPartyIniFile(path, descriptions_);
}

void HIDProductNotifier::initialise()
{
    watch_ = platform::HidBus::instance().watch(
        [this](std::shared_ptr<platform::HidDevice> device) { addDevice(std::move(device)); },
        [this](std::shared_ptr<platform::HidDevice> device) { removeDevice(device); });
    if (watch_ <= 0)
        hvlog(1, kLogDevice, "Could not create HID Manager\n");
}

void HIDProductNotifier::addDevice(std::shared_ptr<platform::HidDevice> device)
{
    // Held over the whole match and the opening of the board, so each way out below needs its own
    // Unlock().
    Lock();
    hvlog(4, kLogDevice, "HID Device Connected %p\n", static_cast<void*>(device.get()));
    const uint32_t vendor = device->vendorId(), product = device->productId();
    const std::vector<uint8_t>& bytes = device->reportDescriptor();
    const nuvra::HidDescriptor descriptor = nuvra::parseHidReportDescriptor(bytes.data(), bytes.size());
    const _third_party_device_description* chosen = nullptr;
    // The first match wins. A description with product 0 fits every product of its vendor, so an
    // entry for one exact product has to stand before it to be chosen.
    for (const _third_party_device_description& d : descriptions_) {
        const bool conforms = hidConformsTo(descriptor, uint16_t(d.usagePage), uint16_t(d.usage)) ||
                              (device->primaryUsagePage() == d.usagePage && device->primaryUsage() == d.usage);
        if (!conforms)
            continue;
        hvlog(4, kLogDevice, "HID Device Connected %x %x %x %x\n", vendor, product, d.usagePage, d.usage);
        if (d.vendorId == vendor && (d.productId == product || d.productId == 0)) {
            chosen = &d;
            break;
        }
    }
    if (!chosen) {
        Unlock();
        return;
    }
    // The counts keep the largest value among the elements of the chosen usage page; outputs and
    // features must also carry the report ID the description names. A count still 0 afterwards
    // means no such report was found.
    uint32_t inputReportId = 0, inputCount = 0, outputCount = 0, featureCount = 0;
    int index = 0;
    for (const nuvra::HidElement& e : descriptor.elements) {
        ++index;
        if (e.usagePage != chosen->usagePage)
            continue;
        switch (e.type) {
        case nuvra::HidElementType::Collection:
            hvlog(4, kLogDevice, "\t[%d] Collection %x/%x\n", index, e.usagePage, e.usage);
            break;
        case nuvra::HidElementType::Input:
            inputReportId = e.reportId;
            inputCount = std::max(inputCount, e.reportCount);
            break;
        case nuvra::HidElementType::Output:
            if (e.reportId == chosen->outputReportId)
                outputCount = std::max(outputCount, e.reportCount);
            break;
        case nuvra::HidElementType::Feature:
            if (e.reportId == chosen->featureReportId) {
                featureCount = std::max(featureCount, e.reportCount);
                hvlog(4, kLogDevice, "\t\t[%d] Feature ID %d size %d count %d\n", index, int(e.reportId),
                      int(e.reportSize), int(e.reportCount));
            }
            break;
        }
    }
    // A board needs somewhere to read and somewhere to send its commands.
    if (featureCount == 0 || inputCount == 0) {
        Unlock();
        return;
    }
    // outputCount may be 0 here: a missing output report is no ground for refusal.
    hvlog(1, kLogDevice, "HID Device Added %p\n", static_cast<void*>(device.get()));
    auto* board = new HIDDevice(device, inputReportId, inputCount, chosen->featureReportId, featureCount,
                                chosen->outputReportId, outputCount);
    // Only an opened board enters the list; one that fails to open is disposed of here, as nothing
    // else knows it.
    if (board->open()) {
        append(board);
        if (DeviceSharedState* state = board->sharedState()) {
            if (nuvra::DeviceStateBlock* block = state->block()) {
                block->hidVendor = vendor;
                block->hidProduct = product;
                block->hidUsage = chosen->usage;
            }
        }
    } else {
        NuvraDevice::Dispose(board);
    }
    Unlock();
}

void HIDProductNotifier::removeDevice(const std::shared_ptr<platform::HidDevice>& device)
{
    Lock();
    hvlog(1, kLogDevice, "HID Device Removed %p\n", static_cast<void*>(device.get()));
    // The slot is set to null instead of being erased, which keeps the iteration valid.
    // dynamic_cast gives null for an emptied slot, so later passes skip it. The slot is cleared
    // even if Dispose() has to leave the board in memory.
    for (NuvraDevice*& entry : devices_) {
        auto* board = dynamic_cast<HIDDevice*>(entry);
        if (board && board->device() == device) {
            board->markRemoved();
            NuvraDevice::Dispose(board);
            entry = nullptr;
        }
    }
    Unlock();
}
