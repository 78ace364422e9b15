// Votes of the 2.4 GHz hub: exactly [9]['e'][uid, 4 bytes][address, 2 bytes][answer].
// Repeats are not filtered.
#pragma once

#include "NuvravoteResponse.h"

namespace Nuvrasystem {

class TwoPointFourGHzNuvravoteResponse : public NuvravoteResponse {
public:
    bool isValidPacket(const QByteArray& packet) override;
    // The radio address when it is not 0, else the uid.
    quint32 getDeviceID(const QByteArray& packet) override;
    char getAnswer(const QByteArray& packet) override;
    bool getBatteryLow(const QByteArray& packet) override;
};

} // namespace Nuvrasystem
