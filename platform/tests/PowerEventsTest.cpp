/*
 * Checks how sleep and wake notices reach subscribers, from two sources. In the SimPower tests the
 * notices are "power" lines sent over the simulated bus; in the logind test they are D-Bus signals
 * from FakeLogind, which runs on its own thread behind a private dbus-daemon. Either way
 * CompositePowerEvents calls the listeners while the test pumps the run loop, and a Journal
 * records the order. The logind test also follows the delay lock: taken on subscribing, dropped
 * once the listener has been told of sleep, taken again after wake and dropped with the last
 * listener.
 */
#include "CompositePowerEvents.h"
#include "sim/SimBus.h"

#include "TestPeers.h"

#include <gtest/gtest.h>

#include <systemd/sd-bus.h>

#include <atomic>
#include <cstdlib>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <thread>
#include <unistd.h>

using namespace platform;

namespace {

const char* name(PowerMessage m)
{
    // There is no default case, so a compiler can warn when an enumerator is added; a value
    // outside the three falls through to "?".
    switch (m) {
    case PowerMessage::CanSleep: return "can-sleep";
    case PowerMessage::WillSleep: return "will-sleep";
    case PowerMessage::HasPoweredOn: return "powered-on";
    }
    return "?";
}

// Collects what a listener is told, tagged with the listener's name.
struct Journal {
    std::vector<std::string> entries;
    PowerEvents::Listener listener(const std::string& who, bool allowSleep = true)
    {
        // The closure keeps a pointer to this Journal, so the Journal must stay where it is for as
        // long as messages can reach the listener.
        return [this, who, allowSleep](PowerMessage m) {
            entries.push_back(who + " " + name(m));
            // Refuses only CanSleep, and only when allowSleep is false; the other messages are
            // answered with true.
            return allowSleep || m != PowerMessage::CanSleep;
        };
    }
};

// Saves and restores one environment variable.
class EnvironmentVariable {
public:
    EnvironmentVariable(const char* name, const std::string& value) : name_(name)
    {
        // had_ tells a variable that was set to an empty string from one that was not set at all.
        // The old value is copied before setenv replaces it.
        if (const char* old = std::getenv(name))
            saved_ = old, had_ = true;
        setenv(name, value.c_str(), 1);
    }
    ~EnvironmentVariable()
    {
        if (had_)
            setenv(name_, saved_.c_str(), 1);
        else
            unsetenv(name_);
    }

private:
    // Kept as a pointer, not a copy: the name must outlive the object, as the string literals used
    // here do.
    const char* name_;
    std::string saved_;
    bool had_ = false;
};

} // namespace

class SimPower : public ::testing::Test {
protected:
    void SetUp() override
    {
        peer = std::make_unique<LinePeer>(dir.path() + "/bus");
        bus = SimBus::connect(peer->path());
        ASSERT_TRUE(bus);
        ASSERT_TRUE(peer->accept());
        power = std::make_unique<CompositePowerEvents>(bus.get(), false);
        // Every handler of a key sees each line: this one marks that the bus has read it.
        bus->setHandler("power", [this](const std::vector<std::string>&) { ++lines; });
    }
    // The composite was given a bare pointer to the bus, so it goes while the bus still exists.
    void TearDown() override { power.reset(); }

    // Sends one line and runs the loop until the marker handler has counted it. With lines at 0
    // the target is 1; it is fixed before sending so that the wait is for this line and no earlier
    // one.
    bool deliver(const std::string& line)
    {
        int expected = lines + 1;
        return peer->sendLine(line) && pumpUntil([&] { return lines == expected; });
    }

    TempDir dir;
    std::unique_ptr<LinePeer> peer;
    std::unique_ptr<SimBus> bus;
    std::unique_ptr<CompositePowerEvents> power;
    int lines = 0;
};

TEST_F(SimPower, SleepAsksEveryoneThenTellsEveryoneAndWakeFollows)
{
    Journal journal;
    int a = power->subscribe(journal.listener("a"));
    int b = power->subscribe(journal.listener("b"));
    ASSERT_GT(a, 0);
    ASSERT_GT(b, 0);
    EXPECT_NE(a, b);

    ASSERT_TRUE(deliver("power sleep"));
    ASSERT_TRUE(deliver("power wake"));
    // One sleep line makes two full rounds: both listeners are asked before either is told that
    // sleep is coming. Within a round they are called in the order they subscribed.
    EXPECT_EQ(journal.entries, (std::vector<std::string>{"a can-sleep", "b can-sleep", "a will-sleep",
                                                         "b will-sleep", "a powered-on", "b powered-on"}));

    journal.entries.clear();
    power->unsubscribe(a);
    ASSERT_TRUE(deliver("power wake"));
    EXPECT_EQ(journal.entries, (std::vector<std::string>{"b powered-on"}));
}

