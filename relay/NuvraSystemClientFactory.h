// Makes the relay's client of the response-system library.
#pragma once

#include "INuvraRelayClient.h"

class NuvraSystemClientFactory : public INuvraRelayClientFactory {
public:
    INuvraRelayClient* getClient() override;
};
