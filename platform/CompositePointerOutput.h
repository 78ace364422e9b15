// The process's pointer output: every event goes to each output in turn.
#pragma once

#include "PointerOutput.h"

#include <memory>
#include <vector>

namespace platform {

class CompositePointerOutput : public PointerOutput {
public:
    explicit CompositePointerOutput(std::vector<std::unique_ptr<PointerOutput>> outputs);

    // 0 when at least one output took the event, else the first output's error.
    int post(PointerEvent event, int x, int y) override;
    int scroll(int dy, int dx) override;
    int key(unsigned int code, bool down) override;
    int releaseAll() override;
    void shutdown() override;

private:
    template <typename Call> int each(Call call);

    std::vector<std::unique_ptr<PointerOutput>> outputs_;
};

} // namespace platform
