// Several screens side by side for the programs under test: Xephyr with
// Xinerama (and without RandR) inside a private Xvfb, which Qt sees as
// virtual-sibling screens and XTest and xdotool span (Xvfb alone gives Qt one
// screen).
#pragma once

#include "TestPeers.h"

#include <string>
#include <utility>
#include <vector>

class XephyrScreens {
public:
    // Screens of these sizes, left to right from x = 0, tops at y = 0.
    bool start(const std::vector<std::pair<int, int>>& sizes);
    const std::string& name() const { return display_; }   // ":N", the Xephyr display
    void stop();

private:
    XvfbDisplay host_;
    ChildProcess xephyr_;
    std::string display_;
};
