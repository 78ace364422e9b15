/*
 * Carries out a registration session on a live hub by handing each operation to the LegacyHub
 * given at construction and returning the hub's own result. Nothing is cached or retried here, so
 * a false comes straight from the hub. The two list readers do a little more: they fetch Device
 * pointers from the hub and let a helper of NuvrahubNormalRegSessionImpl fill the caller's list
 * from them. There is no locking at this level; LegacyhubRegistrationSession holds its mutex
 * around the calls it forwards.
 */
#include "LegacyhubNormalRegSessionImpl.h"

#include "LegacyHub.h"
#include "NuvrahubNormalRegSessionImpl.h"

namespace Nuvrasystem {

bool LegacyhubNormalRegSessionImpl::configureHub()
{
    return m_hub->configureHub();
}

bool LegacyhubNormalRegSessionImpl::clearHub()
{
    return m_hub->clearHub();
}

bool LegacyhubNormalRegSessionImpl::clearHubOfVotes()
{
    return m_hub->clearHubOfVotes();
}

bool LegacyhubNormalRegSessionImpl::clearHubOfSlates()
{
    return m_hub->clearHubOfSlates();
}

bool LegacyhubNormalRegSessionImpl::clearVoteWithID(quint64 id)
{
    return m_hub->clearVoteWithID(id);
}

bool LegacyhubNormalRegSessionImpl::getListOfRegisteredVotes(QList<DeviceDisplayInfo>& list)
{
    // Emptied before the read, so that a failed read leaves an empty list and not the entries of
    // an earlier call.
    list.clear();
    // Holds bare pointers: when this local list goes out of scope, it does not delete the Device
    // objects.
    QList<Device*> devices;
    if (!m_hub->readNuvravoteList(&devices))
        return false;
    NuvrahubNormalRegSessionImpl::appendDisplayInfo(devices, list);
    // True says that the hub was read, however many devices it returned; a caller tells a failed
    // read by this result, not by an empty list.
    return true;
}

bool LegacyhubNormalRegSessionImpl::getListOfRegisteredSlates(QList<DeviceDisplayInfo>& list)
{
    list.clear();
    QList<Device*> devices;
    // Returning here skips the conversion, so a read that failed part-way adds none of its
    // devices.
    if (!m_hub->readNuvraSlateList(&devices))
        return false;
    NuvrahubNormalRegSessionImpl::appendDisplayInfo(devices, list);
    return true;
}

bool LegacyhubNormalRegSessionImpl::startVoteRegistrationSession()
{
    return m_hub->startVoteRegistrationSession();
}

bool LegacyhubNormalRegSessionImpl::stopVoteRegistrationSession()
{
    return m_hub->stopVoteRegistrationSession();
}

bool LegacyhubNormalRegSessionImpl::startSlateRegistrationSession()
{
    return m_hub->startSlateRegistrationSession();
}

bool LegacyhubNormalRegSessionImpl::stopSlateRegistrationSession()
{
    return m_hub->stopSlateRegistrationSession();
}

bool LegacyhubNormalRegSessionImpl::changeVoteChannel(unsigned char channel)
{
    return m_hub->changeVoteChannel(channel);
}

bool LegacyhubNormalRegSessionImpl::changeSlateChannel(unsigned char channel)
{
    return m_hub->changeSlateChannel(channel);
}

bool LegacyhubNormalRegSessionImpl::changeBoardID(unsigned char id)
{
    return m_hub->changeBoardID(id);
}

bool LegacyhubNormalRegSessionImpl::useRFSlates()
{
    return m_hub->useRFSlates();
}

bool LegacyhubNormalRegSessionImpl::startVoteTestSession()
{
    return m_hub->startVoteTestSession();
}

bool LegacyhubNormalRegSessionImpl::disableSlates()
{
    return m_hub->disableSlates();
}

bool LegacyhubNormalRegSessionImpl::getVoteChannel(unsigned char& channel)
{
    return m_hub->getVoteChannel(channel);
}

bool LegacyhubNormalRegSessionImpl::getSlateChannel(unsigned char& channel)
{
    return m_hub->getSlateChannel(channel);
}

bool LegacyhubNormalRegSessionImpl::getBoardID(unsigned char& id)
{
    return m_hub->getBoardID(id);
}

bool LegacyhubNormalRegSessionImpl::getRFBand(unsigned char& band)
{
    return m_hub->getRFBand(band);
}

bool LegacyhubNormalRegSessionImpl::startSlatePINRegistration(unsigned char slate, Nuvrasystem::RegistrationCode code)
{
    return m_hub->startSlatePINRegistration(slate, code);
}

bool LegacyhubNormalRegSessionImpl::enableSlate(unsigned char slate)
{
    return m_hub->enableSlate(slate);
}

bool LegacyhubNormalRegSessionImpl::removeSlate(unsigned char slate)
{
    return m_hub->removeSlate(slate);
}

} // namespace Nuvrasystem
