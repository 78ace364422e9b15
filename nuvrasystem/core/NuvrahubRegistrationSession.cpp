/*
 * Guards a replaceable registration implementation with one mutex. Each public operation takes
 * m_lock, forwards its arguments to the current implementation and returns the answer unchanged,
 * holding the lock until the implementation has finished. Operations from several threads
 * therefore run one after another, and setImplementation cannot swap the pointer in the middle of
 * one. A slow operation delays all other callers, and an implementation must not call back into
 * this object on the same thread, because std::mutex is not recursive.
 */
#include "NuvrahubRegistrationSession.h"

namespace Nuvrasystem {

// Takes the first implementation without a lock, as no other thread can use the object yet. The
// pointer must not be null, since the operations dereference it directly.
NuvrahubRegistrationSession::NuvrahubRegistrationSession(NuvrahubRegistrationSessionImpl* implementation)
    : m_implementation(implementation)
{
}

// The lock is released only after the result has been produced, so the info comes from a single
// implementation even if a replacement is waiting.
HubRegistrationInfo NuvrahubRegistrationSession::registrationInfo() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_implementation->getRegistrationInfo();
}

bool NuvrahubRegistrationSession::clearHub() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_implementation->clearHub();
}

bool NuvrahubRegistrationSession::clearHubOfVotes() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_implementation->clearHubOfVotes();
}

bool NuvrahubRegistrationSession::clearHubOfSlates() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_implementation->clearHubOfSlates();
}

bool NuvrahubRegistrationSession::clearHubOfBoards() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_implementation->clearHubOfBoards();
}

bool NuvrahubRegistrationSession::clearHubOfExpressions() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_implementation->clearHubOfExpressions();
}

bool NuvrahubRegistrationSession::clearHubOfPenExpressions() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_implementation->clearHubOfPenExpressions();
}

// The list is filled while the lock is held, but it belongs to the caller: m_lock does not protect
// it from other threads that use the same list.
bool NuvrahubRegistrationSession::getListOfRegisteredVotes(QList<DeviceDisplayInfo>& list) const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_implementation->getListOfRegisteredVotes(list);
}

bool NuvrahubRegistrationSession::getListOfRegisteredSlates(QList<DeviceDisplayInfo>& list) const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_implementation->getListOfRegisteredSlates(list);
}

bool NuvrahubRegistrationSession::getListOfRegisteredBoards(QList<DeviceDisplayInfo>& list) const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_implementation->getListOfRegisteredBoards(list);
}

bool NuvrahubRegistrationSession::getListOfRegisteredExpressions(QList<DeviceDisplayInfo>& list) const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_implementation->getListOfRegisteredExpressions(list);
}

bool NuvrahubRegistrationSession::getListOfRegisteredPenExpressions(QList<DeviceDisplayInfo>& list) const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_implementation->getListOfRegisteredPenExpressions(list);
}

// The lock covers only the start request, not the session it opens. Other operations, and a
// replacement, can come between this call and the matching stop.
bool NuvrahubRegistrationSession::startExpressionRegistrationSession(quint16 count, quint8 option1, quint8 option2, Nuvrasystem::RegistrationCode code) const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_implementation->startExpressionRegistrationSession(count, option1, option2, code);
}

bool NuvrahubRegistrationSession::startNamingExpressionRegistrationSession(quint16 count, quint8 option1, quint8 option2, Nuvrasystem::RegistrationCode code, Nuvrasystem::CharacterType characterType, bool flag, quint8 maxNameLength) const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_implementation->startNamingExpressionRegistrationSession(count, option1, option2, code, characterType, flag, maxNameLength);
}

bool NuvrahubRegistrationSession::startVoteRegistrationSession(quint16 count, quint8 option1, quint8 option2, Nuvrasystem::RegistrationCode code) const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_implementation->startVoteRegistrationSession(count, option1, option2, code);
}

bool NuvrahubRegistrationSession::startSlateRegistrationSession(quint16 count, quint8 option1, quint8 option2, Nuvrasystem::RegistrationCode code) const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_implementation->startSlateRegistrationSession(count, option1, option2, code);
}

bool NuvrahubRegistrationSession::removeNuvraexpression(unsigned int uid) const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_implementation->removeNuvraexpression(uid);
}

bool NuvrahubRegistrationSession::removeNuvravote(unsigned int uid) const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_implementation->removeNuvravote(uid);
}

// The facade's name is shorter than the implementation's: this forwards to removeNuvraslate.
bool NuvrahubRegistrationSession::removeSlate(unsigned int uid) const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_implementation->removeNuvraslate(uid);
}

bool NuvrahubRegistrationSession::removePenExpression(unsigned int uid) const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_implementation->removePenExpression(uid);
}

// Goes to whichever implementation is current, which may not be the one that started the session
// if it was replaced in between.
bool NuvrahubRegistrationSession::stopExpressionRegistrationSession() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_implementation->stopExpressionRegistrationSession();
}

bool NuvrahubRegistrationSession::stopVoteRegistrationSession() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_implementation->stopVoteRegistrationSession();
}

bool NuvrahubRegistrationSession::stopSlateRegistrationSession() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_implementation->stopSlateRegistrationSession();
}

// Waits for an operation in progress, then swaps the pointers. Neither implementation is deleted
// here; the previous one is returned so that the caller can dispose of it, and by then no
// operation forwarded by this object is still using it.
NuvrahubRegistrationSessionImpl* NuvrahubRegistrationSession::setImplementation(NuvrahubRegistrationSessionImpl* implementation)
{
    std::lock_guard<std::mutex> lock(m_lock);
    NuvrahubRegistrationSessionImpl* previous = m_implementation;
    m_implementation = implementation;
    return previous;
}

// The lock protects only the reading of the pointer. Calls made directly through the result are
// not serialised with the operations above, and the pointer may be replaced as soon as this
// returns.
NuvrahubRegistrationSessionImpl* NuvrahubRegistrationSession::implementation() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_implementation;
}

} // namespace Nuvrasystem
