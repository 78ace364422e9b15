/*
 * Translates registration requests into calls on the hub and condenses the outcome into a bool, a
 * list or a HubRegistrationInfo. Three private helpers take pointers to hub methods and hold the
 * shared sequences: clear() checks the reply, list() converts devices into display entries, and
 * remove() brackets a removal with session stops. The public methods mostly just choose which hub
 * method to pass. Nothing is cached here, so each request goes to the hub again.
 */
#include "NuvrahubNormalRegSessionImpl.h"

#include "InformationResponse.h"
#include "OKResponse.h"
#include "TwoPointFourGHzHub.h"

namespace Nuvrasystem {

// Combines two sources: the registered counts come from the hub object, while usage, capacity and
// state come from the reply.
HubRegistrationInfo NuvrahubNormalRegSessionImpl::getRegistrationInfo()
{
    HubRegistrationInfo info;
    InformationResponse reply;
    // On failure the caller gets a default-constructed info, with none of the fields below filled
    // in.
    if (!m_hub->getRegistrationInfo(&reply))
        return info;
    // Voting handsets and expression devices share one total: 20 of the first and 10 of the second
    // give 30.
    info.registeredVotingDevices = m_hub->nuvravoteCount() + m_hub->nuvraexpressionCount();
    info.votingDevicesInUse = reply.votingDevicesInUse();
    info.votingDeviceCapacity = reply.votingDeviceCapacity();
    // Derived from the two reply values just stored, so they must be assigned first. A capacity of
    // 32 with 12 in use leaves 20 places; boards and slates are worked out the same way.
    info.freeVotingPlaces = info.votingDeviceCapacity - info.votingDevicesInUse;
    info.registeredBoards = m_hub->nuvraBoardCount();
    info.boardsInUse = reply.boardsInUse();
    info.boardCapacity = reply.boardCapacity();
    info.freeBoardPlaces = info.boardCapacity - info.boardsInUse;
    info.registeredSlates = m_hub->nuvraSlateCount();
    info.slatesInUse = reply.slatesInUse();
    info.slateCapacity = reply.slateCapacity();
    info.freeSlatePlaces = info.slateCapacity - info.slatesInUse;
    info.hubState = reply.hubState();
    return info;
}

// Runs one of the hub's clearing methods. True needs both a successful call and a valid reply;
// when the call fails, && skips the reply check.
bool NuvrahubNormalRegSessionImpl::clear(bool (TwoPointFourGHzHub::*operation)(OKResponse*))
{
    OKResponse reply;
    return (m_hub->*operation)(&reply) && reply.isValid();
}

bool NuvrahubNormalRegSessionImpl::clearHub()
{
    return clear(&TwoPointFourGHzHub::clearHub);
}

bool NuvrahubNormalRegSessionImpl::clearHubOfVotes()
{
    return clear(&TwoPointFourGHzHub::clearHubOfVotes);
}

bool NuvrahubNormalRegSessionImpl::clearHubOfSlates()
{
    return clear(&TwoPointFourGHzHub::clearHubOfSlates);
}

bool NuvrahubNormalRegSessionImpl::clearHubOfBoards()
{
    return clear(&TwoPointFourGHzHub::clearHubOfBoards);
}

bool NuvrahubNormalRegSessionImpl::clearHubOfExpressions()
{
    return clear(&TwoPointFourGHzHub::clearHubOfExpressions);
}

bool NuvrahubNormalRegSessionImpl::clearHubOfPenExpressions()
{
    return clear(&TwoPointFourGHzHub::clearHubOfPenExpressions);
}

// Appends without clearing, so entries already in the list stay. The devices are only read and not
// deleted, and every pointer must be non-null.
void NuvrahubNormalRegSessionImpl::appendDisplayInfo(const QList<Device*>& devices, QList<DeviceDisplayInfo>& list)
{
    for (Device* device : devices)
        list.append(DeviceDisplayInfo(device->name(), device->uid(), device->subType()));
}

// Runs one of the hub's list readers and converts its result.
bool NuvrahubNormalRegSessionImpl::list(bool (TwoPointFourGHzHub::*read)(QList<Device*>*) const,
                                        QList<DeviceDisplayInfo>& out)
{
    // Cleared before the read, so a failure leaves an empty list and not entries from an earlier
    // request.
    out.clear();
    QList<Device*> devices;
    if (!(m_hub->*read)(&devices))
        return false;
    // Reached only after a successful read, so devices collected by a failed one are not passed
    // on. A successful read of no devices gives true with an empty list.
    appendDisplayInfo(devices, out);
    return true;
}

bool NuvrahubNormalRegSessionImpl::getListOfRegisteredVotes(QList<DeviceDisplayInfo>& out)
{
    return list(&TwoPointFourGHzHub::readNuvravoteList, out);
}

bool NuvrahubNormalRegSessionImpl::getListOfRegisteredSlates(QList<DeviceDisplayInfo>& out)
{
    return list(&TwoPointFourGHzHub::readNuvraSlateList, out);
}

bool NuvrahubNormalRegSessionImpl::getListOfRegisteredBoards(QList<DeviceDisplayInfo>& out)
{
    out.clear();
    return false;
}

bool NuvrahubNormalRegSessionImpl::getListOfRegisteredExpressions(QList<DeviceDisplayInfo>& out)
{
    return list(&TwoPointFourGHzHub::readNuvraexpressionList, out);
}

bool NuvrahubNormalRegSessionImpl::getListOfRegisteredPenExpressions(QList<DeviceDisplayInfo>& out)
{
    return list(&TwoPointFourGHzHub::readPenExpressionList, out);
}

bool NuvrahubNormalRegSessionImpl::startExpressionRegistrationSession(quint16 count, quint8 option1,
                                                                      quint8 option2, RegistrationCode code)
{
    // Any session in progress is stopped first. If stopSession answers false, the new session is
    // not started and the result is false.
    return m_hub->stopSession() && m_hub->startExpressionRegistrationSession(count, option1, option2, code);
}

bool NuvrahubNormalRegSessionImpl::startNamingExpressionRegistrationSession(quint16 count, quint8 option1,
                                                                            quint8 option2, RegistrationCode code,
                                                                            CharacterType characterType, bool flag,
                                                                            quint8 maxNameLength)
{
    // Same order as the plain expression session: the start is attempted only after a successful
    // stop.
    return m_hub->stopSession() && m_hub->startNamingExpressionRegistrationSession(
                                       count, option1, option2, code, characterType, flag, maxNameLength);
}

bool NuvrahubNormalRegSessionImpl::startVoteRegistrationSession(quint16 count, quint8 option1, quint8 option2,
                                                                RegistrationCode code)
{
    // Passed straight on, with no stopSession call in front, so the answer is that of the start
    // alone.
    return m_hub->startVoteRegistrationSession(count, option1, option2, code);
}

bool NuvrahubNormalRegSessionImpl::startSlateRegistrationSession(quint16 count, quint8 option1, quint8 option2,
                                                                 RegistrationCode code)
{
    return m_hub->startSlateRegistrationSession(count, option1, option2, code);
}

bool NuvrahubNormalRegSessionImpl::remove(bool (TwoPointFourGHzHub::*removal)(quint32), quint32 uid,
                                          bool (TwoPointFourGHzHub::*stop)())
{
    // The && chain fixes the order: stop the current session, remove the device, then end the
    // removal session. Each step runs only if the one before it answered true. A false result
    // therefore does not prove that the device is still registered, since the removal may have
    // succeeded and only the last step failed.
    return m_hub->stopSession() && (m_hub->*removal)(uid) && (m_hub->*stop)();
}

bool NuvrahubNormalRegSessionImpl::removeNuvraexpression(unsigned int uid)
{
    return remove(&TwoPointFourGHzHub::removeNuvraexpression, uid,
                  &TwoPointFourGHzHub::stopRemoveExpressionDeviceSession);
}

bool NuvrahubNormalRegSessionImpl::removeNuvravote(unsigned int uid)
{
    return remove(&TwoPointFourGHzHub::removeNuvravote, uid, &TwoPointFourGHzHub::stopRemoveVoteDeviceSession);
}

bool NuvrahubNormalRegSessionImpl::removeNuvraslate(unsigned int uid)
{
    return remove(&TwoPointFourGHzHub::removeNuvraslate, uid, &TwoPointFourGHzHub::stopRemoveSlateDeviceSession);
}

bool NuvrahubNormalRegSessionImpl::removePenExpression(unsigned int uid)
{
    // Pen expressions have their own removal method but end with the same stop method as other
    // expression devices.
    return remove(&TwoPointFourGHzHub::removePenExpression, uid,
                  &TwoPointFourGHzHub::stopRemoveExpressionDeviceSession);
}

bool NuvrahubNormalRegSessionImpl::stopExpressionRegistrationSession()
{
    return m_hub->stopExpressionRegistrationSession();
}

bool NuvrahubNormalRegSessionImpl::stopVoteRegistrationSession()
{
    return m_hub->stopVoteRegistrationSession();
}

bool NuvrahubNormalRegSessionImpl::stopSlateRegistrationSession()
{
    return m_hub->stopSlateRegistrationSession();
}

} // namespace Nuvrasystem
