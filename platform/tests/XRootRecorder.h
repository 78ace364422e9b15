// Records the button and key events that reach the root window of an X
// display, as "button <n> <down|up>" and "key <code> <down|up>".
#pragma once

#include <string>
#include <vector>

class XRootRecorder {
public:
    explicit XRootRecorder(const std::string& display);
    ~XRootRecorder();
    bool ok() const { return display_ != nullptr; }
    // The next count events, fewer after timeoutMs.
    std::vector<std::string> take(size_t count, int timeoutMs = 5000);

private:
    void* display_ = nullptr;
};
