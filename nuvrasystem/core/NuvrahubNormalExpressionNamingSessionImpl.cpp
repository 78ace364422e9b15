/*
 * Hands naming operations to the hub and routes its naming reports to the client through m_relay.
 */
#include "NuvrahubNormalExpressionNamingSessionImpl.h"

#include "ExpressionNameReceivedResponse.h"
#include "TwoPointFourGHzHub.h"

namespace Nuvrasystem {

// The hub holds the address of m_relay, a member of this object, so it must be withdrawn before
// the member is destroyed. The hub must still exist here.
NuvrahubNormalExpressionNamingSessionImpl::~NuvrahubNormalExpressionNamingSessionImpl()
{
    if (m_registered)
        m_hub->setExpressionDeviceNamedCallback(nullptr, nullptr);
}

bool NuvrahubNormalExpressionNamingSessionImpl::nameExpression(unsigned int uid, const QString& name)
{
    ExpressionNameReceivedResponse reply;
    // The reply is examined only if the hub call succeeded.
    return m_hub->nameExpression(uid, name, &reply) && reply.isValid();
}

bool NuvrahubNormalExpressionNamingSessionImpl::startExpressionNamingSession()
{
    return m_hub->startExpressionNamingSession();
}

bool NuvrahubNormalExpressionNamingSessionImpl::stopExpressionNamingSession()
{
    return m_hub->stopExpressionNamingSession();
}

void NuvrahubNormalExpressionNamingSessionImpl::setCallback(NamedCallback callback, void* user)
{
    // The relay gets its target before the hub can report through it.
    m_relay.set(callback, user);
    m_hub->setExpressionDeviceNamedCallback(&NamingCallbackRelay::report, &m_relay);
    m_registered = true;
}

} // namespace Nuvrasystem
