// The serial first-generation hub's configuration: 11 bytes, the radio byte in byte 1.
// A reply that fails its test leaves every field at 1.
#pragma once

#include "HubResponse.h"

#include <QByteArray>

namespace Nuvrasystem {

class LegacySerialRFResponse : public HubResponse {
public:
    LegacySerialRFResponse() = default;
    explicit LegacySerialRFResponse(const QByteArray& packet);

    static bool isValidPacket(const QByteArray& packet);
    int voteChannel() const { return m_voteChannel; }
    int rfBand() const { return m_rfBand; }
    int slateChannel() const { return m_slateChannel; }
    int boardId() const { return m_boardId; }

private:
    int m_voteChannel = 1;
    int m_rfBand = 1;
    int m_slateChannel = 1;
    int m_boardId = 1;
};

} // namespace Nuvrasystem
