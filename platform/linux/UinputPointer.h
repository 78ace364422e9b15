// System input through a uinput device of the process's own ("Halvane board
// pointer", vendor 0x0D48): an absolute mouse with axes over the whole
// desktop, the left, right and middle buttons and both wheels. The kernel
// hands it to every desktop, X11 or Wayland, through libinput. The device is
// made once and kept: a new desktop size only changes the mapping.
#pragma once

#include "Displays.h"
#include "PointerOutput.h"

#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace platform {

struct EvdevEvent;

constexpr const char* kUinputDeviceName = "Halvane board pointer";
constexpr int kUinputVendor = 0x0D48;

class UinputPointer : public PointerOutput {
public:
    // The desktop the pixels of post() refer to; false while it is unknown.
    using DesktopSource = std::function<bool(DisplayBounds*)>;

    // Makes the device through the uinput node at path. Null, with the reason
    // in *error, when the node cannot be opened or is no uinput node.
    static std::unique_ptr<UinputPointer> create(const std::string& path, std::string* error,
                                                 DesktopSource desktop = desktopBounds);
    // The node to use: HALVANE_UINPUT when set, else /dev/uinput.
    static std::string defaultPath();

    // Writes the events to fd (owned), which takes struct input_event records;
    // device is set when fd is a uinput device made by create().
    UinputPointer(int fd, bool device, DesktopSource desktop);
    ~UinputPointer() override;
    UinputPointer(const UinputPointer&) = delete;
    UinputPointer& operator=(const UinputPointer&) = delete;

    int post(PointerEvent event, int x, int y) override;
    int scroll(int dy, int dx) override;
    // The device has no keys: always an error.
    int key(unsigned int code, bool down) override;
    int releaseAll() override;
    void shutdown() override;

    // The kernel's name of the device ("input12"), empty when unknown.
    const std::string& sysName() const { return sysName_; }

private:
    int write(const std::vector<EvdevEvent>& events);   // under mutex_
    void track(const std::vector<EvdevEvent>& events);  // under mutex_
    int releaseHeld();                                   // under mutex_
    void closeDevice();                                  // under mutex_

    std::mutex mutex_;        // the descriptor and the held codes
    int fd_ = -1;
    bool device_ = false;
    DesktopSource desktop_;
    std::set<uint16_t> held_; // buttons written down and not yet up
    bool desktopReported_ = false;
    std::string sysName_;
};

} // namespace platform
