// The session through which a client names the expression devices of a 2.4 GHz hub. It forwards every
// call to its implementation, which the singleton replaces by one that answers false when the hub is
// lost; a replacement waits for a call in progress.
#pragma once

#include "NuvrahubExpressionNamingSessionImpl.h"

#include <QObject>

#include <mutex>

namespace Nuvrasystem {

class NuvrahubExpressionNamingSession : public QObject {
    Q_OBJECT
public:
    typedef NuvrahubExpressionNamingSessionImpl::NamedCallback NamedCallback;

    explicit NuvrahubExpressionNamingSession(NuvrahubExpressionNamingSessionImpl* implementation);

    bool nameExpression(unsigned int uid, const QString& name) const;
    bool startExpressionNamingSession() const;
    bool stopExpressionNamingSession() const;
    void setCallback(NamedCallback callback, void* user) const;

    // Puts another implementation in place and hands back the one it replaced.
    NuvrahubExpressionNamingSessionImpl* setImplementation(NuvrahubExpressionNamingSessionImpl* implementation);
    NuvrahubExpressionNamingSessionImpl* implementation() const;

signals:
    void expressionDeviceNamed(QString name, quint32 uid);

private:
    mutable std::mutex m_lock;   // serialises calls and replacements
    NuvrahubExpressionNamingSessionImpl* m_implementation;
};

} // namespace Nuvrasystem
