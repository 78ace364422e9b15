// logind's PrepareForSleep signal on the system bus, with a "delay" sleep
// inhibitor held while awake so that boards are told before the system sleeps.
// The bus connection is served by the main run loop.
#pragma once

#include <functional>
#include <vector>

struct sd_bus;
struct sd_bus_slot;

namespace platform {

class LogindPower {
public:
    LogindPower(std::function<void()> onSleep, std::function<void()> onWake);
    ~LogindPower();
    LogindPower(const LogindPower&) = delete;
    LogindPower& operator=(const LogindPower&) = delete;

    // Connects and subscribes; false when there is no system bus or no logind on it.
    bool start();
    void stop();
    bool running() const { return bus_ != nullptr; }

private:
    friend struct LogindCallbacks;

    void process();
    void handle(bool sleeping);
    void armTimeout();
    bool takeDelayLock(bool* logindMissing);
    void releaseDelayLock();

    std::function<void()> onSleep_;
    std::function<void()> onWake_;
    sd_bus* bus_ = nullptr;
    sd_bus_slot* match_ = nullptr;
    int watch_ = -1;
    int timer_ = -1;
    int lockFd_ = -1;              // the inhibitor; closing it releases the delay
    std::vector<bool> notices_;    // PrepareForSleep arguments not yet handled
};

} // namespace platform
