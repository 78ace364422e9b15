/*
 * Passes slate naming and the end of its session to the hub and returns the hub's answers
 * unchanged.
 */
#include "NuvrahubNormalSlateNamingSessionImpl.h"

#include "TwoPointFourGHzHub.h"

namespace Nuvrasystem {

bool NuvrahubNormalSlateNamingSessionImpl::nameSlate(unsigned int uid, const QString& name)
{
    return m_hub->nameSlate(uid, name);
}

bool NuvrahubNormalSlateNamingSessionImpl::stopSlateNamingSession()
{
    return m_hub->stopSlateNamingSession();
}

} // namespace Nuvrasystem
