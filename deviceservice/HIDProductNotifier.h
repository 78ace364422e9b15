// Watches every HID device and opens those that the HID device list names as boards.
#pragma once

#include "ProductNotifier.h"
#include "ThirdPartyDevices.h"

#include <memory>
#include <vector>

namespace platform { class HidDevice; }

class HIDProductNotifier : public ProductNotifier {
public:
    // Loads the system-wide list, then the user's.
    HIDProductNotifier();
    ~HIDProductNotifier() override;
    void initialise() override;

    void loadThirdPartyIniFile(const std::string& path);
    void addDevice(std::shared_ptr<platform::HidDevice> device);
    void removeDevice(const std::shared_ptr<platform::HidDevice>& device);
    const std::vector<_third_party_device_description>& descriptions() const { return descriptions_; }

private:
    std::vector<_third_party_device_description> descriptions_;
    int watch_ = -1;
};
