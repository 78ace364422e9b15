// Packets in the USB framing: type at byte 1, or at byte 4 when byte 0 is 0.
#pragma once

#include "Decoder.h"

#include <QMap>
#include <QString>

class USBDecoder : public Decoder {
public:
    // votingStates names the hub voting states of the state line; it is read
    // at each decode, so the table may be filled after construction.
    explicit USBDecoder(const QMap<unsigned int, QString>& votingStates) : votingStates_(votingStates) {}
    bool decode(const _DataPacket* packet) override;

private:
    const QMap<unsigned int, QString>& votingStates_;
};
