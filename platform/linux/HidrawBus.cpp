/*
 * Finds hidraw nodes through udev, keeps one device object per sysfs path and tells the watchers
 * as nodes come and go. A new watcher is first given the devices already in the map, then a scan
 * adds those not yet there; later events go to all watchers. An opened device reads on a thread of
 * its own, which posts reports to the main run loop, where the handler runs. Closing drops the
 * handler and joins that thread before the hidapi handle goes.
 */
#include "linux/HidrawBus.h"

#include "RunLoop.h"

#include <hidapi/hidapi.h>
#include <libudev.h>
#include <sys/sysmacros.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <thread>
#include <vector>

namespace platform {

namespace {

constexpr int kMaxReport = 4096;
// Bounds how long close() waits for the reader, which looks at stop_ between two reads.
constexpr int kReadTimeoutMs = 100;

// The usage pair of the first top-level collection of a descriptor.
void firstCollection(const std::vector<uint8_t>& d, uint16_t* page, uint16_t* usage)
{
    // Walks the descriptor item by item up to the first collection. The bytes 05 01 09 06 A1 01
    // set page 1, then usage 6, and the collection item A1 ends the walk with that pair.
    uint32_t globalPage = 0, localUsage = 0;
    bool haveUsage = false;
    for (size_t i = 0; i < d.size();) {
        uint8_t prefix = d[i];
        if (prefix == 0xFE) {
            if (i + 1 >= d.size())
                return;
            // A long item has a prefix, a size byte and a tag byte before its data: with a size of
            // 2 the walk moves on by 5 bytes.
            i += 3 + d[i + 1];
            continue;
        }
        // The low two bits give the data size, where 3 stands for 4 bytes. An item that would run
        // past the end stops the walk.
        size_t size = (prefix & 3) == 3 ? 4 : (prefix & 3);
        if (i + 1 + size > d.size())
            return;
        uint32_t value = 0;
        for (size_t k = 0; k < size; ++k)
            value |= uint32_t(d[i + 1 + k]) << (8 * k);
        uint8_t tag = prefix & 0xFC;
        if (tag == 0x04) {
            globalPage = value;
        } else if (tag == 0x08 && !haveUsage) {
            localUsage = value;
            haveUsage = true;
            if (size == 4) {
                *page = uint16_t(value >> 16);
                *usage = uint16_t(value);
            }
        } else if (tag == 0xA0) {
            if (size != 4 || !haveUsage)
                *page = uint16_t(globalPage), *usage = uint16_t(localUsage);
            return;
        }
        i += 1 + size;
    }
}

} // namespace

class HidrawDevice : public HidDevice, public std::enable_shared_from_this<HidrawDevice> {
public:
    HidrawDevice(std::string node, uint32_t location, uint16_t vendor, uint16_t product,
                 std::vector<uint8_t> descriptor)
        : node_(std::move(node)), location_(location), vendor_(vendor), product_(product),
          descriptor_(std::move(descriptor))
    {
        firstCollection(descriptor_, &page_, &usage_);
    }
    // The reader thread uses this object through a bare pointer, so it has to be joined before the
    // members go.
    ~HidrawDevice() override { close(); }

    uint32_t location() const override { return location_; }
    uint16_t vendorId() const override { return vendor_; }
    uint16_t productId() const override { return product_; }
    uint16_t primaryUsagePage() const override { return page_; }
    uint16_t primaryUsage() const override { return usage_; }
    const std::vector<uint8_t>& reportDescriptor() const override { return descriptor_; }

    int open(InputHandler handler) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (device_)
            return -1;
        hid_init();
        device_ = hid_open_path(node_.c_str());
        if (!device_)
            return -1;
        handler_ = std::make_shared<InputHandler>(std::move(handler));
        stop_ = false;
        // The reader holds the handler weakly, so that dropping handler_ in close() is enough to
        // end delivery.
        std::weak_ptr<InputHandler> target = handler_;
        hid_device* device = device_;
        reader_ = std::thread([this, device, target] { readLoop(device, target); });
        return 0;
    }

    void close() override
    {
        std::thread reader;
        hid_device* device = nullptr;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
            handler_.reset();   // reports already posted are dropped
            reader.swap(reader_);
            device = device_;
            device_ = nullptr;
        }
        // Joined outside the mutex, so that other calls need not wait out a read time-out, and
        // before hid_close, since the reader still uses the device.
        if (reader.joinable())
            reader.join();
        if (device)
            hid_close(device);
    }

    int sendFeatureReport(const uint8_t* report, int length) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return device_ ? hid_send_feature_report(device_, report, size_t(length)) : -1;
    }

    int sendOutputReport(const uint8_t* report, int length) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return device_ ? hid_write(device_, report, size_t(length)) : -1;
    }

