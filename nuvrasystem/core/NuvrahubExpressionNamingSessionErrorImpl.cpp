/*
 * Refuses the naming operations with fixed answers and drops any callback, without needing a hub.
 */
#include "NuvrahubExpressionNamingSessionErrorImpl.h"

namespace Nuvrasystem {

// The interface's destructor is defined here, yet the destructor of every implementation calls it,
// so the working one needs this definition too.
NuvrahubExpressionNamingSessionImpl::~NuvrahubExpressionNamingSessionImpl() = default;

bool NuvrahubExpressionNamingSessionErrorImpl::nameExpression(unsigned int, const QString&)
{
    return false;
}

bool NuvrahubExpressionNamingSessionErrorImpl::startExpressionNamingSession()
{
    return false;
}

bool NuvrahubExpressionNamingSessionErrorImpl::stopExpressionNamingSession()
{
    return false;
}

void NuvrahubExpressionNamingSessionErrorImpl::setCallback(NamedCallback, void*)
{
}

} // namespace Nuvrasystem
