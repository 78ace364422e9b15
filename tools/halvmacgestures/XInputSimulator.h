// The process's one input simulator, forwarding to its implementation.
#pragma once

#include "XInputSimulatorImpl.h"

#include <memory>

class XInputSimulator {
public:
    static XInputSimulator& getInstance();
    // Replaces the implementation (the X display's by default, made on first use).
    void setImplementation(std::unique_ptr<XInputSimulatorImpl> impl);
    XInputSimulatorImpl& impl();

    void mouseMoveTo(int x, int y, xinput::EventType type) { impl().mouseMoveTo(x, y, type); }
    void mouseClick(int button) { impl().mouseClick(button); }
    void mouseScrollY(int amount) { impl().mouseScrollY(amount); }
    void setStop(bool stop) { impl().setStop(stop); }
    void keyClick(int key, unsigned long flags) { impl().keyClick(key, flags); }
    void keyCtrlSequence(unsigned short key) { impl().keyCtrlSequence(key); }

private:
    XInputSimulator() = default;
    std::unique_ptr<XInputSimulatorImpl> impl_;
};

// Made by the program: the X display's implementation.
std::unique_ptr<XInputSimulatorImpl> makeDefaultInputSimulator();
