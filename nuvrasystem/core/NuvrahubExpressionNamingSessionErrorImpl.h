// The NuvrahubExpressionNamingSession of a hub that is gone: every operation answers false.
#pragma once

#include "NuvrahubExpressionNamingSessionImpl.h"

namespace Nuvrasystem {

class NuvrahubExpressionNamingSessionErrorImpl : public NuvrahubExpressionNamingSessionImpl {
public:
    bool nameExpression(unsigned int uid, const QString& name) override;
    bool startExpressionNamingSession() override;
    bool stopExpressionNamingSession() override;
    void setCallback(NamedCallback callback, void* user) override;
};

} // namespace Nuvrasystem
