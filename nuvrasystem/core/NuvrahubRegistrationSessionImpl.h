// What the NuvrahubRegistrationSession facade forwards to: the hub's own operations, or answers of
// a session whose hub is gone.
#pragma once

#include "DeviceDisplayInfo.h"
#include "HubRegistrationInfo.h"
#include "RegistrationCode.h"
#include "SessionOptions.h"

#include <QList>
#include <QString>

namespace Nuvrasystem {

// Sets the contract behind the facade: queries and clearing, listings that fill a list handed in
// by the caller, and sessions that are started and stopped per device kind. Apart from the
// registration info, each operation reports through a bool, so an implementation without a hub can
// answer such a call with false. The operations are non-const although the facade's methods are
// const, which leaves an implementation free to change its own state.
class NuvrahubRegistrationSessionImpl {
public:
    // Virtual, so that deleting through this base type runs the derived destructor; it is not pure
    // and needs one definition out of line.
    virtual ~NuvrahubRegistrationSessionImpl();
    virtual HubRegistrationInfo getRegistrationInfo() = 0;
    virtual bool clearHub() = 0;
    virtual bool clearHubOfVotes() = 0;
    virtual bool clearHubOfSlates() = 0;
    virtual bool clearHubOfBoards() = 0;
    virtual bool clearHubOfExpressions() = 0;
    virtual bool clearHubOfPenExpressions() = 0;
    virtual bool getListOfRegisteredVotes(QList<DeviceDisplayInfo>& list) = 0;
    virtual bool getListOfRegisteredSlates(QList<DeviceDisplayInfo>& list) = 0;
    virtual bool getListOfRegisteredBoards(QList<DeviceDisplayInfo>& list) = 0;
    virtual bool getListOfRegisteredExpressions(QList<DeviceDisplayInfo>& list) = 0;
    virtual bool getListOfRegisteredPenExpressions(QList<DeviceDisplayInfo>& list) = 0;
    virtual bool startExpressionRegistrationSession(quint16 count, quint8 option1, quint8 option2, Nuvrasystem::RegistrationCode code) = 0;
    // Being a quint8, maxNameLength can be at most 255.
    virtual bool startNamingExpressionRegistrationSession(quint16 count, quint8 option1, quint8 option2, Nuvrasystem::RegistrationCode code, Nuvrasystem::CharacterType characterType, bool flag, quint8 maxNameLength) = 0;
    virtual bool startVoteRegistrationSession(quint16 count, quint8 option1, quint8 option2, Nuvrasystem::RegistrationCode code) = 0;
    virtual bool startSlateRegistrationSession(quint16 count, quint8 option1, quint8 option2, Nuvrasystem::RegistrationCode code) = 0;
    virtual bool removeNuvraexpression(unsigned int uid) = 0;
    virtual bool removeNuvravote(unsigned int uid) = 0;
    // The facade's counterpart is called removeSlate, so a search for either name misses the
    // other.
    virtual bool removeNuvraslate(unsigned int uid) = 0;
    virtual bool removePenExpression(unsigned int uid) = 0;
    virtual bool stopExpressionRegistrationSession() = 0;
    virtual bool stopVoteRegistrationSession() = 0;
    virtual bool stopSlateRegistrationSession() = 0;
};

} // namespace Nuvrasystem
