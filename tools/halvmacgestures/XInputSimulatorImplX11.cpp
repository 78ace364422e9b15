/*
 * Turns the translator's pointer, wheel and key calls into events on an XTestPointer. Pointer
 * calls share m_currentX and m_currentY, the last position sent from here; the real pointer is not
 * read back, so clicks land where the last move went. Key calls go through keysymOf() and
 * sendKey(), and keyDown() records the modifiers it pressed for keyUp() to release, so the two
 * belong in pairs. Wheel pixels collect in m_pendingPixels until they make a whole click.
 */
#include "XInputSimulatorImplX11.h"

#include "XInputSimulator.h"
#include "linux/XTestPointer.h"
#include "printDebug.h"

#include <QGuiApplication>
#include <QScreen>

#include <cstdlib>

using namespace xinput;

namespace {

// X keysyms (X11/keysymdef.h).
constexpr unsigned long kControlL = 0xFFE3, kSuperL = 0xFFEB;

QRect screenRect()
{
    QScreen* screen = QGuiApplication::primaryScreen();
    // The fixed size stands in when Qt reports no primary screen, so the scaling still has a width
    // and height.
    return screen ? screen->geometry() : QRect(0, 0, 1920, 1080);
}

} // namespace

std::unique_ptr<XInputSimulatorImpl> makeDefaultInputSimulator()
{
    return std::make_unique<XInputSimulatorImplX11>();
}

XInputSimulatorImplX11::XInputSimulatorImplX11() : m_x(std::make_unique<platform::XTestPointer>()) {}

XInputSimulatorImplX11::~XInputSimulatorImplX11() = default;

unsigned long XInputSimulatorImplX11::keysymOf(int key)
{
    switch (key) {
    case KeyR: return 'r';
    case KeyEqual: return '=';
    case KeyMinus: return '-';
    case KeyL: return 'l';
    case KeySuper: return kSuperL;
    case KeyControl: return kControlL;
    case KeyF11: return 0xFFC8;
    case KeyLeft: return 0xFF51;
    case KeyUp: return 0xFF52;
    case KeyRight: return 0xFF53;
    case KeyDown: return 0xFF54;
    // Character keys carry their code above the base: 'A' (0x41) is key 0x10041 and maps back to
    // 0x41, which is also its X keysym. Anything else gives 0, meaning no key.
    default: return key > kCharKeyBase && key < kCharKeyBase + 0x100 ? (unsigned long)(key - kCharKeyBase) : 0;
    }
}

void XInputSimulatorImplX11::mouseMoveTo(int x, int y, EventType)
{
    const QRect r = screenRect();
    // On a screen 1920 wide, x = 2048 gives 2048 * 1920 >> 12 = 960, and 4095 gives 1919, the last
    // column. The 64-bit product cannot overflow, and the screen's own offset is added afterwards.
    m_currentX = r.left() + int((int64_t(x) * r.width()) >> 12);
    m_currentY = r.top() + int((int64_t(y) * r.height()) >> 12);
    m_x->post(platform::PointerEvent::Move, m_currentX, m_currentY);
}

void XInputSimulatorImplX11::mouseMoveRelative(int dx, int dy, EventType)
{
    const QRect r = screenRect();
    const int x = m_currentX + dx, y = m_currentY + dy;
    // A move that would leave the screen is dropped whole, not clamped, and the stored position
    // stays. QRect::right() is left + width - 1, hence the + 1.
    if (x < r.left() || y < r.top() || x > r.right() + 1 || y > r.bottom() + 1)
        return;
    m_currentX = x, m_currentY = y;
    m_x->post(platform::PointerEvent::Move, x, y);
}

void XInputSimulatorImplX11::button(int b, bool down)
{
    using platform::PointerEvent;
    switch (b) {
    case 1: m_x->post(down ? PointerEvent::LeftDown : PointerEvent::LeftUp, m_currentX, m_currentY); break;
    case 2: m_x->post(down ? PointerEvent::RightDown : PointerEvent::RightUp, m_currentX, m_currentY); break;
    case 3: m_x->middleButton(down); break;
    default: break;
    }
}

