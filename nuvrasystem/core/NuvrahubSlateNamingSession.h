// The session through which a client names the slates of a 2.4 GHz hub. It forwards every call to its
// implementation, which the singleton replaces by one that answers false when the hub is lost; a
// replacement waits for a call in progress.
#pragma once

#include "NuvrahubSlateNamingSessionImpl.h"

#include <QObject>

#include <mutex>

namespace Nuvrasystem {

class NuvrahubSlateNamingSession : public QObject {
    Q_OBJECT
public:
    explicit NuvrahubSlateNamingSession(NuvrahubSlateNamingSessionImpl* implementation);

    bool nameSlate(unsigned int uid, const QString& name) const;
    bool stopSlateNamingSession() const;

    // Puts another implementation in place and hands back the one it replaced.
    NuvrahubSlateNamingSessionImpl* setImplementation(NuvrahubSlateNamingSessionImpl* implementation);
    NuvrahubSlateNamingSessionImpl* implementation() const;

signals:
    void slateDeviceNamed(QString name, quint32 uid);

private:
    mutable std::mutex m_lock;   // serialises calls and replacements
    NuvrahubSlateNamingSessionImpl* m_implementation;
};

} // namespace Nuvrasystem
