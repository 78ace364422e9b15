/*
 * Copies a packet's bytes first and checksums that copy, so data must stay declared before
 * checksum.
 */
#include "DataPacket.h"

_DataPacket::_DataPacket(int device, const unsigned char* bytes, unsigned int length)
    : data(reinterpret_cast<const char*>(bytes), int(length))
    , length(length)
    , checksum(qChecksum(data.constData(), uint(data.size())))
    , device(device)
    , time(QTime::currentTime())
{
}
