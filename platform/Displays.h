// Bounds of the active displays, from the first source that knows them:
// 1. the XRandR monitors of the X display named by DISPLAY, when it answers;
// 2. the administrator's list of screens in /etc/xdg/Halvane/displays.conf;
// 3. on the simulated bus, one fixed 1920 x 1080 screen;
// 4. the kernel: the connected DRM outputs side by side, else the boot
//    framebuffer (linux/DrmDisplays.h).
#pragma once

#include <string>
#include <vector>

namespace platform {

struct DisplayBounds {
    int x, y, width, height;
};

constexpr const char* kDisplayListPath = "/etc/xdg/Halvane/displays.conf";

// At most max displays, the main display first; empty when none is known.
// Each read also becomes the desktop that desktopBounds() reports.
std::vector<DisplayBounds> activeDisplays(int max);

// The bounding box of every display of the latest read (reading them when
// none has been made yet); false while no display is known.
bool desktopBounds(DisplayBounds* desktop);

// Reads the displays again (logging the desktop when it changed).
void refreshDisplays();

// From now on reads the displays again whenever the kernel announces a
// monitor plugged or unplugged. Main loop thread only.
void watchDisplays();

// A list of screens, one "WIDTHxHEIGHT+X+Y" a line (the geometry that
// `xrandr --listmonitors` shows, with or without its "/millimetres"), the
// main screen first; blank lines and lines starting with '#' are skipped.
// False, with the line at fault in *error, for anything else or no screen.
bool parseDisplayList(const std::string& text, std::vector<DisplayBounds>* screens, std::string* error);

// The list in the file at path; false when there is none (*error empty) or it
// is malformed (*error says why).
bool readDisplayList(const std::string& path, std::vector<DisplayBounds>* screens, std::string* error);

} // namespace platform
