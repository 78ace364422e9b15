// The NuvrahubSlateNamingSession of a hub that is gone: every operation answers false.
#pragma once

#include "NuvrahubSlateNamingSessionImpl.h"

namespace Nuvrasystem {

class NuvrahubSlateNamingSessionErrorImpl : public NuvrahubSlateNamingSessionImpl {
public:
    bool nameSlate(unsigned int uid, const QString& name) override;
    bool stopSlateNamingSession() override;
};

} // namespace Nuvrasystem
