// What the NuvrahubExpressionNamingSession facade forwards to: the hub's own operations, or answers of
// a session whose hub is gone.
#pragma once

#include "Hub.h"

#include <QList>
#include <QString>

namespace Nuvrasystem {

class Hub;

class NuvrahubExpressionNamingSessionImpl {
public:
    typedef void (*NamedCallback)(Hub* hub, const QString& name, unsigned int uid, void* user);

    virtual ~NuvrahubExpressionNamingSessionImpl();
    virtual bool nameExpression(unsigned int uid, const QString& name) = 0;
    virtual bool startExpressionNamingSession() = 0;
    virtual bool stopExpressionNamingSession() = 0;
    virtual void setCallback(NamedCallback callback, void* user) = 0;
};

} // namespace Nuvrasystem
