// Serial ports of the simulated bus: "add serial", "add bluetooth" and
// "remove" lines naming real pseudo-terminals.
#pragma once

#include "Watchers.h"

#include "SerialPorts.h"

#include <map>
#include <memory>
#include <vector>

namespace platform {

class SimBus;

class SimSerialPorts : public SerialPorts {
public:
    explicit SimSerialPorts(SimBus& bus);

    int watch(Arrival arrived, Removal removed) override;
    void unwatch(int id) override;

private:
    struct Watcher {
        Arrival arrived;
        Removal removed;
    };
    void add(const std::vector<std::string>& words, bool bluetooth);
    void remove(const std::vector<std::string>& words);

    std::shared_ptr<SimSerialPorts*> self_;
    // Main run loop's thread only.
    Watchers<Watcher> watchers_;
    std::vector<SerialPortInfo> ports_;
};

} // namespace platform
