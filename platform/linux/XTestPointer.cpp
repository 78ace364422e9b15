/*
 * Turns pointer, wheel and key requests into XTest fake events. An event call takes mutex_, asks
 * ready() for a connection, queues its events and ends in flush(), which sends them and reports a
 * link that broke on the way. Presses are remembered until their release, so that releaseHeld()
 * can let go of whatever is still down before shutdown() closes the display. Losing the connection
 * clears that memory, and the next event tries to open a new one.
 */
#include "linux/XTestPointer.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <chrono>
#include <cstdio>

namespace platform {

namespace {

// Results of the public calls. kNoDisplay also stands for an event that XTest refused on an open
// display.
constexpr int kNoDisplay = -1;
constexpr int kDisplayLost = -2;
constexpr int kBadKeycode = -3;
constexpr long long kRetryMs = 5000;

constexpr unsigned kWheelUp = 4;
constexpr unsigned kWheelDown = 5;
constexpr unsigned kWheelLeft = 6;
constexpr unsigned kWheelRight = 7;

long long nowMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

Display* xdisplay(void* display)
{
    return static_cast<Display*>(display);
}

// Xlib's default handlers end the process; a service must outlive its X server.
int onXError(Display*, XErrorEvent* event)
{
    std::fprintf(stderr, "Halvane: X error %d on request %d.%d\n", event->error_code, event->request_code,
                 event->minor_code);
    return 0;
}

int onXIOError(Display*)
{
    std::fprintf(stderr, "Halvane: lost the connection to the X display\n");
    return 0;
}

// Xlib calls this after onXIOError has returned, in place of its default, which exits. lost is the
// address of lost_, which flush() reads once the failing Xlib call is back.
void onXIOExit(Display*, void* lost)
{
    *static_cast<bool*>(lost) = true;
}

// XInitThreads has to precede the other Xlib calls, and the two handlers are global to the
// process, so a single run serves every XTestPointer.
void initialiseXlib()
{
    static std::once_flag once;
    std::call_once(once, [] {
        XInitThreads();
        XSetErrorHandler(onXError);
        XSetIOErrorHandler(onXIOError);
    });
}

} // namespace

XTestPointer::XTestPointer(std::string displayName) : name_(std::move(displayName))
{
}

XTestPointer::~XTestPointer()
{
    std::lock_guard<std::mutex> lock(mutex_);
    drop();
}

// Needs mutex_ held. An open display is taken as working here; a broken one shows only in flush().
bool XTestPointer::ready()
{
    if (shutDown_)
        return false;
    if (display_)
        return true;
    long long now = nowMs();
    if (now < nextAttemptMs_)
        return false;
    // Booked before the attempt, so a failure is not repeated at once: after a try at 12000 ms,
    // calls up to 16999 ms return false without touching Xlib.
    nextAttemptMs_ = now + kRetryMs;

    initialiseXlib();
    Display* display = XOpenDisplay(name_.empty() ? nullptr : name_.c_str());
    int event, error, major, minor;
    if (display && !XTestQueryExtension(display, &event, &error, &major, &minor)) {
        XCloseDisplay(display);
        display = nullptr;
    }
    if (!display) {
        // One message for a run of failures; a successful open arms it again.
        if (!failureReported_)
            std::fprintf(stderr, "Halvane: cannot post input to X display \"%s\"\n",
                         name_.empty() ? XDisplayName(nullptr) : name_.c_str());
        failureReported_ = true;
        return false;
    }
    // Xlib keeps the address of lost_, so this object must not move while the display is open.
    XSetIOErrorExitHandler(display, onXIOExit, &lost_);
    XDisplayKeycodes(display, &minKeycode_, &maxKeycode_);
    display_ = display;
    lost_ = false;
    failureReported_ = false;
    return true;
}

void XTestPointer::drop()
{
    if (display_)
        XCloseDisplay(xdisplay(display_));
    display_ = nullptr;
    // Closing can itself meet an I/O error and set the flag, so it is cleared afterwards.
    lost_ = false;
    // A new connection starts with nothing of ours held.
    heldButtons_.clear();
    heldKeys_.clear();
}

int XTestPointer::flush()
{
    // The fake events may still sit in Xlib's buffer; writing them out is what reveals a dead
    // link.
    XFlush(xdisplay(display_));
    if (!lost_)
        return 0;
    // Reconnect on the next event: the server may have been restarted.
    drop();
    // Without this, a display opened less than 5 s ago would have to wait out the rest of its
    // retry interval.
    nextAttemptMs_ = 0;
    return kDisplayLost;
}

int XTestPointer::post(PointerEvent event, int x, int y)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (!ready())
        return kNoDisplay;
    Display* display = xdisplay(display_);
    // Screen -1 is the one the pointer is on. The motion goes first so that a button event happens
    // at x, y.
    bool ok = XTestFakeMotionEvent(display, -1, x, y, CurrentTime);
    unsigned button = 0;
    bool press = false;
    switch (event) {
    case PointerEvent::LeftDown: button = kLeftButton; press = true; break;
    case PointerEvent::LeftUp: button = kLeftButton; break;
    case PointerEvent::RightDown: button = kRightButton; press = true; break;
    case PointerEvent::RightUp: button = kRightButton; break;
    case PointerEvent::Move:
    case PointerEvent::LeftDrag:
    case PointerEvent::RightDrag: break;
    }
    if (button) {
        // The call stands left of && so that a failed motion does not suppress it, which could
        // leave a button down.
        ok = XTestFakeButtonEvent(display, button, press ? True : False, CurrentTime) && ok;
        if (press)
            heldButtons_.insert(button);
        else
            heldButtons_.erase(button);
    }
    int rc = flush();
    return rc != 0 ? rc : (ok ? 0 : kNoDisplay);
}

