// What the service's uinput pointer writes for each posted action: pure
// functions from an action to the evdev events that carry it, each action's
// frames ended by SYN_REPORT. No kernel header here: codes are plain numbers
// (linux/input-event-codes.h names them in the .cpp and the tests).
#pragma once

#include "Displays.h"
#include "PointerOutput.h"

#include <cstdint>
#include <vector>

namespace platform {

struct EvdevEvent {
    uint16_t type;
    uint16_t code;
    int32_t value;
    bool operator==(const EvdevEvent& o) const { return type == o.type && code == o.code && value == o.value; }
};

// Both absolute axes of the device run from 0 to this value whatever the
// desktop's size, so a monitor plugged or a mode changed needs no new device.
constexpr int kUinputAxisMax = 65535;

// The axis value for a desktop pixel on a desktop that spans [origin,
// origin + extent): the middle of that pixel's share of the axis, so that the
// X server (through its libinput driver) and Wayland compositors, which scale
// the axis onto their desktop, put the pointer on that same pixel. Pixels off
// the desktop land on its edge, where X would clamp an XTest motion.
int uinputAxisValue(int pixel, int origin, int extent);

// A move, press or release at (x, y): the motion as one frame, then the
// button, if any, as a frame of its own, so that every reader sees the press
// at the new position. desktop is the bounding box of all screens.
std::vector<EvdevEvent> uinputPostEvents(PointerEvent event, int x, int y, const DisplayBounds& desktop);

// One wheel step per axis that is not 0 (dy > 0 up, dx > 0 right), in one frame;
// nothing when both are 0.
std::vector<EvdevEvent> uinputScrollEvents(int dy, int dx);

// Releases of the given held buttons, in that order, in one frame; nothing
// when none is held.
std::vector<EvdevEvent> uinputReleaseEvents(const std::vector<uint16_t>& held);

// The buttons the device announces: left, right and middle, and no key. A
// keyboard key would make the kernel's joystick driver take the device for a
// joystick, and the service posts none.
std::vector<uint16_t> uinputButtonCodes();

} // namespace platform
