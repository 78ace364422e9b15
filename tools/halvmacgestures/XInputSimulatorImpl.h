// System input of the gesture translator: pointer, wheel and keys. Key numbers
// and flags are the translator's own; an implementation maps them to the
// system's (see XInputSimulatorImplX11).
#pragma once

#include <string>

namespace xinput {

enum EventType { MouseMoved = 5, LeftMouseDragged = 6 };

enum Flags : unsigned long {
    NoFlags = 0,
    NonCoalesced = 0x100,
    Control = 0x40000,
    Command = 0x100000,
    SecondaryFn = 0x800000,
};

enum Key : int {
    KeyR = 15,
    KeyEqual = 24,
    KeyMinus = 27,
    KeyL = 37,
    KeySuper = 55,   // the launcher's key where no launcher is set
    KeyControl = 59,
    KeyF11 = 103,
    KeyLeft = 123,
    KeyRight = 124,
    KeyDown = 125,
    KeyUp = 126,
};

constexpr int kNoKey = 0xFFFF;

} // namespace xinput

class XInputSimulatorImpl {
public:
    virtual ~XInputSimulatorImpl() = default;
    // Board coordinates as 12-bit fractions of the display.
    virtual void mouseMoveTo(int x, int y, xinput::EventType type) = 0;
    virtual void mouseMoveRelative(int dx, int dy, xinput::EventType type) = 0;
    virtual void mouseDown(int button) = 0;   // 1 left, 2 right, 3 middle
    virtual void mouseUp(int button) = 0;
    virtual void mouseClick(int button) = 0;
    virtual void mouseDbClick(int button, int clickCount) = 0;
    virtual void mouseScrollX(int amount) = 0;
    virtual void mouseScrollY(int amount) = 0;   // pixels, positive downwards
    virtual void setStop(bool stop) = 0;
    virtual void keyDown(int key, unsigned long flags) = 0;
    virtual void keyUp(int key, unsigned long flags) = 0;   // releases what keyDown with these flags pressed
    virtual void keyClick(int key, unsigned long flags) = 0;
    virtual int charToKeyCode(char c) = 0;   // kNoKey when no key gives it
    virtual void keySequence(const std::string& text) = 0;
    virtual void keyCtrlSequence(unsigned short key) = 0;
};
