// Answer to ":GI": registration counts and capacities and the hub's state.
#pragma once

#include "HubResponse.h"

#include <QByteArray>

namespace Nuvrasystem {

class InformationResponse : public HubResponse {
public:
    InformationResponse() = default;
    explicit InformationResponse(const QByteArray& packet);

    static bool isValidPacket(const QByteArray& packet);
    // The hub state of a state byte: 1 (idle) to 15, 0 for an unknown byte.
    static int hubStateOf(quint8 stateByte);

    int votingDevicesInUse() const { return m_votingDevicesInUse; }
    int votingDeviceCapacity() const { return m_votingDeviceCapacity; }
    int boardsInUse() const { return m_boardsInUse; }
    int boardCapacity() const { return m_boardCapacity; }
    int slatesInUse() const { return m_slatesInUse; }
    int slateCapacity() const { return m_slateCapacity; }
    int hubState() const { return m_hubState; }

private:
    int m_votingDevicesInUse = 0;
    int m_votingDeviceCapacity = 0;
    int m_boardsInUse = 0;
    int m_boardCapacity = 0;
    int m_slatesInUse = 0;
    int m_slateCapacity = 0;
    int m_hubState = 0;
};

} // namespace Nuvrasystem
