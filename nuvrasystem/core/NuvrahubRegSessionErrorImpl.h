// The NuvrahubRegistrationSession of a hub that is gone: every operation answers false.
#pragma once

#include "NuvrahubRegistrationSessionImpl.h"

namespace Nuvrasystem {

// Has no data members and no hub pointer, so its methods stay callable after the hub object has
// been destroyed.
class NuvrahubRegSessionErrorImpl : public NuvrahubRegistrationSessionImpl {
public:
    // Differs from the rest in returning an info and not a bool; callers have to look at hubState.
    HubRegistrationInfo getRegistrationInfo() override;
    bool clearHub() override;
    bool clearHubOfVotes() override;
    bool clearHubOfSlates() override;
    bool clearHubOfBoards() override;
    bool clearHubOfExpressions() override;
    bool clearHubOfPenExpressions() override;
    // An empty list alone does not tell this case from a hub without devices; the false result
    // does.
    bool getListOfRegisteredVotes(QList<DeviceDisplayInfo>& list) override;
    bool getListOfRegisteredSlates(QList<DeviceDisplayInfo>& list) override;
    bool getListOfRegisteredBoards(QList<DeviceDisplayInfo>& list) override;
    bool getListOfRegisteredExpressions(QList<DeviceDisplayInfo>& list) override;
    bool getListOfRegisteredPenExpressions(QList<DeviceDisplayInfo>& list) override;
    // The start methods ignore their arguments, so even valid settings are refused.
    bool startExpressionRegistrationSession(quint16 count, quint8 option1, quint8 option2, Nuvrasystem::RegistrationCode code) override;
    bool startNamingExpressionRegistrationSession(quint16 count, quint8 option1, quint8 option2, Nuvrasystem::RegistrationCode code, Nuvrasystem::CharacterType characterType, bool flag, quint8 maxNameLength) override;
    bool startVoteRegistrationSession(quint16 count, quint8 option1, quint8 option2, Nuvrasystem::RegistrationCode code) override;
    bool startSlateRegistrationSession(quint16 count, quint8 option1, quint8 option2, Nuvrasystem::RegistrationCode code) override;
    // False says nothing about whether the uid was ever registered, because it is not looked up.
    bool removeNuvraexpression(unsigned int uid) override;
    bool removeNuvravote(unsigned int uid) override;
    bool removeNuvraslate(unsigned int uid) override;
    bool removePenExpression(unsigned int uid) override;
    // Answers false even if the session was started earlier through a working implementation.
    bool stopExpressionRegistrationSession() override;
    bool stopVoteRegistrationSession() override;
    bool stopSlateRegistrationSession() override;
};

} // namespace Nuvrasystem
