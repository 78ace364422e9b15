/*
 * Turns a USB packet into readable lines, choosing the layout by its type. Each decode clears the
 * lines of the previous one, and the result is true only if at least one line came out, so unknown
 * types and short packets both return false.
 */
#include "USBDecoder.h"

#include "BoardPacket.h"
#include "DataPacket.h"

namespace {

constexpr int kPenModes = 0x31;
constexpr int kVotingState = 0x42;
constexpr int kGesture = 0x43;
constexpr int kVoteCounts = 0x51;
constexpr int kVote = 0x65;
constexpr unsigned int kLastStateKey = 101;

// Low byte first: 0x34, 0x12 gives 52 + 256 * 18 = 4660. There is no length check here, so callers
// must have made sure that at + 1 lies inside the packet.
int le16(const unsigned char* p, int at)
{
    return p[at] + 256 * p[at + 1];
}

const char* onOff(bool on)
{
    return on ? "ON" : "off";
}

} // namespace

bool USBDecoder::decode(const _DataPacket* packet)
{
    lines.clear();
    const unsigned char* p = packet->bytes();
    const int n = packet->data.size();
    const int type = nuvra::packetType(p, size_t(n));
    if (type < 0)
        return false;

    // Every field is read at its offset from the packet's start; a packet too
    // short for the fields of its type gives no line.
    switch (type) {
    case nuvra::kPacketSlatePen:
    case nuvra::kPacketPen:
    case 0x22:
        if (n < 8)
            break;
        lines << QString("%1 %2 Pen ID %3: (%4, %5)\tL: %6, R:%7, Px: %8")
                     .arg(p[1] == 1 ? "Slate" : "Board")
                     .arg(p[2])
                     .arg((p[7] >> 3) & 0x0F)
                     .arg(le16(p, 3))
                     .arg(le16(p, 5))
                     .arg(onOff(p[7] & 0x01))
                     .arg(onOff(p[7] & 0x02))
                     .arg((p[7] >> 2) & 1);
        break;
    case kPenModes: {
        if (n < 6)
            break;
        // The empty fourth entry keeps the two-bit value 3 inside the array. Each pen has two
        // bits, lowest first: 0x06 reads as Multiple, Exclusive, Disabled.
        static const char* const modes[] = {"Disabled", "Exclusive", "Multiple", ""};
        for (int k = 0; k < 3; ++k)
            lines << QString("Pen %1 %2\t%3, %4")
                         .arg(k + 1)
                         .arg(modes[(p[2] >> (2 * k)) & 3])
                         .arg(((p[5] >> k) & 1) ? "Pressure" : "Switch")
                         .arg(((p[3] >> k) & 1) ? "Pressure Sent" : "Pressure Not sent");
        break;
    }
    case kVotingState:
        if (n < 4)
            break;
        // States above 101 share the entry of key 101. A key absent from the table yields an empty
        // name, and the line is still added.
        lines << QString("State\t%1").arg(votingStates_.value(qMin<unsigned int>(p[3], kLastStateKey)));
        break;
    case kGesture:
        lines << QString("Gesture");
        break;
    case nuvra::kPacketTouch:
        // Only whole records are decoded; a cut-off one at the end is dropped, and a packet
        // without a whole record gives no line.
        for (int o = int(nuvra::kTouchRecordOffset); o + int(nuvra::kTouchRecordSize) <= n;
             o += int(nuvra::kTouchRecordSize))
            lines << QString("Touch %1: (%2,%3)\tRadius %4, %5")
                         .arg(p[o] & 0x7F)
                         .arg(le16(p, o + 1))
                         .arg(le16(p, o + 3))
                         .arg(le16(p, o + 5))
                         .arg((p[o] & 0x80) ? "ON" : "Off");
        break;
    case kVoteCounts:
        if (n < 10)
            break;
        // The two vote counts have their high byte first, unlike the coordinates: bytes 1, 2 give
        // 258.
        lines << QString("Votes %1 / %2\tBoards %3 / %4 Slates %5 / %6")
                     .arg(p[2] * 256 + p[3])
                     .arg(p[4] * 256 + p[5])
                     .arg(p[6])
                     .arg(p[7])
                     .arg(p[8])
                     .arg(p[9]);
        break;
    case kVote: {
        if (n < 9)
            break;
        QChar letter('?');
        // The lowest set bit wins, so 0x06 gives 'B'. With none of the six bits set the letter
        // stays '?'.
        for (int bit = 0; bit < 6; ++bit)
            if (p[8] & (1 << bit)) {
                letter = QChar('A' + bit);
                break;
            }
        // The ID is 23 bits wide, low byte first; bit 7 of byte 4 is masked off and not part of
        // it.
        lines << QString("Vote '%1'\tID %2").arg(letter).arg((p[4] & 0x7F) * 65536 + p[3] * 256 + p[2]);
        break;
    }
    default:
        break;
    }
    return !lines.isEmpty();
}
