// The registration session of a working first-generation hub: every operation goes to the hub.
#pragma once

#include "LegacyhubRegistrationSessionImpl.h"

namespace Nuvrasystem {

// The header stores only a pointer, so this declaration is enough; the source file includes
// LegacyHub.h to make the calls.
class LegacyHub;

class LegacyhubNormalRegSessionImpl : public LegacyhubRegistrationSessionImpl {
public:
    // The hub is stored unchecked and every method dereferences it, so it must not be null.
    explicit LegacyhubNormalRegSessionImpl(LegacyHub* hub) : m_hub(hub) {}

    bool configureHub() override;
    bool clearHub() override;
    bool clearHubOfVotes() override;
    bool clearHubOfSlates() override;
    bool clearVoteWithID(quint64 id) override;
    bool getListOfRegisteredVotes(QList<DeviceDisplayInfo>& list) override;
    bool getListOfRegisteredSlates(QList<DeviceDisplayInfo>& list) override;
    bool startVoteRegistrationSession() override;
    bool stopVoteRegistrationSession() override;
    bool startSlateRegistrationSession() override;
    bool stopSlateRegistrationSession() override;
    bool changeVoteChannel(unsigned char channel) override;
    bool changeSlateChannel(unsigned char channel) override;
    bool changeBoardID(unsigned char id) override;
    bool useRFSlates() override;
    bool startVoteTestSession() override;
    bool disableSlates() override;
    bool getVoteChannel(unsigned char& channel) override;
    bool getSlateChannel(unsigned char& channel) override;
    bool getBoardID(unsigned char& id) override;
    bool getRFBand(unsigned char& band) override;
    bool startSlatePINRegistration(unsigned char slate, Nuvrasystem::RegistrationCode code) override;
    bool enableSlate(unsigned char slate) override;
    bool removeSlate(unsigned char slate) override;

private:
    // Not owned: this class never deletes it. The hub must outlive every call made through this
    // object, so a session has to be given another implementation, by setImplementation, before
    // its hub is destroyed.
    LegacyHub* m_hub;
};

} // namespace Nuvrasystem