TEST_F(SimPower, AVetoIsReportedAndTheSystemSleepsAnyway)
{
    Journal journal;
    ASSERT_GT(power->subscribe(journal.listener("a", false)), 0);
    ASSERT_GT(power->subscribe(journal.listener("b")), 0);
    testing::internal::CaptureStderr();
    bool delivered = deliver("power sleep");
    std::string errors = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(delivered);
    EXPECT_NE(errors.find("Halvane: sleep veto is not possible here"), std::string::npos) << errors;
    // The refusal by "a" changes nothing in the sequence: "b" is still asked and both still get
    // will-sleep.
    EXPECT_EQ(journal.entries,
              (std::vector<std::string>{"a can-sleep", "b can-sleep", "a will-sleep", "b will-sleep"}));
}

TEST_F(SimPower, AListenerMayUnsubscribeAnotherDuringDelivery)
{
    Journal journal;
    // Captured by reference because the first listener is subscribed before the second one's token
    // exists; b holds the real token by the time a message arrives.
    int b = 0;
    power->subscribe([&](PowerMessage m) {
        journal.entries.push_back(std::string("a ") + name(m));
        power->unsubscribe(b);
        return true;
    });
    b = power->subscribe(journal.listener("b"));
    ASSERT_TRUE(deliver("power wake"));
    // "b" was subscribed when delivery began but is removed before its turn, so it must not be
    // called any more.
    EXPECT_EQ(journal.entries, (std::vector<std::string>{"a powered-on"}));
}

TEST(PowerEvents, WithoutAnyBackendSubscribeFails)
{
    CompositePowerEvents none(nullptr, false);
    EXPECT_EQ(none.subscribe([](PowerMessage) { return true; }), -1);

    TempDir dir;
    // Points the system bus at a socket that does not exist in the fresh directory, so the
    // connection fails whatever the machine itself runs.
    EnvironmentVariable noBus("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + dir.path() + "/none");
    CompositePowerEvents noSystemBus(nullptr, true);
    EXPECT_EQ(noSystemBus.subscribe([](PowerMessage) { return true; }), -1);
}

// logind as far as the service uses it: Inhibit and PrepareForSleep, served
// by a thread of its own on a private dbus-daemon.
class FakeLogind {
public:
    // The thread must be joined first: it uses bus_ and adds to lockEnds_, which are closed only
    // after it has ended. It notices stop_ after at most one 20 ms wait. When start() failed early
    // there is no thread to join.
    ~FakeLogind()
    {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
        for (int fd : lockEnds_)
            close(fd);
        sd_bus_flush_close_unref(bus_);
    }

    bool start(const std::string& address)
    {
        // Static because sd-bus keeps using the table after registration instead of copying it.
        static const sd_bus_vtable vtable[] = {
            SD_BUS_VTABLE_START(0),
            SD_BUS_METHOD("Inhibit", "ssss", "h", inhibit, SD_BUS_VTABLE_UNPRIVILEGED),
            SD_BUS_SIGNAL("PrepareForSleep", "b", 0),
            SD_BUS_VTABLE_END,
        };
        // Descriptor passing must be negotiated before the connection starts, or the "h" in the
        // reply to Inhibit could not be sent.
        if (sd_bus_new(&bus_) < 0 || sd_bus_set_address(bus_, address.c_str()) < 0 ||
            sd_bus_set_bus_client(bus_, 1) < 0 || sd_bus_negotiate_fds(bus_, 1) < 0 || sd_bus_start(bus_) < 0)
            return false;
        // The object is registered before the name is requested, so a client that finds the name
        // also finds the method behind it.
        if (sd_bus_add_object_vtable(bus_, nullptr, "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                                     vtable, this) < 0 ||
            sd_bus_request_name(bus_, "org.freedesktop.login1", 0) < 0)
            return false;
        // Started last: from here on the connection belongs to serve(), because an sd_bus may not
        // be used from two threads at once.
        thread_ = std::thread([this] { serve(); });
        return true;
    }

    // Called on the test's thread, so it only queues the value; serve() emits the signal.
    void prepareForSleep(bool sleeping)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        toEmit_.push_back(sleeping);
    }

    std::vector<std::string> inhibitCalls()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return calls_;
    }

    // Whether the service has let go of the n-th lock it was given.
    bool released(size_t n)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (n >= lockEnds_.size())
            return false;
        // The fake holds the read end of a pipe whose write end was handed out as the lock.
        // POLLHUP appears once no write end is open any more, and the zero timeout makes this a
        // check without waiting.
        pollfd p{lockEnds_[n], POLLIN, 0};
        return poll(&p, 1, 0) == 1 && (p.revents & POLLHUP);
    }

