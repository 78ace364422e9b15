// System pointer and keyboard output. On Linux events go to a uinput device of
// the process's own, which every X11 and Wayland desktop reads through
// libinput; when /dev/uinput cannot be opened, to the X display named by
// DISPLAY through XTest. When the simulated board bus is connected every event
// is also reported on it ("input move", "input button", "input scroll",
// "input key"). Safe to call from any thread.
#pragma once

namespace platform {

enum class PointerEvent {
    Move,         // pointer moved, no button held
    LeftDown,
    LeftUp,
    RightDown,
    RightUp,
    LeftDrag,     // moved with the left button held
    RightDrag,    // moved with the right button held
};

// Button numbers as X and the bus report them.
constexpr int kLeftButton = 1;
constexpr int kRightButton = 3;

class PointerOutput {
public:
    virtual ~PointerOutput() = default;

    // The process's output: the system's (uinput, else XTest) and/or the
    // simulated bus, whichever are there.
    static PointerOutput& instance();
    // Makes the process's output now and logs which system output it uses; from
    // then on every button is let go when the system is about to sleep. The
    // service calls it at start, on the main loop's thread, so that the desktop
    // has found the device before the first pen touch.
    static PointerOutput& start();
    // Lets go of every button and key and removes the system device; later
    // events no longer reach the system. For the end of the process.
    static void stop();

    // Posts an event at (x, y) desktop pixels, moving the cursor there first.
    // Returns 0 on success, a non-zero error code when no output took it.
    virtual int post(PointerEvent event, int x, int y) = 0;
    // One scroll-wheel step per axis (dy: +1 up, -1 down; dx: +1 right... as
    // given), without moving the cursor.
    virtual int scroll(int dy, int dx) = 0;
    // A key press or release by X key code.
    virtual int key(unsigned int code, bool down) = 0;
    // Every button and key this output holds down goes up.
    virtual int releaseAll() { return 0; }
    // releaseAll, then the output takes no more events.
    virtual void shutdown() {}
};

} // namespace platform
