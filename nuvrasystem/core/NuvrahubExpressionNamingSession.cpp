/*
 * Forwards each naming operation to the current implementation while holding m_lock, so calls and
 * replacements run one at a time. std::mutex is not recursive, so an implementation must not call
 * back into the same session on the same thread.
 */
#include "NuvrahubExpressionNamingSession.h"

namespace Nuvrasystem {

NuvrahubExpressionNamingSession::NuvrahubExpressionNamingSession(NuvrahubExpressionNamingSessionImpl* implementation)
    : m_implementation(implementation)
{
}

bool NuvrahubExpressionNamingSession::nameExpression(unsigned int uid, const QString& name) const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_implementation->nameExpression(uid, name);
}

bool NuvrahubExpressionNamingSession::startExpressionNamingSession() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_implementation->startExpressionNamingSession();
}

bool NuvrahubExpressionNamingSession::stopExpressionNamingSession() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_implementation->stopExpressionNamingSession();
}

// The callback goes only to the implementation in place now; setImplementation does not carry it
// over to the next one.
void NuvrahubExpressionNamingSession::setCallback(NamedCallback callback, void* user) const
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_implementation->setCallback(callback, user);
}

// Deletes neither object. Once this returns, no call forwarded by this session is still running in
// the previous implementation.
NuvrahubExpressionNamingSessionImpl* NuvrahubExpressionNamingSession::setImplementation(NuvrahubExpressionNamingSessionImpl* implementation)
{
    std::lock_guard<std::mutex> lock(m_lock);
    NuvrahubExpressionNamingSessionImpl* previous = m_implementation;
    m_implementation = implementation;
    return previous;
}

NuvrahubExpressionNamingSessionImpl* NuvrahubExpressionNamingSession::implementation() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_implementation;
}

} // namespace Nuvrasystem
