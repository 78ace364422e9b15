/*
 * Puts one mutex around every operation of a registration session and forwards it to the current
 * implementation. A call holds the mutex until the implementation returns, so hub operations run
 * one at a time and setImplementation cannot swap the pointer beneath one of them. Results and
 * output parameters pass through unchanged. Test answers travel the other way: voteTestReceived
 * re-emits them as a signal without taking the mutex.
 */
#include "LegacyhubRegistrationSession.h"

namespace Nuvrasystem {

// The implementation must not be null, since the forwarding methods dereference it unchecked. The
// session never deletes it; ownership stays outside.
LegacyhubRegistrationSession::LegacyhubRegistrationSession(LegacyhubRegistrationSessionImpl* implementation)
    : m_implementation(implementation)
{
}

// Const although the hub may change: only the pointer is const here, not the object behind it, and
// the mutex is mutable. The same holds for the other forwarding methods.
bool LegacyhubRegistrationSession::configureHub() const
{
    // The mutex is not recursive. Code that runs on this thread inside the forwarded call, such as
    // a directly connected slot, must not call a locking method of this session again.
    std::lock_guard<std::mutex> lock(m_lock);
    return m_implementation->configureHub();
}

bool LegacyhubRegistrationSession::clearHub() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_implementation->clearHub();
}

bool LegacyhubRegistrationSession::clearHubOfVotes() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_implementation->clearHubOfVotes();
}

bool LegacyhubRegistrationSession::clearHubOfSlates() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_implementation->clearHubOfSlates();
}

bool LegacyhubRegistrationSession::clearVoteWithID(quint64 id) const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_implementation->clearVoteWithID(id);
}

bool LegacyhubRegistrationSession::getListOfRegisteredVotes(QList<DeviceDisplayInfo>& list) const
{
    std::lock_guard<std::mutex> lock(m_lock);
    // Runs under the lock as well, so a slow read of the hub holds up the other operations and any
    // replacement.
    return m_implementation->getListOfRegisteredVotes(list);
}

bool LegacyhubRegistrationSession::getListOfRegisteredSlates(QList<DeviceDisplayInfo>& list) const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_implementation->getListOfRegisteredSlates(list);
}

bool LegacyhubRegistrationSession::startVoteRegistrationSession() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_implementation->startVoteRegistrationSession();
}

bool LegacyhubRegistrationSession::stopVoteRegistrationSession() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_implementation->stopVoteRegistrationSession();
}

bool LegacyhubRegistrationSession::startSlateRegistrationSession() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_implementation->startSlateRegistrationSession();
}

bool LegacyhubRegistrationSession::stopSlateRegistrationSession() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_implementation->stopSlateRegistrationSession();
}

bool LegacyhubRegistrationSession::changeVoteChannel(unsigned char channel) const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_implementation->changeVoteChannel(channel);
}

bool LegacyhubRegistrationSession::changeSlateChannel(unsigned char channel) const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_implementation->changeSlateChannel(channel);
}

bool LegacyhubRegistrationSession::changeBoardID(unsigned char id) const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_implementation->changeBoardID(id);
}

bool LegacyhubRegistrationSession::useRFSlates() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_implementation->useRFSlates();
}

bool LegacyhubRegistrationSession::startVoteTestSession() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_implementation->startVoteTestSession();
}

bool LegacyhubRegistrationSession::disableSlates() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_implementation->disableSlates();
}

bool LegacyhubRegistrationSession::getVoteChannel(unsigned char& channel) const
{
    std::lock_guard<std::mutex> lock(m_lock);
    // The implementation writes the channel while the lock is held; on false, the caller must not
    // rely on its value.
    return m_implementation->getVoteChannel(channel);
}

bool LegacyhubRegistrationSession::getSlateChannel(unsigned char& channel) const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_implementation->getSlateChannel(channel);
}

bool LegacyhubRegistrationSession::getBoardID(unsigned char& id) const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_implementation->getBoardID(id);
}

bool LegacyhubRegistrationSession::getRFBand(unsigned char& band) const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_implementation->getRFBand(band);
}

bool LegacyhubRegistrationSession::startSlatePINRegistration(unsigned char slate, Nuvrasystem::RegistrationCode code) const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_implementation->startSlatePINRegistration(slate, code);
}

bool LegacyhubRegistrationSession::enableSlate(unsigned char slate) const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_implementation->enableSlate(slate);
}

bool LegacyhubRegistrationSession::removeSlate(unsigned char slate) const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_implementation->removeSlate(slate);
}

// Waits for the operation in progress, if any. Once it returns, no call made through this session
// is still using the previous implementation, and later calls go to the new one, which must not be
// null.
LegacyhubRegistrationSessionImpl* LegacyhubRegistrationSession::setImplementation(LegacyhubRegistrationSessionImpl* implementation)
{
    std::lock_guard<std::mutex> lock(m_lock);
    LegacyhubRegistrationSessionImpl* previous = m_implementation;
    m_implementation = implementation;
    // Handed back and not deleted, so the caller decides what becomes of it.
    return previous;
}

// The lock covers only the reading of the pointer. Another thread may replace the implementation
// right after the return, so the result is a snapshot, and calls made on it directly are not
// serialised with those of the session.
LegacyhubRegistrationSessionImpl* LegacyhubRegistrationSession::implementation() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_implementation;
}

// Takes no lock and uses no implementation, so an answer can be passed on even while an operation
// holds the mutex. The hub argument is ignored: receivers learn the device, not the hub.
void LegacyhubRegistrationSession::voteTestReceived(Nuvrasystem::Hub*, quint32 deviceid, int answer, int batterylow)
{
    emit voteTestResponse(deviceid, answer, batterylow);
}

} // namespace Nuvrasystem
