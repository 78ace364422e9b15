// Pointer and key events on an X display through the XTest extension. The
// display opens on first use and, while it cannot be opened, is tried again
// at most every 5 s. Xlib stays inside XTestPointer.cpp.
#pragma once

#include "PointerOutput.h"

#include <mutex>
#include <set>
#include <string>

namespace platform {

class XTestPointer : public PointerOutput {
public:
    // displayName empty: the display named by DISPLAY.
    explicit XTestPointer(std::string displayName = std::string());
    ~XTestPointer() override;
    XTestPointer(const XTestPointer&) = delete;
    XTestPointer& operator=(const XTestPointer&) = delete;

    int post(PointerEvent event, int x, int y) override;
    int scroll(int dy, int dx) override;
    int key(unsigned int code, bool down) override;
    int releaseAll() override;
    void shutdown() override;
    // The middle button (X button 2) at the cursor.
    int middleButton(bool down);
    // The key code that gives a keysym in the current keymap; 0 when none does.
    unsigned int keycodeOf(unsigned long keysym);

private:
    bool ready();   // opens the display when due; false without one
    int flush();    // 0, or an error when the connection broke
    void drop();
    int releaseHeld();   // under mutex_

    std::mutex mutex_;          // every Xlib call, and the fields below
    std::string name_;
    void* display_ = nullptr;   // Display*
    bool lost_ = false;         // set by Xlib's I/O error exit handler
    bool failureReported_ = false;
    long long nextAttemptMs_ = 0;
    int minKeycode_ = 8;
    int maxKeycode_ = 255;
    std::set<unsigned> heldButtons_;   // pressed through this connection, not yet released
    std::set<unsigned> heldKeys_;
    bool shutDown_ = false;
};

} // namespace platform
