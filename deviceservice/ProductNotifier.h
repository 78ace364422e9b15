// Notifiers turn the system's arrival and removal reports into board objects.
// HardwareNotifier owns one ProductNotifier per board family.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class NuvraDevice;

class ProductNotifier {
public:
    virtual ~ProductNotifier();
    virtual void initialise() = 0;

    void Lock() { mutex_.lock(); }
    void Unlock() { mutex_.unlock(); }

    // Appends an opened board; the notifier owns it from now on.
    void append(NuvraDevice* device);
    // Deletes every listed board at location; returns whether one was removed.
    bool removeLocation(uint32_t location);
    size_t deviceCount();

protected:
    // Entries become null when their board is removed; the list is never compacted.
    std::vector<NuvraDevice*> devices_;
    std::recursive_mutex mutex_;   // guards devices_
};

// A notifier fed by a registry of located devices (USB and serial ports).
class IOKitProductNotifier : public ProductNotifier {
public:
    explicit IOKitProductNotifier(std::string plane) : plane_(std::move(plane)) {}
    // The first non-null device at location, or null.
    NuvraDevice* findDeviceLocation(uint32_t location);
    // Deletes every device at location; true when at least one was removed.
    virtual bool removeDevice(uint32_t location);

protected:
    std::string plane_;
};

class HardwareNotifier {
public:
    HardwareNotifier() = default;
    ~HardwareNotifier();   // deletes the product notifiers in list order
    HardwareNotifier(const HardwareNotifier&) = delete;
    HardwareNotifier& operator=(const HardwareNotifier&) = delete;

    // Creates and arms every notifier; boards already present are added.
    void arm();
    // arm(), then runs the main run loop until it is stopped.
    int run();

    const std::vector<ProductNotifier*>& notifiers() const { return notifiers_; }

private:
    std::vector<ProductNotifier*> notifiers_;
};
