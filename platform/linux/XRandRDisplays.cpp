/*
 * Reads the monitor rectangles from the X server named by DISPLAY, over a connection opened and
 * closed within the call. The result is empty when there is no server to ask or max is not
 * positive.
 */
#include "linux/XRandRDisplays.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <cstdlib>

namespace platform {

std::vector<DisplayBounds> xrandrDisplays(int max)
{
    std::vector<DisplayBounds> out;
    const char* name = std::getenv("DISPLAY");
    if (!name || !*name || max <= 0)
        return out;
    Display* display = XOpenDisplay(name);
    if (!display)
        return out;
    int events = 0, errors = 0;
    if (XRRQueryExtension(display, &events, &errors)) {
        int count = 0;
        XRRMonitorInfo* monitors = XRRGetMonitors(display, DefaultRootWindow(display), True, &count);
        // The first pass takes primary monitors and the second the others, so a primary one leads
        // the list and survives a small max: with a secondary listed before the primary and max 1,
        // the primary is returned.
        for (int pass = 0; pass < 2; ++pass) {
            for (int i = 0; i < count && int(out.size()) < max; ++i) {
                if ((monitors[i].primary != 0) != (pass == 0))
                    continue;
                out.push_back(DisplayBounds{monitors[i].x, monitors[i].y, monitors[i].width, monitors[i].height});
            }
        }
        if (monitors)
            XRRFreeMonitors(monitors);
    }
    if (out.empty()) {
        // No RandR monitors: the whole root window is one display.
        Screen* screen = DefaultScreenOfDisplay(display);
        out.push_back(DisplayBounds{0, 0, WidthOfScreen(screen), HeightOfScreen(screen)});
    }
    XCloseDisplay(display);
    return out;
}

} // namespace platform
