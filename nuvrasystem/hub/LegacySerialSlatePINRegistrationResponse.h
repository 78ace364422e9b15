// A slate confirmed its PIN to the serial first-generation hub: at least 7 bytes,
// [0x8A] and 7 in byte 2; three digits of 1 to 6 and a slate id of 1 to 63.
#pragma once

#include "HubResponse.h"

#include <QByteArray>
#include <QString>

namespace Nuvrasystem {

class LegacySerialSlatePINRegistrationResponse : public HubResponse {
public:
    LegacySerialSlatePINRegistrationResponse() = default;
    explicit LegacySerialSlatePINRegistrationResponse(const QByteArray& packet);

    static bool isValidPacket(const QByteArray& packet);
    int slateId() const { return m_slateId; }
    QString pin() const { return m_pin; }
    static bool isValidSlateID(int id) { return id >= 1 && id <= 63; }
    static bool isValidPin(int digit) { return digit >= 1 && digit <= 6; }

private:
    int m_slateId = 0;
    QString m_pin;
};

} // namespace Nuvrasystem
