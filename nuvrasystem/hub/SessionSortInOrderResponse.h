// A choice or order answer: exactly [12][0x83][address, 2 bytes][b4][b5][six answer bytes].
#pragma once

#include "HubResponse.h"

#include <QByteArray>

namespace Nuvrasystem {

// Keeps the six answer bytes together, where SessionByteResponse takes just the first of them. A
// rejected packet leaves them empty.
class SessionSortInOrderResponse : public HubResponse {
public:
    SessionSortInOrderResponse() = default;
    explicit SessionSortInOrderResponse(const QByteArray& packet);
    ~SessionSortInOrderResponse() override;

    static bool isValidPacket(const QByteArray& packet);

    quint16 address() const { return m_address; }
    int byte4() const { return m_byte4; }
    int byte5() const { return m_byte5; }
    // Not a finished text: unused places may hold filler bytes, which the reader has to skip or
    // cut off.
    QByteArray answerBytes() const { return m_answerBytes; }

private:
    quint16 m_address = 0;
    int m_byte4 = 0;
    int m_byte5 = 0;
    QByteArray m_answerBytes;
};

} // namespace Nuvrasystem
