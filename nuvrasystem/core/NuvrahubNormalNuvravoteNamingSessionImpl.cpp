/*
 * Hands handset naming to the hub, whose answers are returned unchanged, and routes its naming
 * reports through m_relay.
 */
#include "NuvrahubNormalNuvravoteNamingSessionImpl.h"

#include "TwoPointFourGHzHub.h"

namespace Nuvrasystem {

NuvrahubNormalNuvravoteNamingSessionImpl::~NuvrahubNormalNuvravoteNamingSessionImpl()
{
    // Without a registration the hub is left alone; otherwise it would keep a pointer to the
    // destroyed m_relay.
    if (m_registered)
        m_hub->setVoteDeviceNamedCallback(nullptr, nullptr);
}

bool NuvrahubNormalNuvravoteNamingSessionImpl::nameNuvravote(unsigned int uid, const QString& name)
{
    return m_hub->nameNuvravote(uid, name);
}

bool NuvrahubNormalNuvravoteNamingSessionImpl::stopNuvravoteNamingSession()
{
    return m_hub->stopNuvravoteNamingSession();
}

bool NuvrahubNormalNuvravoteNamingSessionImpl::startNuvravoteNamingSession()
{
    return m_hub->startNuvravoteNamingSession();
}

void NuvrahubNormalNuvravoteNamingSessionImpl::setCallback(NamedCallback callback, void* user)
{
    // Filled before registration, so the first report already finds the client's callback.
    m_relay.set(callback, user);
    m_hub->setVoteDeviceNamedCallback(&NamingCallbackRelay::report, &m_relay);
    m_registered = true;
}

} // namespace Nuvrasystem
