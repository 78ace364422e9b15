/*
 * Records the button and key events that reach an X display's root window, as text such as "button
 * 1 down". The constructor opens a connection of its own and selects the events, take collects
 * them in order, and the destructor closes the connection.
 */
#include "XRootRecorder.h"

#include <X11/Xlib.h>

#include <chrono>
#include <poll.h>

XRootRecorder::XRootRecorder(const std::string& display)
{
    Display* d = XOpenDisplay(display.c_str());
    if (!d)
        return;
    XSelectInput(d, DefaultRootWindow(d), ButtonPressMask | ButtonReleaseMask | KeyPressMask | KeyReleaseMask);
    XSync(d, False);   // selected before anything is posted
    display_ = d;
}

XRootRecorder::~XRootRecorder()
{
    if (display_)
        XCloseDisplay(static_cast<Display*>(display_));
}

std::vector<std::string> XRootRecorder::take(size_t count, int timeoutMs)
{
    std::vector<std::string> events;
    Display* d = static_cast<Display*>(display_);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (d && events.size() < count) {
        // Polls only when Xlib's own queue is empty, as events already read from the socket
        // wouldn't wake poll. Queued events are still taken after the deadline, so fewer than
        // count come back only when none are left.
        if (!XPending(d)) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                break;
            pollfd p{ConnectionNumber(d), POLLIN, 0};
            poll(&p, 1, int(left.count()));
            continue;
        }
        XEvent e;
        XNextEvent(d, &e);
        const char* state = (e.type == ButtonPress || e.type == KeyPress) ? "down" : "up";
        if (e.type == ButtonPress || e.type == ButtonRelease)
            events.push_back("button " + std::to_string(e.xbutton.button) + " " + state);
        else if (e.type == KeyPress || e.type == KeyRelease)
            events.push_back("key " + std::to_string(e.xkey.keycode) + " " + state);
    }
    return events;
}
