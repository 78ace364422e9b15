// The hub's busy report: exactly [4]['V'][previous][new].
#pragma once

#include "HubResponse.h"

#include <QByteArray>

namespace Nuvrasystem {

class HubStateChangedResponse : public HubResponse {
public:
    // Starts out invalid, with both states 0.
    HubStateChangedResponse() = default;
    explicit HubStateChangedResponse(const QByteArray& packet);

    static bool isValidPacket(const QByteArray& packet);

    // A state of 0 can be a reported value or the default of a refused packet, so test isValid()
    // first.
    int previousState() const { return m_previousState; }
    int newState() const { return m_newState; }

private:
    int m_previousState = 0;
    int m_newState = 0;
};

} // namespace Nuvrasystem
