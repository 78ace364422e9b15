/*
 * Passes the naming calls and the callback registration to the current implementation while
 * holding m_lock. The mutex is not recursive, so an implementation that calls back into this
 * session on the same thread during such a call would block itself.
 */
#include "NuvrahubVoteNamingSession.h"

namespace Nuvrasystem {

NuvrahubVoteNamingSession::NuvrahubVoteNamingSession(NuvrahubNuvravoteNamingSessionImpl* implementation)
    : m_implementation(implementation)
{
}

bool NuvrahubVoteNamingSession::nameNuvravote(unsigned int uid, const QString& name) const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_implementation->nameNuvravote(uid, name);
}

bool NuvrahubVoteNamingSession::stopNuvravoteNamingSession() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_implementation->stopNuvravoteNamingSession();
}

bool NuvrahubVoteNamingSession::startNuvravoteNamingSession() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_implementation->startNuvravoteNamingSession();
}

// The session keeps no copy of the callback, so setImplementation does not carry it over to the
// new implementation.
void NuvrahubVoteNamingSession::setCallback(NamedCallback callback, void* user) const
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_implementation->setCallback(callback, user);
}

NuvrahubNuvravoteNamingSessionImpl* NuvrahubVoteNamingSession::setImplementation(NuvrahubNuvravoteNamingSessionImpl* implementation)
{
    std::lock_guard<std::mutex> lock(m_lock);
    NuvrahubNuvravoteNamingSessionImpl* previous = m_implementation;
    m_implementation = implementation;
    return previous;
}

// The lock covers only the reading of the pointer; calls made through the result run outside it.
NuvrahubNuvravoteNamingSessionImpl* NuvrahubVoteNamingSession::implementation() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_implementation;
}

} // namespace Nuvrasystem
