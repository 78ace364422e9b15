// The USB first-generation hub's configuration: exactly [0x0A]['h'][radio byte][board id]...
#pragma once

#include "HubResponse.h"

#include <QByteArray>

namespace Nuvrasystem {

// Has no setters: the parsing constructor fills the fields once, and a rejected packet leaves them
// all at 0.
class LegacyRFResponse : public HubResponse {
public:
    LegacyRFResponse() = default;
    explicit LegacyRFResponse(const QByteArray& packet);

    static bool isValidPacket(const QByteArray& packet);
    int voteChannel() const { return m_voteChannel; }
    int rfBand() const { return m_rfBand; }
    int slateChannel() const { return m_slateChannel; }
    int boardId() const { return m_boardId; }

private:
    int m_voteChannel = 0;
    int m_rfBand = 0;
    int m_slateChannel = 0;
    // Comes from a byte read as signed, so 0xFF becomes -1. A 0 may be real or mean a rejected
    // packet; m_valid tells which.
    int m_boardId = 0;
};

} // namespace Nuvrasystem
