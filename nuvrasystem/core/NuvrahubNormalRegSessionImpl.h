// The registration session of a working 2.4 GHz hub: every operation goes to the hub.
#pragma once

#include "NuvrahubRegistrationSessionImpl.h"

namespace Nuvrasystem {

class OKResponse;

class Device;
class TwoPointFourGHzHub;

// Keeps no registration data of its own, only the hub pointer. The private helpers take pointers
// to TwoPointFourGHzHub methods, so a new operation of a known kind usually needs just a one-line
// override.
class NuvrahubNormalRegSessionImpl : public NuvrahubRegistrationSessionImpl {
public:
    // Stores the pointer without taking ownership; the hub must outlive the calls made through
    // this object.
    explicit NuvrahubNormalRegSessionImpl(TwoPointFourGHzHub* hub) : m_hub(hub) {}

    // There is no separate success flag: a failed request yields a default-constructed info.
    HubRegistrationInfo getRegistrationInfo() override;
    bool clearHub() override;
    bool clearHubOfVotes() override;
    bool clearHubOfSlates() override;
    bool clearHubOfBoards() override;
    bool clearHubOfExpressions() override;
    bool clearHubOfPenExpressions() override;
    // The list is an output only; whatever it held before the call is discarded.
    bool getListOfRegisteredVotes(QList<DeviceDisplayInfo>& list) override;
    bool getListOfRegisteredSlates(QList<DeviceDisplayInfo>& list) override;
    bool getListOfRegisteredBoards(QList<DeviceDisplayInfo>& list) override;
    bool getListOfRegisteredExpressions(QList<DeviceDisplayInfo>& list) override;
    bool getListOfRegisteredPenExpressions(QList<DeviceDisplayInfo>& list) override;
    // Stops the hub's current session before starting, so calling it ends whatever session was
    // running, even if the start then fails.
    bool startExpressionRegistrationSession(quint16 count, quint8 option1, quint8 option2,
                                            Nuvrasystem::RegistrationCode code) override;
    bool startNamingExpressionRegistrationSession(quint16 count, quint8 option1, quint8 option2,
                                                  Nuvrasystem::RegistrationCode code,
                                                  Nuvrasystem::CharacterType characterType, bool flag,
                                                  quint8 maxNameLength) override;
    bool startVoteRegistrationSession(quint16 count, quint8 option1, quint8 option2,
                                      Nuvrasystem::RegistrationCode code) override;
    bool startSlateRegistrationSession(quint16 count, quint8 option1, quint8 option2,
                                       Nuvrasystem::RegistrationCode code) override;
    // The remove methods also stop the hub's current session first, so a registration in progress
    // does not survive them.
    bool removeNuvraexpression(unsigned int uid) override;
    bool removeNuvravote(unsigned int uid) override;
    bool removeNuvraslate(unsigned int uid) override;
    bool removePenExpression(unsigned int uid) override;
    bool stopExpressionRegistrationSession() override;
    bool stopVoteRegistrationSession() override;
    bool stopSlateRegistrationSession() override;

    // The display entries of a device list, in the hub's order.
    static void appendDisplayInfo(const QList<Device*>& devices, QList<DeviceDisplayInfo>& list);

private:
    // Accepts only const hub methods, unlike the other two helpers, whose hub methods are
    // non-const.
    bool list(bool (TwoPointFourGHzHub::*read)(QList<Device*>*) const, QList<DeviceDisplayInfo>& out);
    bool clear(bool (TwoPointFourGHzHub::*operation)(OKResponse*));
    // The removal and stop arguments must belong to the same kind of device, as nothing here
    // checks that they match.
    bool remove(bool (TwoPointFourGHzHub::*removal)(quint32), quint32 uid,
                bool (TwoPointFourGHzHub::*stop)());

    TwoPointFourGHzHub* m_hub;
};

} // namespace Nuvrasystem
