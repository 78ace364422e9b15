/*
 * Exercises the run loop's sources: posted calls, timers, descriptor watches and signals, and the
 * ways to end run(). Callbacks run on the thread that calls run() or runOnce(), which is why the
 * tests change plain local variables in them without a lock. Tests that block in run() first arm a
 * ten-second timer that records a failure and quits, so a lost wake-up fails the test instead of
 * hanging it. One loop may be run again after it has quit, and several tests rely on that.
 */
#include "RunLoop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <thread>
#include <unistd.h>

using platform::RunLoop;

namespace {

using Clock = std::chrono::steady_clock;

// Ends a run() that a fault would leave hanging.
int failSafe(RunLoop& loop)
{
    // The timer is never removed: when the test ends in time, the loop is destroyed before it is
    // due.
    return loop.addTimer(10000, false, [&loop] {
        ADD_FAILURE() << "run loop did not finish";
        loop.quit();
    });
}

} // namespace

TEST(RunLoop, PostsFromOtherThreadsRunOnTheLoopThreadInOrder)
{
    RunLoop loop;
    constexpr int kThreads = 4;
    constexpr int kPosts = 200;
    const std::thread::id loopThread = std::this_thread::get_id();
    std::vector<std::vector<int>> seen(kThreads);
    int total = 0;
    bool allOnLoop = true;

    std::vector<std::thread> posters;
    for (int t = 0; t < kThreads; ++t) {
        posters.emplace_back([&, t] {
            for (int i = 0; i < kPosts; ++i) {
                loop.post([&, t, i] {
                    allOnLoop = allOnLoop && std::this_thread::get_id() == loopThread;
                    seen[t].push_back(i);
                    // The last of the 4 * 200 = 800 calls quits, so run() returns only after all
                    // of them have been executed, whichever thread's post comes last.
                    if (++total == kThreads * kPosts)
                        loop.quit();
                });
            }
        });
    }
    failSafe(loop);
    EXPECT_EQ(loop.run(), 0);
    for (std::thread& p : posters)
        p.join();

    EXPECT_TRUE(allOnLoop);
    // Order is promised per posting thread only: each thread must see its own 0 to 199 in
    // sequence, while the threads may interleave freely.
    for (int t = 0; t < kThreads; ++t) {
        ASSERT_EQ(seen[t].size(), size_t(kPosts));
        for (int i = 0; i < kPosts; ++i)
            EXPECT_EQ(seen[t][i], i);
    }
}

TEST(RunLoop, TimersFireOnceOrRepeatUntilRemoved)
{
    RunLoop loop;
    const Clock::time_point start = Clock::now();
    int once = 0;
    long long onceAfterMs = -1;
    int repeats = 0;
    int removed = 0;
    int repeating = 0;

    loop.addTimer(30, false, [&] {
        ++once;
        onceAfterMs = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    });
    // The end comes 50 ms after the repeating timer's last call, however late
    // that was: ten of its periods in which it must not fire again, and after
    // the one-shot timer, which is due earlier.
    repeating = loop.addTimer(5, true, [&] {
        if (++repeats == 3) {
            loop.removeTimer(repeating);   // from inside its own callback
            loop.addTimer(50, false, [&] { loop.quit(); });
        }
    });
    // Due at once, but removed before the loop first runs, so it must never fire.
    int never = loop.addTimer(0, false, [&] { ++removed; });
    loop.removeTimer(never);
    failSafe(loop);

    EXPECT_EQ(loop.run(), 0);
    EXPECT_EQ(once, 1);
    // Only the lower bound is checked, since a busy machine may run the timer late but it may
    // never come early.
    EXPECT_GE(onceAfterMs, 30);
    EXPECT_EQ(repeats, 3);
    EXPECT_EQ(removed, 0);
}

