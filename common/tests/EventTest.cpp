/*
 * Exercises the event calls on real threads and mutexes. Bits set before a wait are kept, a wait
 * that returns bits leaves the mutex held, and the caller gives it back through eventClear or
 * eventUnlock. A time-out returns 0 with the mutex free.
 */
#include "Event.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>

namespace {

bool isUnlocked(Event& e)
{
    // Works from the holding thread too: trylock on a held, non-recursive mutex fails at once
    // instead of blocking.
    if (pthread_mutex_trylock(&e.mutex) != 0)
        return false;
    pthread_mutex_unlock(&e.mutex);
    return true;
}

TEST(Event, InitNamesAndClears)
{
    Event e;
    EXPECT_EQ(eventInit(&e), 0);
    EXPECT_STREQ(e.name, "Event");
    EXPECT_EQ(eventGet(&e), 0u);

    Event named;
    eventInit(&named, "a-name-that-is-far-longer-than-thirty-four-characters");
    EXPECT_EQ(std::strlen(named.name), 34u);
}

TEST(Event, SignalBeforeWaitIsKept)
{
    Event e;
    eventInit(&e, "kept");
    eventSet(&e, kEventWork);
    EXPECT_EQ(eventWait(&e), kEventWork);
    EXPECT_FALSE(isUnlocked(e)) << "a successful wait returns with the mutex held";
    eventClear(&e, kEventWork);
    EXPECT_TRUE(isUnlocked(e));
    EXPECT_EQ(eventGet(&e), 0u);
}

TEST(Event, TimedWaitTimesOutUnlockedAndWakesLocked)
{
    Event e;
    eventInit(&e, "timed");
    EXPECT_EQ(eventTimedWait(&e, 50), 0u);
    EXPECT_TRUE(isUnlocked(e));

    std::thread setter([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        eventSet(&e, kEventStop);
    });
    uint32_t got = eventTimedWait(&e, 10000);
    EXPECT_EQ(got, kEventStop);
    EXPECT_FALSE(isUnlocked(e));
    eventUnlock(&e);
    setter.join();
}

TEST(Event, WaitAndResetWaitsForItsMaskAndKeepsOtherBits)
{
    Event e;
    eventInit(&e, "mask");
    eventSet(&e, kEventStop);
    std::thread setter([&] {
        // The stop bit is already set, so a wait that accepted any bit would return during this
        // delay and leave the work bit behind.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        eventSet(&e, kEventWork);
    });
    eventWaitAndReset(&e, kEventWork);
    setter.join();
    EXPECT_EQ(eventGet(&e), kEventStop);
    EXPECT_TRUE(isUnlocked(e));
}

TEST(Event, SetAndWaitReturnsOnlyAfterConsumerCleared)
{
    Event e;
    eventInit(&e, "handshake");
    std::atomic<bool> cleared{false};
    std::thread consumer([&] {
        uint32_t bits = eventWait(&e);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        // Set before the clear, so a producer released by that clear must see true.
        cleared = true;
        eventClear(&e, bits);
    });
    eventSetAndWait(&e, kEventWork);
    EXPECT_TRUE(cleared.load());
    consumer.join();
}

} // namespace