int XTestPointer::scroll(int dy, int dx)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (!ready())
        return kNoDisplay;
    Display* display = xdisplay(display_);
    // A wheel step is a press and release of one button. Only the sign of dy and dx counts: dy = 3
    // gives a single click of button 4.
    auto click = [display](unsigned button) {
        return XTestFakeButtonEvent(display, button, True, CurrentTime) &&
               XTestFakeButtonEvent(display, button, False, CurrentTime);
    };
    bool ok = true;
    if (dy != 0)
        ok = click(dy > 0 ? kWheelUp : kWheelDown);
    if (dx != 0)
        ok = click(dx > 0 ? kWheelRight : kWheelLeft) && ok;
    int rc = flush();
    return rc != 0 ? rc : (ok ? 0 : kNoDisplay);
}

int XTestPointer::key(unsigned int code, bool down)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (!ready())
        return kNoDisplay;
    // The server answers a key code outside its range with an error, not an event.
    if (code < unsigned(minKeycode_) || code > unsigned(maxKeycode_))
        return kBadKeycode;
    bool ok = XTestFakeKeyEvent(xdisplay(display_), code, down ? True : False, CurrentTime);
    if (down)
        heldKeys_.insert(code);
    else
        heldKeys_.erase(code);
    int rc = flush();
    return rc != 0 ? rc : (ok ? 0 : kNoDisplay);
}

int XTestPointer::middleButton(bool down)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (!ready())
        return kNoDisplay;
    bool ok = XTestFakeButtonEvent(xdisplay(display_), 2, down ? True : False, CurrentTime);
    if (down)
        heldButtons_.insert(2);
    else
        heldButtons_.erase(2);
    int rc = flush();
    return rc != 0 ? rc : (ok ? 0 : kNoDisplay);
}

int XTestPointer::releaseHeld()
{
    // Opens no display: without a connection both sets are empty, because drop() clears them.
    if (!display_ || (heldButtons_.empty() && heldKeys_.empty()))
        return 0;
    Display* display = xdisplay(display_);
    bool ok = true;
    for (unsigned button : heldButtons_)
        ok = XTestFakeButtonEvent(display, button, False, CurrentTime) && ok;
    for (unsigned code : heldKeys_)
        ok = XTestFakeKeyEvent(display, code, False, CurrentTime) && ok;
    heldButtons_.clear();
    heldKeys_.clear();
    int rc = flush();
    return rc != 0 ? rc : (ok ? 0 : kNoDisplay);
}

int XTestPointer::releaseAll()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return releaseHeld();
}

void XTestPointer::shutdown()
{
    std::lock_guard<std::mutex> lock(mutex_);
    // The releases need the connection, so they come before drop(), which would merely forget what
    // is held. shutDown_ then stops ready() from reconnecting.
    releaseHeld();
    drop();
    shutDown_ = true;
}

unsigned int XTestPointer::keycodeOf(unsigned long keysym)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (!ready())
        return 0;
    return XKeysymToKeycode(xdisplay(display_), KeySym(keysym));
}

} // namespace platform
