// A single-byte device answer: exactly [12][0x83][address, 2 bytes][b4][b5][answer]...
#pragma once

#include "HubResponse.h"

#include <QByteArray>

namespace Nuvrasystem {

// Holds plain copies of the packet's numbers. They stay 0 when the packet was rejected, so check
// validity before trusting a 0.
class SessionByteResponse : public HubResponse {
public:
    SessionByteResponse() = default;
    explicit SessionByteResponse(const QByteArray& packet);
    ~SessionByteResponse() override;

    static bool isValidPacket(const QByteArray& packet);

    quint16 address() const { return m_address; }
    int byte4() const { return m_byte4; }
    int byte5() const { return m_byte5; }
    // The hub compares this with letter codes such as 'A' in yes/no and true/false sessions.
    int answer() const { return m_answer; }

private:
    quint16 m_address = 0;
    int m_byte4 = 0;
    int m_byte5 = 0;
    int m_answer = 0;
};

} // namespace Nuvrasystem
