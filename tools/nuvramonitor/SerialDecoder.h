// Packets in the serial framing: header byte with bit 7 set, seven data bits
// per byte after it.
#pragma once

#include "Decoder.h"

class SerialDecoder : public Decoder {
public:
    bool decode(const _DataPacket* packet) override;
};
