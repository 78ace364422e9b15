// Latency of the gesture translator: from the lifting report of a two-finger
// tap on the simulated HID link to the right click it makes reaching an XI2
// client, against the same button event posted with XTest by the benchmark
// itself. The two run in alternating blocks so that a change of load hits both.
//   build/bin/bench_gesture_latency [taps] [block]
#include "BenchSupport.h"
#include "GestureBoardModel.h"
#include "TestPeers.h"

#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <poll.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using Clock = std::chrono::steady_clock;

namespace {

// Sees raw presses of X button 3 anywhere on the display.
class RawButtonListener {
public:
    // Any step that fails returns with ok_ still false and no thread running, so the caller must
    // check ok() before it waits for a press.
    explicit RawButtonListener(const std::string& display)
    {
        dpy_ = XOpenDisplay(display.c_str());
        if (!dpy_)
            return;
        int event, error;
        // The opcode is kept because run() needs it to tell XInput events from those of other
        // extensions.
        if (!XQueryExtension(dpy_, "XInputExtension", &opcode_, &event, &error))
            return;
        int major = 2, minor = 0;
        if (XIQueryVersion(dpy_, &major, &minor) != Success)
            return;
        unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
        XISetMask(bits, XI_RawButtonPress);
        // Raw events can only be selected on a root window. Asking for the master devices alone
        // avoids a second copy of the same press from the slave device behind it.
        XIEventMask mask{XIAllMasterDevices, int(sizeof bits), bits};
        XISelectEvents(dpy_, DefaultRootWindow(dpy_), &mask, 1);
        // Waits until the server has handled the selection, so that a press made right after
        // construction is not missed.
        XSync(dpy_, False);
        ok_ = true;
        // Started last, when dpy_ and opcode_ are final. From here on the connection belongs to
        // the thread until the destructor has joined it.
        thread_ = std::thread([this] { run(); });
    }
    ~RawButtonListener()
    {
        // The order matters: the thread still uses dpy_ until it is joined. It sees stop_ within
        // about 50 ms, the limit of its poll.
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
        if (dpy_)
            XCloseDisplay(dpy_);
    }
    bool ok() const { return ok_; }
    // Call it before the event is sent. Afterwards it could wipe out a press that has already
    // arrived, and wait() would then time out.
    void arm()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        seen_ = false;
    }
    // When the press came; false after timeoutMs without one.
    bool wait(Clock::time_point* at, int timeoutMs = 2000)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        // The predicate also covers a press that came between arm() and this call, which returns
        // at once, and wakeups without a press.
        if (!cv_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return seen_; }))
            return false;
        *at = at_;
        return true;
    }

private:
    void run()
    {
        pollfd p{ConnectionNumber(dpy_), POLLIN, 0};
        while (!stop_) {
            // XPending comes first because Xlib may already have read events into its own queue,
            // where poll on the socket would not see them.
            if (!XPending(dpy_) && poll(&p, 1, 50) <= 0)
                continue;
            while (XPending(dpy_)) {
                XEvent e;
                XNextEvent(dpy_, &e);
                // Taken before the event is unpacked and the lock is acquired, so that neither
                // adds to the latency.
                const Clock::time_point now = Clock::now();
                // XGetEventData is tested last, so an event skipped here holds no data that would
                // have to be freed.
                if (e.xcookie.type != GenericEvent || e.xcookie.extension != opcode_ || !XGetEventData(dpy_, &e.xcookie))
                    continue;
                if (e.xcookie.evtype == XI_RawButtonPress &&
                    static_cast<XIRawEvent*>(e.xcookie.data)->detail == 3) {
                    // at_ and seen_ change under one lock, so wait() cannot pair a new flag with
                    // an old time.
                    std::lock_guard<std::mutex> lock(mutex_);
                    at_ = now;
                    seen_ = true;
                    cv_.notify_all();
                }
                // Needed for each event whose data was fetched, whether it was the wanted press or
                // not.
                XFreeEventData(dpy_, &e.xcookie);
            }
        }
    }

    Display* dpy_ = nullptr;
    int opcode_ = 0;
    bool ok_ = false;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable cv_;
    // Guarded by mutex_, as is at_. It stays set after wait() until the next arm().
    bool seen_ = false;
    Clock::time_point at_;
};

