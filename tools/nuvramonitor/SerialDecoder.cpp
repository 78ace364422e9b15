/*
 * Decodes a pen packet of the serial framing into one text line. Packets that are too short or of
 * another type leave lines empty and return false.
 */
#include "SerialDecoder.h"

#include "BoardPacket.h"
#include "DataPacket.h"

bool SerialDecoder::decode(const _DataPacket* packet)
{
    lines.clear();
    const unsigned char* p = packet->bytes();
    const int n = packet->data.size();
    // A pen line reads up to byte 8: a shorter packet gives none.
    if (n < int(nuvra::kSerialPenPacketSize))
        return false;
    const int type = p[2] & nuvra::kSerialTypeMask;
    if (type != nuvra::kSerialPen && type != nuvra::kSerialPen2)
        return false;
    // Two high bits and two groups of seven make a 16-bit coordinate: low bits 1, 2 and 3 give
    // 16384 + 256 + 3 = 16643. The remaining bits of bytes 3 and 6 carry the switches and the pen
    // ID.
    const int x = (p[3] & 3) * 16384 + (p[4] & 0x7F) * 128 + (p[5] & 0x7F);
    const int y = (p[6] & 3) * 16384 + (p[7] & 0x7F) * 128 + (p[8] & 0x7F);
    lines << QString("%1 %2 Pen ID %3: (%4, %5)\tL: %6, R:%7, Px: %8")
                 .arg((p[2] & 0x20) ? "Board" : "Slate")
                 .arg(p[1] & 0x7F)
                 .arg((p[6] >> 3) & 0x0F)
                 .arg(x)
                 .arg(y)
                 .arg((p[3] & 0x04) ? "ON" : "off")
                 .arg((p[3] & 0x08) ? "ON" : "off")
                 .arg((p[3] >> 5) & 1);
    return true;
}
