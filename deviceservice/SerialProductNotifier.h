// Finds serial and Bluetooth serial ports and hands each to a SerialDevice.
#pragma once

#include "ProductNotifier.h"

namespace platform { struct SerialPortInfo; }

class SerialProductNotifier : public IOKitProductNotifier {
public:
    SerialProductNotifier();
    ~SerialProductNotifier() override;
    void initialise() override;

    void addDevice(const platform::SerialPortInfo& port);
    // A port without a known location takes every serial board with it.
    void removePort(uint32_t location, bool known);

private:
    int watch_ = -1;
};
