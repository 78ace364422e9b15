/*
 * Grabs a key combination on the X root window and emits pressed() when its key press arrives
 * among the application's native events. registerKey() takes the grabs and installs the event
 * filter once; ungrab() releases them. A keycode_ of 0 means nothing is grabbed, and both ungrab()
 * and the filter then do nothing.
 */
#include "CalibrationHotkey.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QX11Info>

#include <xcb/xcb.h>
// Xlib last: its macros (None, Status, KeyPress) must not reach Qt headers.
#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace {

constexpr unsigned int kModifiers = ControlMask | Mod1Mask | ShiftMask;
// NumLock (Mod2) and CapsLock must not stop the key.
constexpr unsigned int kIgnored[] = {0, LockMask, Mod2Mask, LockMask | Mod2Mask};

// A grab already held by another client comes back as an X error, and Xlib's default handler would
// end the process.
int ignoreGrabErrors(Display*, XErrorEvent*)
{
    return 0;
}

} // namespace

CalibrationHotkey::CalibrationHotkey(QObject* parent)
    : QObject(parent)
{
}

CalibrationHotkey::~CalibrationHotkey()
{
    ungrab();
    if (filtering_)
        QCoreApplication::instance()->removeNativeEventFilter(this);
}

bool CalibrationHotkey::registerKey()
{
    if (!QX11Info::isPlatformX11() || !QX11Info::display())
        return false;
    Display* display = QX11Info::display();
    // Must come before keycode_ is overwritten, since ungrab() releases the old code.
    ungrab();
    keycode_ = XKeysymToKeycode(display, XK_G);
    if (keycode_ == 0)
        return false;
    auto previous = XSetErrorHandler(ignoreGrabErrors);
    for (unsigned int extra : kIgnored)
        XGrabKey(display, static_cast<int>(keycode_), kModifiers | extra, DefaultRootWindow(display), True,
                 GrabModeAsync, GrabModeAsync);
    // Xlib reports errors late; the round trip brings those of the grabs in while the ignoring
    // handler is still set.
    XSync(display, False);
    XSetErrorHandler(previous);
    if (!filtering_) {
        QCoreApplication::instance()->installNativeEventFilter(this);
        filtering_ = true;
    }
    return true;
}

void CalibrationHotkey::ungrab()
{
    if (keycode_ == 0 || !QX11Info::isPlatformX11() || !QX11Info::display())
        return;
    Display* display = QX11Info::display();
    for (unsigned int extra : kIgnored)
        XUngrabKey(display, static_cast<int>(keycode_), kModifiers | extra, DefaultRootWindow(display));
    XFlush(display);
    keycode_ = 0;
}

bool CalibrationHotkey::nativeEventFilter(const QByteArray& eventType, void* message, long*)
{
    if (keycode_ == 0 || eventType != "xcb_generic_event_t")
        return false;
    auto* event = static_cast<xcb_generic_event_t*>(message);
    // The top bit only marks events sent with SendEvent, so it is masked off before the type is
    // compared.
    if ((event->response_type & ~0x80) != XCB_KEY_PRESS)
        return false;
    auto* key = reinterpret_cast<xcb_key_press_event_t*>(event);
    // Masking the state leaves out the lock bits, so a press with CapsLock on still matches.
    if (key->detail != keycode_ || (key->state & kModifiers) != kModifiers)
        return false;
    emit pressed();
    return true;
}
