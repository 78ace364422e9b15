/*
 * Answers both slate naming calls with false, ignoring their arguments, and also defines the
 * destructor of the abstract base.
 */
#include "NuvrahubSlateNamingSessionErrorImpl.h"

namespace Nuvrasystem {

NuvrahubSlateNamingSessionImpl::~NuvrahubSlateNamingSessionImpl() = default;

bool NuvrahubSlateNamingSessionErrorImpl::nameSlate(unsigned int, const QString&)
{
    return false;
}

bool NuvrahubSlateNamingSessionErrorImpl::stopSlateNamingSession()
{
    return false;
}

} // namespace Nuvrasystem
