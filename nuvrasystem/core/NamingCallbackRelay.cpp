/*
 * Keeps a set of the live relays under one lock, so that a report arriving with a bare user
 * pointer can tell whether its relay still exists before using it.
 */
#include "NamingCallbackRelay.h"

#include "TwoPointFourGHzHub.h"

#include <QSet>

#include <mutex>

namespace Nuvrasystem {

namespace {
// The relays alive, and the lock that a report holds while it calls out.
std::mutex& relaysLock()
{
    static std::mutex lock;
    return lock;
}
QSet<const NamingCallbackRelay*>& relays()
{
    static QSet<const NamingCallbackRelay*> set;
    return set;
}
} // namespace

NamingCallbackRelay::NamingCallbackRelay()
{
    std::lock_guard<std::mutex> lock(relaysLock());
    relays().insert(this);
}

NamingCallbackRelay::~NamingCallbackRelay()
{
    std::lock_guard<std::mutex> lock(relaysLock());
    relays().remove(this);
}

void NamingCallbackRelay::set(NamedCallback callback, void* user)
{
    std::lock_guard<std::mutex> lock(relaysLock());
    m_callback = callback;
    m_user = user;
}

void NamingCallbackRelay::report(TwoPointFourGHzHub* hub, quint32 uid, const QString& name, void* user)
{
    std::lock_guard<std::mutex> lock(relaysLock());
    const NamingCallbackRelay* relay = static_cast<const NamingCallbackRelay*>(user);
    // The pointer is only compared as a key until the set confirms it, so a deleted relay is not
    // read.
    if (!relays().contains(relay) || !relay->m_callback)
        return;
    // The lock is still held here, so a callback must not call set or create or delete a relay.
    relay->m_callback(hub, name, uid, relay->m_user);
}

} // namespace Nuvrasystem
