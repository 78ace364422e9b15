/*
 * Turns pointer, scroll and key events into text lines on the simulated bus. Each event asks
 * link() for a bus anew, so one that connects or drops between two calls is noticed; without a
 * connected bus nothing is sent. The result is 0 when the bus took the lines, else kNoBus.
 */
#include "sim/SimPointer.h"

#include "sim/SimBus.h"

#include <string>

namespace platform {

namespace {

constexpr int kNoBus = -1;

const char* state(bool down)
{
    return down ? "down" : "up";
}

} // namespace

SimPointer::SimPointer(SimBus* bus) : bus_(bus)
{
}

SimBus* SimPointer::link() const
{
    SimBus* bus = bus_ ? bus_ : SimBus::instance();
    return bus && bus->connected() ? bus : nullptr;
}

int SimPointer::post(PointerEvent event, int x, int y)
{
    SimBus* bus = link();
    if (!bus)
        return kNoBus;
    bool ok = bus->send("input move " + std::to_string(x) + " " + std::to_string(y));
    int button = 0;
    bool down = false;
    switch (event) {
    case PointerEvent::LeftDown: button = kLeftButton; down = true; break;
    case PointerEvent::LeftUp: button = kLeftButton; break;
    case PointerEvent::RightDown: button = kRightButton; down = true; break;
    case PointerEvent::RightUp: button = kRightButton; break;
    case PointerEvent::Move:
    case PointerEvent::LeftDrag:
    case PointerEvent::RightDrag: break;
    }
    // Moves and drags leave button at 0 and send the move alone. The send stands before && ok so
    // that the button line is tried even when the move failed.
    if (button)
        ok = bus->send("input button " + std::to_string(button) + " " + state(down)) && ok;
    return ok ? 0 : kNoBus;
}

int SimPointer::scroll(int dy, int dx)
{
    SimBus* bus = link();
    if (!bus)
        return kNoBus;
    return bus->send("input scroll " + std::to_string(dy) + " " + std::to_string(dx)) ? 0 : kNoBus;
}

int SimPointer::key(unsigned int code, bool down)
{
    SimBus* bus = link();
    if (!bus)
        return kNoBus;
    return bus->send("input key " + std::to_string(code) + " " + state(down)) ? 0 : kNoBus;
}

} // namespace platform
