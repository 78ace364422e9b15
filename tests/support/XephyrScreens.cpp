/*
 * Brings up a nested X server with several screens: a host display large enough for all of them,
 * then Xephyr inside it, then a wait until clients can connect. start() returns false at the first
 * step that fails.
 */
#include "XephyrScreens.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <unistd.h>

bool XephyrScreens::start(const std::vector<std::pair<int, int>>& sizes)
{
    if (!programAvailable("Xephyr") || sizes.empty())
        return false;
    int width = 0, height = 0;
    for (const auto& s : sizes) {
        // Widths add up and the tallest screen sets the height: 1920x1080 beside 1280x1024 needs
        // 3200x1080.
        width += s.first;
        height = std::max(height, s.second);
    }
    if (!host_.start(false, width, height))
        return false;
    std::vector<std::string> argv{"env", "DISPLAY=" + host_.name(), "Xephyr", "-displayfd", "3", "-noreset",
                                  "-nolisten", "tcp", "+xinerama", "-extension", "RANDR"};
    int x = 0;
    for (const auto& s : sizes) {
        argv.push_back("-screen");
        argv.push_back(std::to_string(s.first) + "x" + std::to_string(s.second) + "+" + std::to_string(x) + "+0");
        x += s.first;
    }
    if (!xephyr_.start(argv, 3))
        return false;
    std::string number;
    // Xephyr picks a free display and reports its number on descriptor 3, as -displayfd asks.
    if (!xephyr_.readReport(&number))
        return false;
    display_ = ":" + number;
    // Xinerama answers once the server takes clients; xdotool is the probe.
    const std::string probe = "DISPLAY=" + display_ + " xdotool getdisplaygeometry >/dev/null 2>&1";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::system(probe.c_str()) != 0) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        usleep(50000);
    }
    return true;
}

void XephyrScreens::stop()
{
    // Xephyr goes first because it is a client of the host display.
    xephyr_.stop();
    host_.stop();
}
