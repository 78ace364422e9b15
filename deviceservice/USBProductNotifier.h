// Finds the boards, hubs and receivers of one USB product and opens them.
#pragma once

#include "ProductNotifier.h"

#include <memory>

namespace platform { class UsbDevice; }

constexpr uint32_t kNuvraVendor = 0x0D48;

class USBProductNotifier : public IOKitProductNotifier {
public:
    USBProductNotifier(uint32_t vendor, uint32_t product);
    ~USBProductNotifier() override;
    void initialise() override;

    // Opens a board that arrived; a board that fails to open is deleted at once.
    void addDevice(std::shared_ptr<platform::UsbDevice> device);

private:
    uint32_t vendor_;
    uint32_t product_;
    int watch_ = -1;
};
