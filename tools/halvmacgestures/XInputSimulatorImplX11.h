// Input on the X display named by DISPLAY through XTest. Board coordinates
// are 12-bit fractions of the primary screen; Command and Control are Ctrl,
// Fn is none; wheel pixels add up to one click per 20.
#pragma once

#include "XInputSimulatorImpl.h"

#include <memory>
#include <vector>

namespace platform {
class XTestPointer;
}

class XInputSimulatorImplX11 : public XInputSimulatorImpl {
public:
    static constexpr int kPixelsPerClick = 20;
    static constexpr int kCharKeyBase = 0x10000;   // charToKeyCode's keys beyond the fixed ones

    XInputSimulatorImplX11();
    ~XInputSimulatorImplX11() override;

    void mouseMoveTo(int x, int y, xinput::EventType type) override;
    void mouseMoveRelative(int dx, int dy, xinput::EventType type) override;
    void mouseDown(int button) override;
    void mouseUp(int button) override;
    void mouseClick(int button) override;
    void mouseDbClick(int button, int clickCount) override;
    void mouseScrollX(int amount) override;
    void mouseScrollY(int amount) override;
    void setStop(bool stop) override { m_stop = stop; }
    void keyDown(int key, unsigned long flags) override;
    void keyUp(int key, unsigned long flags) override;
    void keyClick(int key, unsigned long flags) override;
    int charToKeyCode(char c) override;
    void keySequence(const std::string& text) override;
    void keyCtrlSequence(unsigned short key) override;

    // The keysym of one of our key numbers; 0 for none.
    static unsigned long keysymOf(int key);

private:
    void button(int button, bool down);
    void sendKey(int key, bool down);

    std::unique_ptr<platform::XTestPointer> m_x;
    int m_currentX = 500, m_currentY = 500;
    bool m_stop = true;
    int m_pendingPixels = 0;
    std::vector<int> m_heldModifiers;   // pressed by keyDown, released by keyUp
};
