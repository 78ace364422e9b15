// One canned answer of a played hub, whichever transport carries it (the
// simulated bus or a network hub's TCP link).
#pragma once

#include <string>
#include <vector>

namespace boardclient {

// Every write to the hub that begins with command is answered with these packets.
struct Rule {
    std::string command;
    std::vector<std::string> replies;
};

} // namespace boardclient
