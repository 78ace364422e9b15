#include "Displays.h"

#include "linux/XRandRDisplays.h"

#include <cstdlib>

namespace platform {

std::vector<DisplayBounds> activeDisplays(int max)
{
    std::vector<DisplayBounds> displays = xrandrDisplays(max);
    const char* sim = std::getenv("HALVANE_SIM");
    // The simulated machine has one fixed screen unless a real X server is named.
    if (displays.empty() && sim && *sim && max > 0)
        displays.push_back(DisplayBounds{0, 0, 1920, 1080});
    return displays;
}

} // namespace platform
