// A slate confirmed its PIN to the USB first-generation hub: at least 9 bytes, [9][7];
// the digits are taken as they come (0 to 7).
#pragma once

#include "HubResponse.h"

#include <QByteArray>
#include <QString>

namespace Nuvrasystem {

class LegacySlatePINRegistrationResponse : public HubResponse {
public:
    LegacySlatePINRegistrationResponse() = default;
    explicit LegacySlatePINRegistrationResponse(const QByteArray& packet);

    static bool isValidPacket(const QByteArray& packet);
    int slateId() const { return m_slateId; }
    QString pin() const { return m_pin; }

private:
    int m_slateId = 0;
    QString m_pin;
};

} // namespace Nuvrasystem
