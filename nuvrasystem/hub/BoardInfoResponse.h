// Answer to ":GR08" on a 2.4 GHz hub: the version and size of its board.
#pragma once

#include "HubResponse.h"

#include <QByteArray>

namespace Nuvrasystem {

class BoardInfoResponse : public HubResponse {
public:
    BoardInfoResponse();
    explicit BoardInfoResponse(const QByteArray& packet);

    static bool isValidPacket(const QByteArray& packet);

    int version() const { return m_version; }
    int boardSize() const { return m_boardSize; }

private:
    int m_version = 0;
    int m_boardSize = 0;
};

} // namespace Nuvrasystem
