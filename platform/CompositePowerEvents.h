// The process's power notifications: logind and the simulated bus side by
// side. Subscribe and unsubscribe on the main run loop's thread, where the
// listeners are called.
#pragma once

#include "PowerEvents.h"

#include <map>
#include <memory>

namespace platform {

class LogindPower;
class SimBus;

class CompositePowerEvents : public PowerEvents {
public:
    // sim: the bus whose "power" lines to follow, or null; systemBus: follow
    // logind as well, while anyone listens.
    CompositePowerEvents(SimBus* sim, bool systemBus);
    ~CompositePowerEvents() override;

    int subscribe(Listener listener) override;
    void unsubscribe(int token) override;

private:
    bool deliver(PowerMessage message);   // true unless a listener refused
    void sleep();
    void wake();

    SimBus* sim_;
    std::unique_ptr<LogindPower> logind_;
    std::shared_ptr<CompositePowerEvents*> self_;   // lets the bus's handler outlive us safely
    int nextToken_ = 1;
    std::map<int, Listener> listeners_;
};

} // namespace platform
