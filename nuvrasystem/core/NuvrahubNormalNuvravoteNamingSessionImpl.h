// Naming the voting handsets of a working 2.4 GHz hub. A client's callback is
// registered with the hub through a relay, and withdrawn before the
// implementation goes.
#pragma once

#include "NuvrahubNuvravoteNamingSessionImpl.h"
#include "NamingCallbackRelay.h"

namespace Nuvrasystem {

class TwoPointFourGHzHub;

class NuvrahubNormalNuvravoteNamingSessionImpl : public NuvrahubNuvravoteNamingSessionImpl {
public:
    explicit NuvrahubNormalNuvravoteNamingSessionImpl(TwoPointFourGHzHub* hub) : m_hub(hub) {}
    ~NuvrahubNormalNuvravoteNamingSessionImpl() override;

    bool nameNuvravote(unsigned int uid, const QString& name) override;
    bool stopNuvravoteNamingSession() override;
    bool startNuvravoteNamingSession() override;
    void setCallback(NamedCallback callback, void* user) override;

private:
    TwoPointFourGHzHub* m_hub;
    NamingCallbackRelay m_relay;
    bool m_registered = false;
};

} // namespace Nuvrasystem
