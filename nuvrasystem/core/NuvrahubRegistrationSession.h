// The session through which a client registers and clears the devices of a 2.4 GHz hub. It forwards
// every call to its implementation, which the singleton replaces by one that answers false when the
// hub is lost; a replacement waits for a call in progress.
#pragma once

#include "NuvrahubRegistrationSessionImpl.h"

#include "Device.h"
#include <QObject>

#include <mutex>

namespace Nuvrasystem {

class NuvrahubRegistrationSession : public QObject {
    Q_OBJECT
public:
    explicit NuvrahubRegistrationSession(NuvrahubRegistrationSessionImpl* implementation);

    HubRegistrationInfo registrationInfo() const;
    bool clearHub() const;
    bool clearHubOfVotes() const;
    bool clearHubOfSlates() const;
    bool clearHubOfBoards() const;
    bool clearHubOfExpressions() const;
    bool clearHubOfPenExpressions() const;
    bool getListOfRegisteredVotes(QList<DeviceDisplayInfo>& list) const;
    bool getListOfRegisteredSlates(QList<DeviceDisplayInfo>& list) const;
    bool getListOfRegisteredBoards(QList<DeviceDisplayInfo>& list) const;
    bool getListOfRegisteredExpressions(QList<DeviceDisplayInfo>& list) const;
    bool getListOfRegisteredPenExpressions(QList<DeviceDisplayInfo>& list) const;
    bool startExpressionRegistrationSession(quint16 count, quint8 option1, quint8 option2, Nuvrasystem::RegistrationCode code) const;
    bool startNamingExpressionRegistrationSession(quint16 count, quint8 option1, quint8 option2, Nuvrasystem::RegistrationCode code, Nuvrasystem::CharacterType characterType, bool flag, quint8 maxNameLength) const;
    bool startVoteRegistrationSession(quint16 count, quint8 option1, quint8 option2, Nuvrasystem::RegistrationCode code) const;
    bool startSlateRegistrationSession(quint16 count, quint8 option1, quint8 option2, Nuvrasystem::RegistrationCode code) const;
    bool removeNuvraexpression(unsigned int uid) const;
    bool removeNuvravote(unsigned int uid) const;
    bool removeSlate(unsigned int uid) const;
    bool removePenExpression(unsigned int uid) const;
    bool stopExpressionRegistrationSession() const;
    bool stopVoteRegistrationSession() const;
    bool stopSlateRegistrationSession() const;

    // Puts another implementation in place and hands back the one it replaced.
    NuvrahubRegistrationSessionImpl* setImplementation(NuvrahubRegistrationSessionImpl* implementation);
    NuvrahubRegistrationSessionImpl* implementation() const;

signals:
    void expressionDeviceRegistered(QString name, quint32 uid, Nuvrasystem::Device::SubType subType);
    void voteDeviceRegistered(QString name, quint32 uid);
    void slateDeviceRegistered(QString name, quint32 uid);

private:
    mutable std::mutex m_lock;   // serialises calls and replacements
    NuvrahubRegistrationSessionImpl* m_implementation;
};

} // namespace Nuvrasystem
