// Reports system input on the simulated bus: "input move", "input button",
// "input scroll" and "input key" lines.
#pragma once

#include "PointerOutput.h"

namespace platform {

class SimBus;

class SimPointer : public PointerOutput {
public:
    // bus null: the process's bus, looked up at each call.
    explicit SimPointer(SimBus* bus = nullptr);

    int post(PointerEvent event, int x, int y) override;
    int scroll(int dy, int dx) override;
    int key(unsigned int code, bool down) override;

private:
    SimBus* link() const;   // the bus when it is connected, else null

    SimBus* bus_;
};

} // namespace platform
