// Registration counts and free places of a 2.4 GHz hub, as its registration session reports them.
#pragma once

#include <QtGlobal>

namespace Nuvrasystem {

struct HubRegistrationInfo {
    qint32 registeredVotingDevices = 0;   // handsets plus expression devices
    qint32 votingDevicesInUse = 0;
    qint32 votingDeviceCapacity = 0;
    qint32 freeVotingPlaces = 0;
    qint32 registeredBoards = 0;
    qint32 boardsInUse = 0;
    qint32 boardCapacity = 0;
    qint32 freeBoardPlaces = 0;
    qint32 registeredSlates = 0;
    qint32 slatesInUse = 0;
    qint32 slateCapacity = 0;
    qint32 freeSlatePlaces = 0;
    qint32 hubState = 0;
};

} // namespace Nuvrasystem
