// The hub took an expression device's name: exactly [4][0x82][address, 2 bytes].
#pragma once

#include "HubResponse.h"

#include <QByteArray>

namespace Nuvrasystem {

class ExpressionNameReceivedResponse : public HubResponse {
public:
    ExpressionNameReceivedResponse() = default;
    explicit ExpressionNameReceivedResponse(const QByteArray& packet);

    static bool isValidPacket(const QByteArray& packet);
};

} // namespace Nuvrasystem
