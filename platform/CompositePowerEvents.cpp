#include "CompositePowerEvents.h"

#include "linux/LogindPower.h"
#include "sim/SimBus.h"
#include "sim/SimPower.h"

#include <cstdio>
#include <vector>

namespace platform {

PowerEvents& PowerEvents::instance()
{
    // Never destroyed: the run loop it registers with may be gone by then.
    static PowerEvents* events = new CompositePowerEvents(SimBus::instance(), true);
    return *events;
}

CompositePowerEvents::CompositePowerEvents(SimBus* sim, bool systemBus)
    : sim_(sim), self_(std::make_shared<CompositePowerEvents*>(this))
{
    if (systemBus)
        logind_ = std::make_unique<LogindPower>([this] { sleep(); }, [this] { wake(); });
    if (sim_) {
        std::weak_ptr<CompositePowerEvents*> self = self_;
        followSimPower(
            *sim_,
            [self] {
                if (auto alive = self.lock())
                    (*alive)->sleep();
            },
            [self] {
                if (auto alive = self.lock())
                    (*alive)->wake();
            });
    }
}

CompositePowerEvents::~CompositePowerEvents() = default;

int CompositePowerEvents::subscribe(Listener listener)
{
    if (listeners_.empty() && logind_)
        logind_->start();
    bool system = logind_ && logind_->running();
    bool sim = sim_ && sim_->connected();
    if (!system && !sim)
        return -1;
    int token = nextToken_++;
    listeners_[token] = std::move(listener);
    return token;
}

void CompositePowerEvents::unsubscribe(int token)
{
    if (listeners_.erase(token) && listeners_.empty() && logind_)
        logind_->stop();   // nobody to delay sleep for
}

bool CompositePowerEvents::deliver(PowerMessage message)
{
    // By token, from copies: a listener may unsubscribe itself or others.
    std::vector<int> tokens;
    for (const auto& entry : listeners_)
        tokens.push_back(entry.first);
    bool allowed = true;
    for (int token : tokens) {
        auto it = listeners_.find(token);
        if (it == listeners_.end())
            continue;
        Listener listener = it->second;
        if (!listener(message))
            allowed = false;
    }
    return allowed;
}

void CompositePowerEvents::sleep()
{
    // logind tells us only once sleep has been decided, so a refusal cannot stop it.
    if (!deliver(PowerMessage::CanSleep))
        std::fprintf(stderr, "Halvane: sleep veto is not possible here\n");
    deliver(PowerMessage::WillSleep);
}

void CompositePowerEvents::wake()
{
    deliver(PowerMessage::HasPoweredOn);
}

} // namespace platform
