// What the LegacyhubRegistrationSession facade forwards to: the hub's own operations, or answers of
// a session whose hub is gone.
#pragma once

#include "DeviceDisplayInfo.h"
#include "RegistrationCode.h"

#include <QList>
#include <QString>

namespace Nuvrasystem {

// Implementations do no locking of their own in LegacyhubNormalRegSessionImpl or
// LegacyhubRegSessionErrorImpl; they rely on the session's mutex. Adding an operation means adding
// it to both of them and to the session.
class LegacyhubRegistrationSessionImpl {
public:
    // Virtual, so that an implementation handed back by setImplementation can be deleted through
    // this base type.
    virtual ~LegacyhubRegistrationSessionImpl();
    virtual bool configureHub() = 0;
    virtual bool clearHub() = 0;
    virtual bool clearHubOfVotes() = 0;
    virtual bool clearHubOfSlates() = 0;
    virtual bool clearVoteWithID(quint64 id) = 0;
    // The result must be checked before the list is used: on false it may be empty or still hold
    // what the caller put there.
    virtual bool getListOfRegisteredVotes(QList<DeviceDisplayInfo>& list) = 0;
    virtual bool getListOfRegisteredSlates(QList<DeviceDisplayInfo>& list) = 0;
    virtual bool startVoteRegistrationSession() = 0;
    virtual bool stopVoteRegistrationSession() = 0;
    virtual bool startSlateRegistrationSession() = 0;
    virtual bool stopSlateRegistrationSession() = 0;
    virtual bool changeVoteChannel(unsigned char channel) = 0;
    virtual bool changeSlateChannel(unsigned char channel) = 0;
    virtual bool changeBoardID(unsigned char id) = 0;
    virtual bool useRFSlates() = 0;
    virtual bool startVoteTestSession() = 0;
    virtual bool disableSlates() = 0;
    // The value is returned through the reference, and counts only when the result is true.
    virtual bool getVoteChannel(unsigned char& channel) = 0;
    virtual bool getSlateChannel(unsigned char& channel) = 0;
    virtual bool getBoardID(unsigned char& id) = 0;
    virtual bool getRFBand(unsigned char& band) = 0;
    virtual bool startSlatePINRegistration(unsigned char slate, Nuvrasystem::RegistrationCode code) = 0;
    virtual bool enableSlate(unsigned char slate) = 0;
    virtual bool removeSlate(unsigned char slate) = 0;
};

} // namespace Nuvrasystem
