// The session through which a client names the voting handsets of a 2.4 GHz hub. It forwards every
// call to its implementation, which the singleton replaces by one that answers false when the hub is
// lost; a replacement waits for a call in progress.
#pragma once

#include "NuvrahubNuvravoteNamingSessionImpl.h"

#include <QObject>

#include <mutex>

namespace Nuvrasystem {

class NuvrahubVoteNamingSession : public QObject {
    Q_OBJECT
public:
    typedef NuvrahubNuvravoteNamingSessionImpl::NamedCallback NamedCallback;

    explicit NuvrahubVoteNamingSession(NuvrahubNuvravoteNamingSessionImpl* implementation);

    bool nameNuvravote(unsigned int uid, const QString& name) const;
    bool stopNuvravoteNamingSession() const;
    bool startNuvravoteNamingSession() const;
    void setCallback(NamedCallback callback, void* user) const;

    // Puts another implementation in place and hands back the one it replaced.
    NuvrahubNuvravoteNamingSessionImpl* setImplementation(NuvrahubNuvravoteNamingSessionImpl* implementation);
    NuvrahubNuvravoteNamingSessionImpl* implementation() const;

signals:
    void nuvravoteDeviceNamed(QString name, quint32 uid);

private:
    mutable std::mutex m_lock;   // serialises calls and replacements
    NuvrahubNuvravoteNamingSessionImpl* m_implementation;
};

} // namespace Nuvrasystem