TEST(RunLoop, WatchesReportReadableAndHungUpDescriptors)
{
    RunLoop loop;
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_CLOEXEC | O_NONBLOCK), 0);
    std::string got;
    bool hungUp = false;
    int watch = 0;
    // Reads a single byte per call although two are waiting. The watch must therefore report the
    // descriptor again while data remains, and "ab" arrives over two calls.
    watch = loop.addWatch(fds[0], [&] {
        char c;
        ssize_t n = read(fds[0], &c, 1);
        if (n == 1) {
            got += c;
        } else if (n == 0) {
            // Reading zero bytes means the write end is closed. The descriptor would stay readable
            // from then on, so the watch removes itself.
            hungUp = true;
            loop.removeWatch(watch);
        }
    });

    ASSERT_EQ(write(fds[1], "ab", 2), 2);
    for (int i = 0; i < 10 && got.size() < 2; ++i)
        loop.runOnce(1000);
    EXPECT_EQ(got, "ab");

    close(fds[1]);
    for (int i = 0; i < 10 && !hungUp; ++i)
        loop.runOnce(1000);
    EXPECT_TRUE(hungUp);
    loop.runOnce(0);   // the removed watch is not called again
    close(fds[0]);
}

class RunLoopSignal : public ::testing::TestWithParam<int> {};

TEST_P(RunLoopSignal, ReachesTheLoopThreadAfterTheHandlerReturns)
{
    const int sig = GetParam();
    RunLoop loop;
    const std::thread::id loopThread = std::this_thread::get_id();
    int calls = 0;
    int lastSignal = 0;
    bool onLoopThread = true;
    ASSERT_TRUE(loop.handleSignal(sig, [&](int s) {
        ++calls;
        lastSignal = s;
        onLoopThread = onLoopThread && std::this_thread::get_id() == loopThread;
        loop.quit();
    }));

    // raise() runs the handler before it returns: the callback must not have run yet.
    ASSERT_EQ(raise(sig), 0);
    EXPECT_EQ(calls, 0);
    failSafe(loop);
    EXPECT_EQ(loop.run(), 0);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(lastSignal, sig);

    // From another thread, to the process, while the loop sleeps in poll().
    std::thread sender([sig] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        kill(getpid(), sig);
    });
    // The second run() on the same loop: the quit() that ended the first must not end this one
    // before the signal arrives. The fail-safe armed earlier still covers it.
    EXPECT_EQ(loop.run(), 0);
    sender.join();
    EXPECT_EQ(calls, 2);
    EXPECT_TRUE(onLoopThread);
}

INSTANTIATE_TEST_SUITE_P(ServiceSignals, RunLoopSignal, ::testing::Values(SIGTERM, SIGHUP, SIGINT));

namespace {
// A signal handler receives no context pointer, so the loop has to be reachable through a global.
RunLoop* g_quitFromHandler = nullptr;
void quitHandler(int)
{
    // Runs in signal context, possibly in the middle of other code, so quit() must confine itself
    // to async-signal-safe work.
    g_quitFromHandler->quit();
}
} // namespace

TEST(RunLoop, QuitWorksFromAnotherThreadAndFromASignalHandler)
{
    RunLoop loop;
    failSafe(loop);
    std::thread quitter([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        loop.quit();
    });
    EXPECT_EQ(loop.run(), 0);
    quitter.join();

    // Set before the handler is installed, so the handler cannot run with a null pointer.
    g_quitFromHandler = &loop;
    struct sigaction action = {}, previous = {};
    action.sa_handler = quitHandler;
    sigemptyset(&action.sa_mask);
    ASSERT_EQ(sigaction(SIGUSR1, &action, &previous), 0);
    std::thread signaller([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        kill(getpid(), SIGUSR1);
    });
    EXPECT_EQ(loop.run(), 0);
    signaller.join();
    // Puts the former action back before the loop is destroyed, so a later SIGUSR1 cannot reach it
    // through the global.
    sigaction(SIGUSR1, &previous, nullptr);
}
