/*
 * Gives fixed refusals in place of a hub's registration answers. Commands return false whatever
 * their arguments, list requests also empty the caller's list, and the information request returns
 * an info that carries only a state. No method touches a hub or keeps anything between calls, so
 * they can run in any order.
 */
#include "NuvrahubRegSessionErrorImpl.h"

namespace Nuvrasystem {

// The interface's destructor lives here although every implementation relies on it, so this
// definition must stay in the program even where only the working session is used.
NuvrahubRegistrationSessionImpl::~NuvrahubRegistrationSessionImpl() = default;

HubRegistrationInfo NuvrahubRegSessionErrorImpl::getRegistrationInfo()
{
    HubRegistrationInfo info;
    // The only field set here; the others keep what default construction gives them. The function
    // returns no bool, so this state is all that marks the answer.
    info.hubState = 16;
    return info;
}

bool NuvrahubRegSessionErrorImpl::clearHub()
{
    return false;
}

bool NuvrahubRegSessionErrorImpl::clearHubOfVotes()
{
    return false;
}

bool NuvrahubRegSessionErrorImpl::clearHubOfSlates()
{
    return false;
}

bool NuvrahubRegSessionErrorImpl::clearHubOfBoards()
{
    return false;
}

bool NuvrahubRegSessionErrorImpl::clearHubOfExpressions()
{
    return false;
}

bool NuvrahubRegSessionErrorImpl::clearHubOfPenExpressions()
{
    return false;
}

bool NuvrahubRegSessionErrorImpl::getListOfRegisteredVotes(QList<DeviceDisplayInfo>& list)
{
    // Emptied even though the answer is false, so a caller that ignores the result does not show
    // devices from an earlier request. The other list methods do the same.
    list.clear();
    return false;
}

bool NuvrahubRegSessionErrorImpl::getListOfRegisteredSlates(QList<DeviceDisplayInfo>& list)
{
    list.clear();
    return false;
}

bool NuvrahubRegSessionErrorImpl::getListOfRegisteredBoards(QList<DeviceDisplayInfo>& list)
{
    list.clear();
    return false;
}

bool NuvrahubRegSessionErrorImpl::getListOfRegisteredExpressions(QList<DeviceDisplayInfo>& list)
{
    list.clear();
    return false;
}

bool NuvrahubRegSessionErrorImpl::getListOfRegisteredPenExpressions(QList<DeviceDisplayInfo>& list)
{
    list.clear();
    return false;
}

bool NuvrahubRegSessionErrorImpl::startExpressionRegistrationSession(quint16, quint8, quint8, Nuvrasystem::RegistrationCode)
{
    return false;
}

bool NuvrahubRegSessionErrorImpl::startNamingExpressionRegistrationSession(quint16, quint8, quint8, Nuvrasystem::RegistrationCode, Nuvrasystem::CharacterType, bool, quint8)
{
    return false;
}

bool NuvrahubRegSessionErrorImpl::startVoteRegistrationSession(quint16, quint8, quint8, Nuvrasystem::RegistrationCode)
{
    return false;
}

bool NuvrahubRegSessionErrorImpl::startSlateRegistrationSession(quint16, quint8, quint8, Nuvrasystem::RegistrationCode)
{
    return false;
}

bool NuvrahubRegSessionErrorImpl::removeNuvraexpression(unsigned int)
{
    return false;
}

bool NuvrahubRegSessionErrorImpl::removeNuvravote(unsigned int)
{
    return false;
}

bool NuvrahubRegSessionErrorImpl::removeNuvraslate(unsigned int)
{
    return false;
}

bool NuvrahubRegSessionErrorImpl::removePenExpression(unsigned int)
{
    return false;
}

bool NuvrahubRegSessionErrorImpl::stopExpressionRegistrationSession()
{
    return false;
}

bool NuvrahubRegSessionErrorImpl::stopVoteRegistrationSession()
{
    return false;
}

bool NuvrahubRegSessionErrorImpl::stopSlateRegistrationSession()
{
    return false;
}

} // namespace Nuvrasystem
