// System power notifications: logind's PrepareForSleep on the system bus where
// there is one, and the simulated bus's "power sleep" / "power wake" lines.
// Listeners run on the main run loop's thread; subscribe and unsubscribe there.
#pragma once

#include <functional>

namespace platform {

enum class PowerMessage {
    CanSleep,      // the system asks whether it may sleep; a listener may veto
    WillSleep,     // the system is about to sleep
    HasPoweredOn,  // the system has woken
};

class PowerEvents {
public:
    // Return false from CanSleep to veto; the result of the other messages is ignored.
    using Listener = std::function<bool(PowerMessage)>;

    virtual ~PowerEvents() = default;
    static PowerEvents& instance();

    // Returns a token (> 0), or -1 when the system offers no power notifications.
    virtual int subscribe(Listener listener) = 0;
    virtual void unsubscribe(int token) = 0;
};

} // namespace platform
