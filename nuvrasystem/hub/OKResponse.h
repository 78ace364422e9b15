// The hub accepted a command: exactly [4]['2']['O']['K']. It also ends every
// device list.
#pragma once

#include "HubResponse.h"

#include <QByteArray>

namespace Nuvrasystem {

class OKResponse : public HubResponse {
public:
    OKResponse() = default;
    explicit OKResponse(const QByteArray& packet);

    static bool isValidPacket(const QByteArray& packet);
};

} // namespace Nuvrasystem
