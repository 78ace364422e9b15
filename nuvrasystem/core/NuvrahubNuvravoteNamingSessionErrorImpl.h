// The NuvrahubVoteNamingSession of a hub that is gone: every operation answers false.
#pragma once

#include "NuvrahubNuvravoteNamingSessionImpl.h"

namespace Nuvrasystem {

class NuvrahubNuvravoteNamingSessionErrorImpl : public NuvrahubNuvravoteNamingSessionImpl {
public:
    bool nameNuvravote(unsigned int uid, const QString& name) override;
    bool stopNuvravoteNamingSession() override;
    bool startNuvravoteNamingSession() override;
    void setCallback(NamedCallback callback, void* user) override;
};

} // namespace Nuvrasystem
