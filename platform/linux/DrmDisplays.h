// The screens as the kernel knows them, for a service that has no display of
// its own: the connected DRM outputs in sysfs and their preferred modes, else
// the framebuffer the kernel set up at boot; and the kernel's announcement of
// a monitor plugged or unplugged. Only files are read: opening a DRM card
// could make the service its master before the desktop's compositor starts.
#pragma once

#include "Displays.h"

#include <functional>
#include <string>
#include <vector>

namespace platform {

struct DrmConnector {
    std::string name;     // "HDMI-A-1", as in sysfs's "card0-HDMI-A-1"
    unsigned card = 0;
    long id = -1;         // the kernel's connector id, -1 when sysfs does not give it
    bool connected = false;
    bool enabled = false; // the output shows a picture
    int width = 0;        // first mode listed (the preferred one); 0 when none
    int height = 0;
};

// Every connector under sysRoot/class/drm, in directory order.
std::vector<DrmConnector> readDrmConnectors(const std::string& sysRoot);

// The screens of the connected outputs with a known mode, side by side from
// x = 0 with their top edges at y = 0: built-in panels (eDP, LVDS, DSI) first,
// as desktops make them the main screen, then by card and connector number.
// Only outputs that show a picture count, unless none does (before any
// desktop has lit them).
std::vector<DisplayBounds> layOutDrmConnectors(std::vector<DrmConnector> connectors);

// The size of sysRoot/class/graphics/fb0 (its virtual_size), as one screen.
bool readFramebufferSize(const std::string& sysRoot, DisplayBounds* screen);

// The DRM outputs laid out, else the framebuffer; empty when neither is known.
std::vector<DisplayBounds> kernelDisplays(const std::string& sysRoot = "/sys");

// Calls onChange on the main run loop once the kernel's display events (udev
// "drm" events: a monitor plugged or unplugged) have been quiet for quietMs.
// Main loop thread only; a second call replaces the first's callback.
void watchDrmChanges(std::function<void()> onChange, int quietMs = 1000);

} // namespace platform
