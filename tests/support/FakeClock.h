// The wall clock of a test program linked with FakeClock.cpp.
#pragma once

#include <string>

namespace FakeClock {
// Whether the program runs under libfaketime.
bool available();
// A libfaketime setting: "2026-03-02 01:00:00" stands still at that time, "+0" is the real time,
// "+0 x5" five times as fast (timers included when built with NUVRA_FAKE_CLOCK_TIMERS).
bool set(const std::string& setting);
}