double us(Clock::time_point from, Clock::time_point to)
{
    return std::chrono::duration<double, std::micro>(to - from).count();
}

} // namespace

int main(int argc, char** argv)
{
    const int taps = argc > 1 ? std::atoi(argv[1]) : 300;
    const int block = argc > 2 ? std::atoi(argv[2]) : 25;
    XvfbDisplay x;
    if (!x.start()) {
        std::fprintf(stderr, "no X server (Xvfb)\n");
        return 1;
    }
    TempDir dir;
    mkdir((dir.path() + "/run").c_str(), 0700);
    HidSimHarness bus(dir.path() + "/hid.socket");
    GestureBoardModel board("g", 0x28E1);
    bus.attach(&board);
    bus.start();

    // The environment is set before the program starts, since the child takes its copy then and
    // its loader reads LD_LIBRARY_PATH at startup.
    setenv("DISPLAY", x.display().c_str(), 1);
    setenv("HOME", dir.path().c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (dir.path() + "/run").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (dir.path() + "/config").c_str(), 1);
    setenv("HALVANE_HIDSIM", bus.path().c_str(), 1);
    setenv("LD_LIBRARY_PATH", NUVRA_FAKE_HIDAPI_DIR, 1);
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    ChildProcess program;
    if (!program.start({NUVRA_BUILD_BIN "/halvmacgestures", "1"}) || !bus.waitConnected()) {
        std::fprintf(stderr, "the gesture translator did not connect\n");
        return 1;
    }
    // Polls every 10 ms for the board's first three commands and goes on after about 10 s even
    // without them.
    for (int waited = 0; board.commands().size() < 3 && waited < 10000; waited += 10)
        usleep(10000);
    usleep(600000);   // the reader's quiet time after opening

    RawButtonListener listener(x.display());
    // A connection separate from the listener's, so the two threads never share a Display.
    Display* poster = XOpenDisplay(x.display().c_str());
    if (!listener.ok() || !poster) {
        std::fprintf(stderr, "no XInput 2 or XTest on %s\n", x.display().c_str());
        return 1;
    }
    // Both reports have the same two contacts at the same positions, and only the first field
    // differs, so the fingers lift without having moved.
    const auto touching = GestureBoardModel::contactReport({{7, 1, 1024, 1024}, {7, 2, 1024, 1700}});
    const auto lifted = GestureBoardModel::contactReport({{0, 1, 1024, 1024}, {0, 2, 1024, 1700}});

    std::vector<double> program_us, direct_us;
    size_t lost = 0;
    // The inner conditions cut the last block short: 310 taps in blocks of 25 give twelve full
    // blocks and one of 10.
    for (int done = 0; done < taps; done += block) {
        for (int i = 0; i < block && done + i < taps; ++i) {
            bus.input("g", touching);
            usleep(30000);
            listener.arm();
            const Clock::time_point sent = Clock::now();
            bus.input("g", lifted);
            Clock::time_point seen;
            // A tap without a click within the default 2 s counts as lost and stays out of the
            // latencies.
            if (listener.wait(&seen))
                program_us.push_back(us(sent, seen));
            else
                ++lost;
            usleep(60000);   // a new gesture, and the release made
        }
        for (int i = 0; i < block && done + i < taps; ++i) {
            // Same arming, clock and listener as for the taps, so the listener's own delay is in
            // both figures.
            listener.arm();
            const Clock::time_point sent = Clock::now();
            XTestFakeButtonEvent(poster, 3, True, CurrentTime);
            // Xlib buffers requests; without the flush the press could stay in this process while
            // wait() runs out.
            XFlush(poster);
            Clock::time_point seen;
            if (listener.wait(&seen))
                direct_us.push_back(us(sent, seen));
            // The button goes up again so that the next round has a new press to make.
            XTestFakeButtonEvent(poster, 3, False, CurrentTime);
            XFlush(poster);
            usleep(20000);
        }
    }
    XCloseDisplay(poster);
    const LatencyFigures p = percentiles(program_us), d = percentiles(direct_us);
    std::printf("two-finger tap, report to X event: median %.0f us, 99th percentile %.0f us (%zu taps, %zu lost)\n",
                p.median, p.p99, program_us.size(), lost);
    std::printf("XTest button posted directly:      median %.0f us, 99th percentile %.0f us (%zu events)\n", d.median,
                d.p99, direct_us.size());
    return 0;
}
