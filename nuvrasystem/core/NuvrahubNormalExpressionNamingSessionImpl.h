// Naming the expression devices of a working 2.4 GHz hub. A client's callback is
// registered with the hub through a relay, and withdrawn before the
// implementation goes.
#pragma once

#include "NuvrahubExpressionNamingSessionImpl.h"
#include "NamingCallbackRelay.h"

namespace Nuvrasystem {

class TwoPointFourGHzHub;

class NuvrahubNormalExpressionNamingSessionImpl : public NuvrahubExpressionNamingSessionImpl {
public:
    explicit NuvrahubNormalExpressionNamingSessionImpl(TwoPointFourGHzHub* hub) : m_hub(hub) {}
    ~NuvrahubNormalExpressionNamingSessionImpl() override;

    bool nameExpression(unsigned int uid, const QString& name) override;
    bool startExpressionNamingSession() override;
    bool stopExpressionNamingSession() override;
    void setCallback(NamedCallback callback, void* user) override;

private:
    TwoPointFourGHzHub* m_hub;
    NamingCallbackRelay m_relay;
    bool m_registered = false;
};

} // namespace Nuvrasystem
