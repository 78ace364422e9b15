/*
 * Keeps a logind delay inhibitor while the system is awake and turns PrepareForSleep signals into
 * the onSleep and onWake callbacks. start() opens the bus, subscribes, takes the lock and has the
 * main run loop watch the bus descriptor. After that process() runs when the descriptor is ready
 * or the timer set by armTimeout() fires: it drains sd-bus, then handles the queued notices one by
 * one. stop() undoes all of this and also serves as the cleanup of a failed start().
 */
#include "linux/LogindPower.h"

#include "RunLoop.h"

#include <systemd/sd-bus.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace platform {

namespace {

const char kLogind[] = "org.freedesktop.login1";
const char kLogindPath[] = "/org/freedesktop/login1";
const char kManager[] = "org.freedesktop.login1.Manager";

// sd_bus_get_timeout gives absolute times on this same clock, in microseconds, so the two can be
// subtracted.
uint64_t monotonicUsec()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint64_t(ts.tv_sec) * 1000000u + uint64_t(ts.tv_nsec) / 1000u;
}

} // namespace

struct LogindCallbacks {
    // Runs inside sd_bus_process: only note the signal, handle it afterwards.
    static int prepareForSleep(sd_bus_message* message, void* self, sd_bus_error*)
    {
        // sd-bus stores a "b" argument as an int; a bool here would be overrun.
        int sleeping = 0;
        if (sd_bus_message_read(message, "b", &sleeping) >= 0)
            static_cast<LogindPower*>(self)->notices_.push_back(sleeping != 0);
        return 0;
    }
};

LogindPower::LogindPower(std::function<void()> onSleep, std::function<void()> onWake)
    : onSleep_(std::move(onSleep)), onWake_(std::move(onWake))
{
}

LogindPower::~LogindPower()
{
    stop();
}

bool LogindPower::start()
{
    if (bus_)
        return true;
    if (sd_bus_open_system(&bus_) < 0) {
        bus_ = nullptr;
        return false;
    }
    int r = sd_bus_match_signal(bus_, &match_, kLogind, kLogindPath, kManager, "PrepareForSleep",
                                LogindCallbacks::prepareForSleep, this);
    if (r < 0) {
        std::fprintf(stderr, "Halvane: cannot subscribe to PrepareForSleep: %s\n", std::strerror(-r));
        stop();
        return false;
    }
    bool missing = false;
    // Only a missing logind makes start() fail. If the lock is refused for another reason the
    // signals still arrive, but sleep does not wait for the callbacks.
    if (!takeDelayLock(&missing) && missing) {
        stop();
        return false;
    }
    watch_ = RunLoop::main().addWatch(sd_bus_get_fd(bus_), [this] { process(); });
    process();   // what the calls above read ahead
    // process() calls stop() when the bus fails, so bus_ holds the outcome.
    return bus_ != nullptr;
}

void LogindPower::stop()
{
    releaseDelayLock();
    // The watch goes before the connection, which owns the descriptor being watched.
    if (watch_ > 0)
        RunLoop::main().removeWatch(watch_);
    watch_ = -1;
    if (timer_ > 0)
        RunLoop::main().removeTimer(timer_);
    timer_ = -1;
    match_ = sd_bus_slot_unref(match_);
    if (bus_)
        sd_bus_flush_close_unref(bus_);
    bus_ = nullptr;
    notices_.clear();
}

void LogindPower::process()
{
    while (bus_) {
        int r;
        while ((r = sd_bus_process(bus_, nullptr)) > 0) {
        }
        if (r < 0) {
            std::fprintf(stderr, "Halvane: lost the system bus: %s\n", std::strerror(-r));
            stop();
            return;
        }
        if (notices_.empty()) {
            armTimeout();
            return;
        }
        bool sleeping = notices_.front();
        // The notice leaves the queue before it is handled, because a callback may call stop(),
        // which clears notices_ and ends the loop through bus_.
        notices_.erase(notices_.begin());
        handle(sleeping);
    }
}

void LogindPower::handle(bool sleeping)
{
    if (sleeping) {
        onSleep_();
        // Everything the listeners had to write is written: let the system sleep.
        releaseDelayLock();
    } else {
        // The lock was given up for the sleep; it is taken again before the callback so that the
        // next sleep is delayed too.
        takeDelayLock(nullptr);
        onWake_();
    }
}

void LogindPower::armTimeout()
{
    if (timer_ > 0)
        RunLoop::main().removeTimer(timer_);
    timer_ = -1;
    if (sd_bus_get_events(bus_) & POLLOUT)
        sd_bus_flush(bus_);
    uint64_t due = 0;
    // UINT64_MAX means that sd-bus waits for no deadline, so no timer is needed.
    if (sd_bus_get_timeout(bus_, &due) < 0 || due == UINT64_MAX)
        return;
    uint64_t now = monotonicUsec();
    // Rounded up so that the timer does not fire early: 1500 microseconds give (1500 + 999) / 1000
    // = 2 ms. A deadline already past gives 0.
    int ms = due > now ? int((due - now + 999) / 1000) : 0;
    timer_ = RunLoop::main().addTimer(ms, false, [this] {
        // Cleared first, so that armTimeout(), reached through process(), does not remove a timer
        // that has already fired.
        timer_ = -1;
        process();
    });
}

bool LogindPower::takeDelayLock(bool* logindMissing)
{
    if (lockFd_ >= 0)
        return true;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    int r = sd_bus_call_method(bus_, kLogind, kLogindPath, kManager, "Inhibit", &error, &reply, "ssss", "sleep",
                               "halvane", "boards", "delay");
    if (r >= 0) {
        int fd = -1;
        r = sd_bus_message_read(reply, "h", &fd);
        // The descriptor belongs to the reply; keep a copy of our own.
        if (r >= 0 && (lockFd_ = fcntl(fd, F_DUPFD_CLOEXEC, 3)) < 0)
            r = -errno;
    }
    bool missing = sd_bus_error_has_name(&error, SD_BUS_ERROR_SERVICE_UNKNOWN) ||
                   sd_bus_error_has_name(&error, SD_BUS_ERROR_NAME_HAS_NO_OWNER);
    if (logindMissing)
        *logindMissing = missing;
    if (r < 0 && !missing)
        std::fprintf(stderr, "Halvane: cannot take logind's sleep delay lock: %s\n",
                     error.message ? error.message : std::strerror(-r));
    sd_bus_error_free(&error);
    sd_bus_message_unref(reply);
    return lockFd_ >= 0;
}

void LogindPower::releaseDelayLock()
{
    if (lockFd_ >= 0)
        ::close(lockFd_);
    lockFd_ = -1;
}

} // namespace platform