private:
    void readLoop(hid_device* device, std::weak_ptr<InputHandler> target)
    {
        std::vector<uint8_t> buffer(kMaxReport);
        while (!stop_) {
            int n = hid_read_timeout(device, buffer.data(), buffer.size(), kReadTimeoutMs);
            if (n < 0)
                break;   // the device has gone; udev reports its removal
            if (n == 0)
                continue;
            // Copied, because the next read may overwrite the buffer before the main loop gets to
            // this report.
            std::vector<uint8_t> report(buffer.begin(), buffer.begin() + n);
            RunLoop::main().post([target, report] {
                if (auto handler = target.lock())
                    (*handler)(report.data(), int(report.size()));
            });
        }
    }

    const std::string node_;
    const uint32_t location_;
    const uint16_t vendor_, product_;
    uint16_t page_ = 0, usage_ = 0;
    const std::vector<uint8_t> descriptor_;
    std::mutex mutex_;   // guards device_, handler_ and reader_
    hid_device* device_ = nullptr;
    std::shared_ptr<InputHandler> handler_;
    std::thread reader_;
    std::atomic<bool> stop_{false};
};

HidrawBus::HidrawBus() : monitor_("hidraw")
{
}

HidrawBus::~HidrawBus()
{
    devices_.clear();
}

std::shared_ptr<HidrawDevice> HidrawBus::describe(udev_device* device)
{
    const char* node = udev_device_get_devnode(device);
    const char* syspath = udev_device_get_syspath(device);
    udev_device* hid = udev_device_get_parent_with_subsystem_devtype(device, "hid", nullptr);
    if (!node || !syspath || !hid)
        return nullptr;
    const char* id = udev_device_get_property_value(hid, "HID_ID");
    unsigned bus = 0, vendor = 0, product = 0;
    // HID_ID holds three hex numbers: "0003:00001234:0000ABCD" gives vendor 0x1234 and product
    // 0xABCD.
    if (!id || std::sscanf(id, "%x:%x:%x", &bus, &vendor, &product) != 3)
        return nullptr;
    // If the file cannot be read the descriptor is empty, and usage page and usage stay 0.
    std::ifstream file(std::string(syspath) + "/device/report_descriptor", std::ios::binary);
    std::vector<uint8_t> descriptor((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    dev_t number = udev_device_get_devnum(device);
    // The node's minor number fills the low 24 bits and leaves the top byte alone: minor 5 gives
    // 0x48000005.
    uint32_t location = 0x48000000u | (uint32_t(minor(number)) & 0xFFFFFF);
    return std::make_shared<HidrawDevice>(node, location, uint16_t(vendor), uint16_t(product),
                                          std::move(descriptor));
}

void HidrawBus::arrived(udev_device* device, int onlyId)
{
    const char* syspath = udev_device_get_syspath(device);
    // A node can turn up both in a scan and as an event; the second sighting ends here.
    if (!syspath || devices_.count(syspath))
        return;
    std::shared_ptr<HidrawDevice> hid = describe(device);
    if (!hid)
        return;
    devices_[syspath] = hid;
    // A scan made for a new watcher reports to that one only; 0 means all of them.
    if (onlyId != 0)
        watchers_.forOne(onlyId, [&](Watcher& w) { w.arrived(hid); });
    else
        watchers_.forEach([&](Watcher& w) { w.arrived(hid); });
}

void HidrawBus::onEvent(const char* action, udev_device* device)
{
    const char* syspath = udev_device_get_syspath(device);
    if (std::strcmp(action, "add") == 0) {
        arrived(device, 0);
    } else if (syspath && std::strcmp(action, "remove") == 0) {
        auto it = devices_.find(syspath);
        if (it != devices_.end()) {
            // Keeps the device alive after the erase, until the watchers have been told.
            std::shared_ptr<HidrawDevice> gone = it->second;
            devices_.erase(it);
            watchers_.forEach([&](Watcher& w) { w.removed(gone); });
        }
    }
}

int HidrawBus::watch(Arrival arrived, Removal removed)
{
    if (!monitor_.available())
        return -1;
    // Added before the scan below, which reports to the watcher by this id.
    int id = watchers_.add(Watcher{std::move(arrived), std::move(removed)});
    monitor_.start([this](const char* action, udev_device* device) { onEvent(action, device); });
    // Devices already known go to the new watcher; a scan adds the others.
    std::map<std::string, std::shared_ptr<HidrawDevice>> known = devices_;
    // Runs over a copy, so a callback that leads to a change in devices_ does not upset the loop.
    for (const auto& entry : known)
        watchers_.forOne(id, [&](Watcher& w) { w.arrived(entry.second); });
    // arrived() skips the paths already in devices_, so the devices handed over above are not
    // reported twice.
    monitor_.enumerate([this, id](udev_device* device) { this->arrived(device, id); });
    return id;
}

void HidrawBus::unwatch(int id)
{
    watchers_.remove(id);
}

} // namespace platform