void XInputSimulatorImplX11::mouseDown(int b)
{
    button(b, true);
}

void XInputSimulatorImplX11::mouseUp(int b)
{
    button(b, false);
}

void XInputSimulatorImplX11::mouseClick(int b)
{
    mouseDown(b);
    mouseUp(b);
}

void XInputSimulatorImplX11::mouseDbClick(int b, int clickCount)
{
    // X has no click count: the clicks themselves make a double click.
    for (int i = 0; i < std::max(1, clickCount); ++i)
        mouseClick(b == 2 ? 2 : 1);
}

void XInputSimulatorImplX11::mouseScrollX(int amount)
{
    // One unit is a whole scroll step here, unlike the pixels of mouseScrollY.
    for (int i = 0; i < std::abs(amount); ++i)
        m_x->scroll(0, amount < 0 ? -1 : 1);
}

void XInputSimulatorImplX11::mouseScrollY(int amount)
{
    printDebug("Scrolling 60 pixels");
    // The remainder carries over between calls: three calls of 9 make 27, which sends one click
    // and keeps 7. Movement the other way first uses up what is pending.
    m_pendingPixels += amount;
    while (std::abs(m_pendingPixels) >= kPixelsPerClick) {
        const int sign = m_pendingPixels > 0 ? 1 : -1;
        m_x->scroll(sign, 0);   // button 4 for positive, 5 for negative
        m_pendingPixels -= sign * kPixelsPerClick;
    }
}

void XInputSimulatorImplX11::sendKey(int key, bool down)
{
    const unsigned long keysym = keysymOf(key);
    const unsigned int code = keysym ? m_x->keycodeOf(keysym) : 0;
    // A key without a keysym, or without a keycode on this display, is skipped silently, on press
    // and release alike.
    if (code)
        m_x->key(code, down);
}

void XInputSimulatorImplX11::keyDown(int key, unsigned long flags)
{
    // Command and Control are both Ctrl here; Fn has no key.
    if ((flags & (Command | Control)) && std::find(m_heldModifiers.begin(), m_heldModifiers.end(), KeyControl) ==
                                             m_heldModifiers.end()) {
        // Ctrl goes down before the key so that the key is seen as a shortcut. It is recorded
        // once, so repeated keyDown calls do not press it again.
        sendKey(KeyControl, true);
        m_heldModifiers.push_back(KeyControl);
    }
    sendKey(key, true);
}

void XInputSimulatorImplX11::keyUp(int key, unsigned long)
{
    // The key is released while the modifier is still down, the reverse of the order in keyDown.
    sendKey(key, false);
    // X holds modifiers as keys: whatever keyDown pressed is released here.
    for (int modifier : m_heldModifiers)
        sendKey(modifier, false);
    m_heldModifiers.clear();
}

void XInputSimulatorImplX11::keyClick(int key, unsigned long flags)
{
    keyDown(key, flags);
    keyUp(key, flags);
}

int XInputSimulatorImplX11::charToKeyCode(char c)
{
    // Made unsigned so that bytes from 0x80 up fail the range test below instead of turning
    // negative.
    const unsigned char u = static_cast<unsigned char>(c);
    // The fixed keys win: '=' returns KeyEqual, not 0x1003D.
    for (int key : {int(KeyR), int(KeyEqual), int(KeyMinus), int(KeyL)})
        if (keysymOf(key) == u)
            return key;
    if (u < 0x20 || u > 0x7E || !m_x->keycodeOf(u))
        return kNoKey;
    return kCharKeyBase + u;
}

void XInputSimulatorImplX11::keySequence(const std::string& text)
{
    for (char c : text) {
        const int key = charToKeyCode(c);
        if (key != kNoKey)   // characters no key gives are skipped
            keyClick(key, NoFlags);
    }
}

void XInputSimulatorImplX11::keyCtrlSequence(unsigned short key)
{
    printDebug("keyCtrlSequence %d \n", key);
    // The Control flag makes keyDown press Ctrl first, and the keyUp that follows releases it
    // after the key.
    keyDown(key, Control);
    keyUp(key, Control);
    keyUp(KeyControl, NoFlags);
}
