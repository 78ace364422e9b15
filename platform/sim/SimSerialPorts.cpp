/*
 * Keeps the list of simulated serial ports and tells watchers as ports come and go. The
 * constructor registers handlers for the bus's lines; those change ports_ first and then call the
 * watchers, while watch() replays the ports already present to the newcomer alone. Removal goes by
 * location, not by path.
 */
#include "sim/SimSerialPorts.h"

#include "sim/SimBus.h"

namespace platform {

SimSerialPorts::SimSerialPorts(SimBus& bus) : self_(std::make_shared<SimSerialPorts*>(this))
{
    // The handlers hold a weak pointer, so a line that comes after this object is gone finds
    // lock() empty and is ignored.
    std::weak_ptr<SimSerialPorts*> self = self_;
    bus.setHandler("add serial", [self](const std::vector<std::string>& words) {
        if (auto alive = self.lock())
            (*alive)->add(words, false);
    });
    bus.setHandler("add bluetooth", [self](const std::vector<std::string>& words) {
        if (auto alive = self.lock())
            (*alive)->add(words, true);
    });
    bus.setHandler("remove", [self](const std::vector<std::string>& words) {
        if (auto alive = self.lock())
            (*alive)->remove(words);
    });
}

int SimSerialPorts::watch(Arrival arrived, Removal removed)
{
    int id = watchers_.add(Watcher{std::move(arrived), std::move(removed)});
    // A copy, because arrived may lead to changes in ports_ while this loop runs.
    std::vector<SerialPortInfo> present = ports_;
    for (const SerialPortInfo& port : present)
        watchers_.forOne(id, [&](Watcher& w) { w.arrived(port); });
    return id;
}

void SimSerialPorts::unwatch(int id)
{
    watchers_.remove(id);
}

void SimSerialPorts::add(const std::vector<std::string>& words, bool bluetooth)
{
    SerialPortInfo port;
    SimBus::parseNumber(words[2], &port.location);   // the bus passes well-formed lines only
    port.path = words[3];
    port.bluetooth = bluetooth;
    // The same port may be announced twice: the notifier refuses the second.
    ports_.push_back(port);
    watchers_.forEach([&](Watcher& w) { w.arrived(port); });
}

void SimSerialPorts::remove(const std::vector<std::string>& words)
{
    uint32_t location = 0;
    SimBus::parseNumber(words[1], &location);
    bool known = false;
    // add() keeps repeats, so the loop goes on after a match: a port announced twice loses both
    // entries, yet watchers hear one removal.
    for (auto it = ports_.begin(); it != ports_.end();) {
        if (it->location == location) {
            it = ports_.erase(it);
            known = true;
        } else {
            ++it;
        }
    }
    if (!known)
        return;   // a USB or HID board's removal
    watchers_.forEach([&](Watcher& w) { w.removed(location, true); });
}

} // namespace platform
