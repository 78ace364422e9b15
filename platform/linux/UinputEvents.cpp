/*
 * Translates pointer actions into evdev event lists without touching a device or keeping state.
 * Positions become absolute axis values, presses and releases become EV_KEY events, and wheel
 * movement becomes relative steps.
 */
#include "linux/UinputEvents.h"

#include <linux/input-event-codes.h>

#include <algorithm>

namespace platform {

namespace {

EvdevEvent sync()
{
    return EvdevEvent{EV_SYN, SYN_REPORT, 0};
}

} // namespace

int uinputAxisValue(int pixel, int origin, int extent)
{
    if (extent <= 0)
        return 0;
    const long long p = std::clamp<long long>((long long)pixel - origin, 0, extent - 1);
    const long long range = (long long)kUinputAxisMax + 1;
    // With an extent of 1920, pixel 0 gives 65536 / 3840 = 17 and pixel 1919 gives 3839 * 65536 /
    // 3840 = 65518. The product would overflow a 32-bit int from pixel 16384 on, hence long long.
    return int((2 * p + 1) * range / (2LL * extent));
}

std::vector<EvdevEvent> uinputPostEvents(PointerEvent event, int x, int y, const DisplayBounds& desktop)
{
    std::vector<EvdevEvent> events = {
        {EV_ABS, ABS_X, uinputAxisValue(x, desktop.x, desktop.width)},
        {EV_ABS, ABS_Y, uinputAxisValue(y, desktop.y, desktop.height)},
        sync(),
    };
    uint16_t button = 0;
    int value = 0;
    switch (event) {
    case PointerEvent::LeftDown: button = BTN_LEFT; value = 1; break;
    case PointerEvent::LeftUp: button = BTN_LEFT; break;
    case PointerEvent::RightDown: button = BTN_RIGHT; value = 1; break;
    case PointerEvent::RightUp: button = BTN_RIGHT; break;
    // A drag is sent as plain motion: the button pressed earlier stays down until its release is
    // written.
    case PointerEvent::Move:
    case PointerEvent::LeftDrag:
    case PointerEvent::RightDrag: break;
    }
    if (button) {
        events.push_back({EV_KEY, button, value});
        events.push_back(sync());
    }
    return events;
}

std::vector<EvdevEvent> uinputScrollEvents(int dy, int dx)
{
    std::vector<EvdevEvent> events;
    // Only the sign counts: dy = -3 gives a single step of -1.
    if (dy != 0)
        events.push_back({EV_REL, REL_WHEEL, dy > 0 ? 1 : -1});
    if (dx != 0)
        events.push_back({EV_REL, REL_HWHEEL, dx > 0 ? 1 : -1});
    if (!events.empty())
        events.push_back(sync());
    return events;
}

std::vector<EvdevEvent> uinputReleaseEvents(const std::vector<uint16_t>& held)
{
    std::vector<EvdevEvent> events;
    for (uint16_t code : held)
        events.push_back({EV_KEY, code, 0});
    if (!events.empty())
        events.push_back(sync());
    return events;
}

std::vector<uint16_t> uinputButtonCodes()
{
    return {BTN_LEFT, BTN_RIGHT, BTN_MIDDLE};
}

} // namespace platform
