/*
 * Refuses handset naming with fixed answers and ignores callbacks, so no hub is needed.
 */
#include "NuvrahubNuvravoteNamingSessionErrorImpl.h"

namespace Nuvrasystem {

// Defined here for the whole interface; the working implementation's destructor calls it as well.
NuvrahubNuvravoteNamingSessionImpl::~NuvrahubNuvravoteNamingSessionImpl() = default;

bool NuvrahubNuvravoteNamingSessionErrorImpl::nameNuvravote(unsigned int, const QString&)
{
    return false;
}

bool NuvrahubNuvravoteNamingSessionErrorImpl::stopNuvravoteNamingSession()
{
    return false;
}

bool NuvrahubNuvravoteNamingSessionErrorImpl::startNuvravoteNamingSession()
{
    return false;
}

void NuvrahubNuvravoteNamingSessionErrorImpl::setCallback(NamedCallback, void*)
{
}

} // namespace Nuvrasystem
