// Naming the slates of a working 2.4 GHz hub.
#pragma once

#include "NuvrahubSlateNamingSessionImpl.h"

namespace Nuvrasystem {

class TwoPointFourGHzHub;

class NuvrahubNormalSlateNamingSessionImpl : public NuvrahubSlateNamingSessionImpl {
public:
    explicit NuvrahubNormalSlateNamingSessionImpl(TwoPointFourGHzHub* hub) : m_hub(hub) {}

    bool nameSlate(unsigned int uid, const QString& name) override;
    bool stopSlateNamingSession() override;

private:
    TwoPointFourGHzHub* m_hub;
};

} // namespace Nuvrasystem
