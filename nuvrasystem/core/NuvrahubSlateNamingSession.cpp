/*
 * Runs each forwarded call while holding m_lock, so setImplementation cannot swap the pointer
 * halfway through one. The pointer is dereferenced unchecked and must not be null.
 */
#include "NuvrahubSlateNamingSession.h"

namespace Nuvrasystem {

NuvrahubSlateNamingSession::NuvrahubSlateNamingSession(NuvrahubSlateNamingSessionImpl* implementation)
    : m_implementation(implementation)
{
}

bool NuvrahubSlateNamingSession::nameSlate(unsigned int uid, const QString& name) const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_implementation->nameSlate(uid, name);
}

bool NuvrahubSlateNamingSession::stopSlateNamingSession() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_implementation->stopSlateNamingSession();
}

// The session deletes neither pointer. Once this returns, no call forwarded by this session is
// still inside the previous implementation.
NuvrahubSlateNamingSessionImpl* NuvrahubSlateNamingSession::setImplementation(NuvrahubSlateNamingSessionImpl* implementation)
{
    std::lock_guard<std::mutex> lock(m_lock);
    NuvrahubSlateNamingSessionImpl* previous = m_implementation;
    m_implementation = implementation;
    return previous;
}

NuvrahubSlateNamingSessionImpl* NuvrahubSlateNamingSession::implementation() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_implementation;
}

} // namespace Nuvrasystem
