// Display bounds from XRandR monitors on the X display named by DISPLAY.
// Xlib stays inside this directory.
#pragma once

#include "Displays.h"

#include <vector>

namespace platform {

// Active monitors, the primary first; empty without an X server.
std::vector<DisplayBounds> xrandrDisplays(int max);

} // namespace platform
