#include "CompositePointerOutput.h"

#include "linux/XTestPointer.h"
#include "sim/SimPointer.h"

namespace platform {

PointerOutput& PointerOutput::instance()
{
    // XTest first, so that the display has the event by the time the bus reports it.
    // Never destroyed: processing threads may still post while the process exits.
    static PointerOutput* output = [] {
        std::vector<std::unique_ptr<PointerOutput>> outputs;
        outputs.push_back(std::make_unique<XTestPointer>());
        outputs.push_back(std::make_unique<SimPointer>());
        return new CompositePointerOutput(std::move(outputs));
    }();
    return *output;
}

CompositePointerOutput::CompositePointerOutput(std::vector<std::unique_ptr<PointerOutput>> outputs)
    : outputs_(std::move(outputs))
{
}

template <typename Call> int CompositePointerOutput::each(Call call)
{
    int first = -1;
    bool taken = false;
    for (size_t i = 0; i < outputs_.size(); ++i) {
        int rc = call(*outputs_[i]);
        if (rc == 0)
            taken = true;
        else if (i == 0)
            first = rc;
    }
    return taken ? 0 : first;
}

int CompositePointerOutput::post(PointerEvent event, int x, int y)
{
    return each([&](PointerOutput& o) { return o.post(event, x, y); });
}

int CompositePointerOutput::scroll(int dy, int dx)
{
    return each([&](PointerOutput& o) { return o.scroll(dy, dx); });
}

int CompositePointerOutput::key(unsigned int code, bool down)
{
    return each([&](PointerOutput& o) { return o.key(code, down); });
}

} // namespace platform
