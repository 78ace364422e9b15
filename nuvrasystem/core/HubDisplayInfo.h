// One connected hub as the hub lists show it.
#pragma once

#include <QString>

namespace Nuvrasystem {

struct HubDisplayInfo {
    QString name;   // empty for physical hubs
    quint64 serial = 0;
    bool isVirtual = false;
    bool isRallio2 = false;
    bool isQuillet = false;
};

} // namespace Nuvrasystem
