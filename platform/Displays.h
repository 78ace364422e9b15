// Bounds of the active displays: XRandR monitors on the X display named by
// DISPLAY; on the simulated bus without an X server, one fixed 1920 x 1080 screen.
#pragma once

#include <vector>

namespace platform {

struct DisplayBounds {
    int x, y, width, height;
};

// At most max displays, the main display first; empty when none is known.
std::vector<DisplayBounds> activeDisplays(int max);

} // namespace platform
