// Votes of the first-generation serial hub: exactly 10 bytes, 7-bit fields.
// A device's repeat of its last accepted answer is rejected.
#pragma once

#include "NuvravoteResponse.h"

#include <QHash>

namespace Nuvrasystem {

class LegacySerialNuvravoteResponse : public NuvravoteResponse {
public:
    bool isValidPacket(const QByteArray& packet) override;
    quint32 getDeviceID(const QByteArray& packet) override;
    char getAnswer(const QByteArray& packet) override;
    bool getBatteryLow(const QByteArray& packet) override;

private:
    QHash<quint32, char> m_lastAnswers;
};

} // namespace Nuvrasystem
