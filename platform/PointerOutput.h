// System pointer and keyboard output. On Linux events go to the X display named
// by DISPLAY through XTest; when the simulated board bus is connected every
// event is also reported on it ("input move", "input button", "input scroll",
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

    // The process's output: XTest and/or the simulated bus, whichever are there.
    static PointerOutput& instance();

    // Posts an event at (x, y) desktop pixels, moving the cursor there first.
    // Returns 0 on success, a non-zero error code when no output took it.
    virtual int post(PointerEvent event, int x, int y) = 0;
    // One scroll-wheel step per axis (dy: +1 up, -1 down; dx: +1 right... as
    // given), without moving the cursor.
    virtual int scroll(int dy, int dx) = 0;
    // A key press or release by X key code.
    virtual int key(unsigned int code, bool down) = 0;
};

} // namespace platform
