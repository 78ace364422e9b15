// What the NuvrahubVoteNamingSession facade forwards to: the hub's own operations, or answers of
// a session whose hub is gone.
#pragma once

#include "Hub.h"

#include <QList>
#include <QString>

namespace Nuvrasystem {

class Hub;

class NuvrahubNuvravoteNamingSessionImpl {
public:
    typedef void (*NamedCallback)(Hub* hub, const QString& name, unsigned int uid, void* user);

    virtual ~NuvrahubNuvravoteNamingSessionImpl();
    virtual bool nameNuvravote(unsigned int uid, const QString& name) = 0;
    virtual bool stopNuvravoteNamingSession() = 0;
    virtual bool startNuvravoteNamingSession() = 0;
    virtual void setCallback(NamedCallback callback, void* user) = 0;
};

} // namespace Nuvrasystem
