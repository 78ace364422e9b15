// The session through which a client configures a first-generation hub and registers its handsets and
// slates. It forwards every call to its implementation, which the singleton replaces by one that
// answers false when the hub is lost; a replacement waits for a call in progress.
#pragma once

#include "LegacyhubRegistrationSessionImpl.h"

#include "Hub.h"

#include <QObject>

#include <mutex>

namespace Nuvrasystem {

class LegacyhubRegistrationSession : public QObject {
    Q_OBJECT
public:
    explicit LegacyhubRegistrationSession(LegacyhubRegistrationSessionImpl* implementation);

    bool configureHub() const;
    bool clearHub() const;
    bool clearHubOfVotes() const;
    bool clearHubOfSlates() const;
    bool clearVoteWithID(quint64 id) const;
    bool getListOfRegisteredVotes(QList<DeviceDisplayInfo>& list) const;
    bool getListOfRegisteredSlates(QList<DeviceDisplayInfo>& list) const;
    bool startVoteRegistrationSession() const;
    bool stopVoteRegistrationSession() const;
    bool startSlateRegistrationSession() const;
    bool stopSlateRegistrationSession() const;
    bool changeVoteChannel(unsigned char channel) const;
    bool changeSlateChannel(unsigned char channel) const;
    bool changeBoardID(unsigned char id) const;
    bool useRFSlates() const;
    bool startVoteTestSession() const;
    bool disableSlates() const;
    bool getVoteChannel(unsigned char& channel) const;
    bool getSlateChannel(unsigned char& channel) const;
    bool getBoardID(unsigned char& id) const;
    bool getRFBand(unsigned char& band) const;
    bool startSlatePINRegistration(unsigned char slate, Nuvrasystem::RegistrationCode code) const;
    bool enableSlate(unsigned char slate) const;
    bool removeSlate(unsigned char slate) const;

    // Puts another implementation in place and hands back the one it replaced.
    LegacyhubRegistrationSessionImpl* setImplementation(LegacyhubRegistrationSessionImpl* implementation);
    LegacyhubRegistrationSessionImpl* implementation() const;

public slots:
    void voteTestReceived(Nuvrasystem::Hub* phub, quint32 deviceid, int answer, int batterylow);

signals:
    void voteDeviceRegistered(quint32 uid, bool batteryIsLow, int deviceVersion);
    void voteTestResponse(quint32 uid, int answer, int batterylow);
    void generatePinforSlateRegistration(quint8);
    void slateDeviceRegistered(quint8);

private:
    mutable std::mutex m_lock;   // serialises calls and replacements
    LegacyhubRegistrationSessionImpl* m_implementation;
};

} // namespace Nuvrasystem