private:
    // Runs on the serving thread, from within sd_bus_process(). It answers with the write end of a
    // new pipe and keeps the read end, so the n-th call matches lockEnds_[n].
    static int inhibit(sd_bus_message* m, void* self, sd_bus_error*)
    {
        auto* fake = static_cast<FakeLogind*>(self);
        const char *what, *who, *why, *mode;
        int r = sd_bus_message_read(m, "ssss", &what, &who, &why, &mode);
        if (r < 0)
            return r;
        int ends[2];
        if (pipe2(ends, O_CLOEXEC) != 0)
            return -errno;
        {
            std::lock_guard<std::mutex> lock(fake->mutex_);
            fake->calls_.push_back(std::string(what) + " " + who + " " + why + " " + mode);
            fake->lockEnds_.push_back(ends[0]);
        }
        r = sd_bus_reply_method_return(m, "h", ends[1]);   // the reply carries a copy
        // Our own write end must go, or released() would never see the hang-up after the service
        // closes its copy.
        close(ends[1]);
        return r;
    }

    void serve()
    {
        while (!stop_) {
            while (sd_bus_process(bus_, nullptr) > 0) {
            }
            std::vector<bool> emit;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                // Takes the whole queue under the lock and emits after letting go of it, so that
                // prepareForSleep() is not held up by bus traffic.
                emit.swap(toEmit_);
            }
            for (bool sleeping : emit)
                sd_bus_emit_signal(bus_, "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                                   "PrepareForSleep", "b", int(sleeping));
            // The timeout is in microseconds: 20 ms bounds how long a queued signal or a stop
            // request goes unnoticed while the bus is quiet.
            sd_bus_wait(bus_, 20000);
        }
    }

    sd_bus* bus_ = nullptr;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;   // guards the fields below
    std::vector<bool> toEmit_;
    std::vector<std::string> calls_;
    std::vector<int> lockEnds_;
};

TEST(LogindPower, DelayLockIsHeldWhileAwakeAndSleepIsAnnounced)
{
    if (!programAvailable("dbus-daemon"))
        GTEST_SKIP() << "dbus-daemon is needed";
    TempDir dir;
    ChildProcess daemon;
    // The daemon writes its address to descriptor 3, the same number that is passed to start();
    // reading it back also shows that the daemon is up.
    ASSERT_TRUE(daemon.start({"dbus-daemon", "--session", "--nofork", "--nopidfile",
                              "--address=unix:path=" + dir.path() + "/system_bus_socket", "--print-address=3"},
                             3));
    std::string address;
    ASSERT_TRUE(daemon.readReport(&address));
    FakeLogind logind;
    ASSERT_TRUE(logind.start(address));
    // Must be set before the composite is created and subscribes, so that it reaches the private
    // daemon and not the machine's system bus.
    EnvironmentVariable systemBus("DBUS_SYSTEM_BUS_ADDRESS", address);

    CompositePowerEvents power(nullptr, true);
    Journal journal;
    int token = power.subscribe(journal.listener("a"));
    ASSERT_GT(token, 0);
    // The four arguments of Inhibit in order, joined by spaces: the first is what to inhibit,
    // "sleep", and the last is the mode, "delay", which postpones sleep but cannot forbid it.
    EXPECT_EQ(logind.inhibitCalls(), (std::vector<std::string>{"sleep halvane boards delay"}));
    EXPECT_FALSE(logind.released(0));

    logind.prepareForSleep(true);
    ASSERT_TRUE(pumpUntil([&] { return journal.entries.size() == 2; }));
    EXPECT_EQ(journal.entries, (std::vector<std::string>{"a can-sleep", "a will-sleep"}));
    ASSERT_TRUE(pumpUntil([&] { return logind.released(0); })) << "the lock goes once the boards are told";

    logind.prepareForSleep(false);
    ASSERT_TRUE(pumpUntil([&] { return journal.entries.size() == 3; }));
    EXPECT_EQ(journal.entries.back(), "a powered-on");
    // Checked without pumping: the second lock must already have been requested by the time the
    // listener hears of the wake.
    ASSERT_EQ(logind.inhibitCalls().size(), 2u) << "taken again after wake";
    EXPECT_FALSE(logind.released(1));

    power.unsubscribe(token);
    EXPECT_TRUE(pumpUntil([&] { return logind.released(1); })) << "nobody left to delay sleep for";
}
