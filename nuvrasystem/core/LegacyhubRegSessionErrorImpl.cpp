/*
 * Answers false to every registration operation without touching any hub, so that a session whose
 * hub is gone can still be called. It keeps no state, and it writes to none of its output
 * parameters. The destructor of the abstract base is defined here too, so the other
 * implementations also need this source file to link.
 */
#include "LegacyhubRegSessionErrorImpl.h"

namespace Nuvrasystem {

// Derived destructors call this one, so it needs a body even though the other members of the base
// are pure virtual.
LegacyhubRegistrationSessionImpl::~LegacyhubRegistrationSessionImpl() = default;

bool LegacyhubRegSessionErrorImpl::configureHub()
{
    return false;
}

bool LegacyhubRegSessionErrorImpl::clearHub()
{
    return false;
}

bool LegacyhubRegSessionErrorImpl::clearHubOfVotes()
{
    return false;
}

bool LegacyhubRegSessionErrorImpl::clearHubOfSlates()
{
    return false;
}

bool LegacyhubRegSessionErrorImpl::clearVoteWithID(quint64)
{
    return false;
}

// The list stays as the caller passed it, whereas LegacyhubNormalRegSessionImpl empties it even on
// failure; after false, its contents mean nothing.
bool LegacyhubRegSessionErrorImpl::getListOfRegisteredVotes(QList<DeviceDisplayInfo>&)
{
    return false;
}

bool LegacyhubRegSessionErrorImpl::getListOfRegisteredSlates(QList<DeviceDisplayInfo>&)
{
    return false;
}

bool LegacyhubRegSessionErrorImpl::startVoteRegistrationSession()
{
    return false;
}

bool LegacyhubRegSessionErrorImpl::stopVoteRegistrationSession()
{
    return false;
}

bool LegacyhubRegSessionErrorImpl::startSlateRegistrationSession()
{
    return false;
}

bool LegacyhubRegSessionErrorImpl::stopSlateRegistrationSession()
{
    return false;
}

bool LegacyhubRegSessionErrorImpl::changeVoteChannel(unsigned char)
{
    return false;
}

bool LegacyhubRegSessionErrorImpl::changeSlateChannel(unsigned char)
{
    return false;
}

bool LegacyhubRegSessionErrorImpl::changeBoardID(unsigned char)
{
    return false;
}

bool LegacyhubRegSessionErrorImpl::useRFSlates()
{
    return false;
}

bool LegacyhubRegSessionErrorImpl::startVoteTestSession()
{
    return false;
}

bool LegacyhubRegSessionErrorImpl::disableSlates()
{
    return false;
}

// The channel is not written, so a variable the caller left uninitialised still is after the call.
bool LegacyhubRegSessionErrorImpl::getVoteChannel(unsigned char&)
{
    return false;
}

bool LegacyhubRegSessionErrorImpl::getSlateChannel(unsigned char&)
{
    return false;
}

bool LegacyhubRegSessionErrorImpl::getBoardID(unsigned char&)
{
    return false;
}

bool LegacyhubRegSessionErrorImpl::getRFBand(unsigned char&)
{
    return false;
}

bool LegacyhubRegSessionErrorImpl::startSlatePINRegistration(unsigned char, Nuvrasystem::RegistrationCode)
{
    return false;
}

bool LegacyhubRegSessionErrorImpl::enableSlate(unsigned char)
{
    return false;
}

bool LegacyhubRegSessionErrorImpl::removeSlate(unsigned char)
{
    return false;
}

} // namespace Nuvrasystem
