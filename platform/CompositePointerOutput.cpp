#include "CompositePointerOutput.h"

#include "Displays.h"
#include "PowerEvents.h"
#include "linux/UinputPointer.h"
#include "linux/XTestPointer.h"
#include "sim/SimPointer.h"

#include <cstdio>
#include <cstdlib>

namespace platform {

namespace {

// The system's output: a uinput device of our own, which every desktop reads;
// XTest only where the kernel's input cannot be had and an X display is named.
std::unique_ptr<PointerOutput> systemOutput()
{
    std::string error;
    if (auto uinput = UinputPointer::create(UinputPointer::defaultPath(), &error)) {
        std::fprintf(stderr, "Halvane: system input through the uinput device \"%s\" (%s)\n", kUinputDeviceName,
                     uinput->sysName().empty() ? "made" : uinput->sysName().c_str());
        // The desktop the axes span, logged now rather than at the first pen touch.
        refreshDisplays();
        watchDisplays();
        return uinput;
    }
    const char* display = std::getenv("DISPLAY");
    if (display && *display) {
        std::fprintf(stderr, "Halvane: %s; system input through XTest on X display \"%s\"\n", error.c_str(),
                     display);
        return std::make_unique<XTestPointer>();
    }
    std::fprintf(stderr, "Halvane: %s, and no DISPLAY is named: no system input\n", error.c_str());
    return nullptr;
}

} // namespace

PointerOutput& PointerOutput::instance()
{
    // The system's output first, so that the desktop has the event by the time
    // the bus reports it. Never destroyed: processing threads may still post
    // while the process exits.
    static PointerOutput* output = [] {
        std::vector<std::unique_ptr<PointerOutput>> outputs;
        if (std::unique_ptr<PointerOutput> system = systemOutput())
            outputs.push_back(std::move(system));
        outputs.push_back(std::make_unique<SimPointer>());
        return new CompositePointerOutput(std::move(outputs));
    }();
    return *output;
}

PointerOutput& PointerOutput::start()
{
    PointerOutput& output = instance();
    static bool subscribed = false;
    if (!subscribed) {
        subscribed = true;
        // No button stays down across a sleep: the pen that held it is long gone at wake.
        PowerEvents::instance().subscribe([](PowerMessage message) {
            if (message == PowerMessage::WillSleep)
                instance().releaseAll();
            return true;
        });
    }
    return output;
}

void PointerOutput::stop()
{
    instance().shutdown();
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

int CompositePointerOutput::releaseAll()
{
    return each([&](PointerOutput& o) { return o.releaseAll(); });
}

void CompositePointerOutput::shutdown()
{
    for (const std::unique_ptr<PointerOutput>& o : outputs_)
        o->shutdown();
}

} // namespace platform
