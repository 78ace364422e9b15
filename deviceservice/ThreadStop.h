// Bounded joins for the threads a board stops when it closes. A thread that
// does not end within the bound (stuck in a write that a board never takes)
// is logged and left running, detached, so that removal and shutdown always
// finish; whatever it uses must then stay in memory.
#pragma once

#include <pthread.h>

#include <functional>

// How long a board's close waits for each of its threads.
constexpr int kThreadStopMs = 5000;

// Joins thread, calling wake (if given) before each wait of 50 ms, for up to
// ms. False when it has not ended by then: it is then detached, and the log
// says that what did not end.
bool JoinWithin(pthread_t thread, const char* what, const std::function<void()>& wake = {},
                int ms = kThreadStopMs);
