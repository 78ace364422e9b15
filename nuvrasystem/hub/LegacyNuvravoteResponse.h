// Votes of the first-generation USB hub: exactly [9]['e'][id, 3 bytes]..[battery]..[answer].
// A device's repeat of its last accepted answer is rejected.
#pragma once

#include "NuvravoteResponse.h"

#include <QHash>

namespace Nuvrasystem {

class LegacyNuvravoteResponse : public NuvravoteResponse {
public:
    bool isValidPacket(const QByteArray& packet) override;
    quint32 getDeviceID(const QByteArray& packet) override;
    char getAnswer(const QByteArray& packet) override;
    bool getBatteryLow(const QByteArray& packet) override;

private:
    QHash<quint32, char> m_lastAnswers;
};

} // namespace Nuvrasystem
