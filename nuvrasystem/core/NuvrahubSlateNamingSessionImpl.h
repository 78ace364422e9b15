// What the NuvrahubSlateNamingSession facade forwards to: the hub's own operations, or answers of
// a session whose hub is gone.
#pragma once

#include "Hub.h"

#include <QList>
#include <QString>

namespace Nuvrasystem {

class NuvrahubSlateNamingSessionImpl {
public:
    virtual ~NuvrahubSlateNamingSessionImpl();
    virtual bool nameSlate(unsigned int uid, const QString& name) = 0;
    virtual bool stopSlateNamingSession() = 0;
};

} // namespace Nuvrasystem
