/*
 * Classifies a packet by its header and applies the byte layout of that form, serial or USB, to
 * decide listing and to extract points. Both rules ask for the type first, and a null or too short
 * packet ends there with -1. Nothing is kept here: the caller owns the filters and the pen states
 * that listed reads and updates.
 */
#include "ListingRules.h"

#include "BoardPacket.h"

#include <QRegExp>

namespace ListingRules {

namespace {

bool isSerial(const unsigned char* p, unsigned int n)
{
    return n > 0 && nuvra::isSerialHeader(p[0]);
}

bool isSerialPen(int type)
{
    return type == nuvra::kSerialPen || type == nuvra::kSerialPen2;
}

bool isUsbPen(int type)
{
    return type == nuvra::kPacketPen || type == 0x22;
}

bool inFilter(int value, const QVector<quint8>& filters)
{
    for (quint8 f : filters)
        if (f == value)
            return true;
    return false;
}

int le16(const unsigned char* p, unsigned int at)
{
    return p[at] | (p[at + 1] << 8);
}

} // namespace

int packetType(const unsigned char* p, unsigned int n)
{
    if (!p)
        return -1;
    // The serial form is tested first, because the two forms keep the type in different bytes.
    if (isSerial(p, n))
        return nuvra::serialPacketType(p, n);
    return nuvra::packetType(p, n);
}

bool listed(const unsigned char* p, unsigned int n, int view, const QVector<quint8>& filters,
            std::array<int, 16>& penStates)
{
    const int type = packetType(p, n);
    if (type < 0)
        return false;
    const bool serial = isSerial(p, n);
    switch (view) {
    case Mask:
        // Only the first filter value acts as the mask, and type 0 matches no mask.
        return !filters.isEmpty() && (type & filters.first()) != 0;
    case Value:
        return inFilter(type, filters);
    case Pen:
        if (filters.isEmpty())
            return false;
        // The pen number is in bits 3 to 6: a byte of 0x2B gives (0x2B >> 3) & 0x0F = 5. The
        // length test has to stand before the read.
        if (serial)
            return isSerialPen(type) && n > 6 && inFilter((p[6] >> 3) & 0x0F, filters);
        if (type == nuvra::kPacketSlatePen)
            return n > 2 && inFilter(p[2], filters);
        if (isUsbPen(type))
            return n > 7 && inFilter((p[7] >> 3) & 0x0F, filters);
        return false;
    case Drawing: {
        int pen, state;
        if (serial && isSerialPen(type) && n > 6) {
            pen = (p[6] >> 3) & 0x0F;
            state = (p[3] >> 2) & 7;
        } else if (!serial && isUsbPen(type) && n > 7) {
            pen = (p[7] >> 3) & 0x0F;
            state = p[7] & 7;
        } else {
            return false;
        }
        // Only a changed state is listed, so a pen that moves without a new state adds no rows.
        // The four-bit pen index stays within the 16 entries.
        if (penStates[size_t(pen)] == state)
            return false;
        penStates[size_t(pen)] = state;
        return true;
    }
    default:
        return true;
    }
}

QVector<Point> points(const unsigned char* p, unsigned int n)
{
    QVector<Point> out;
    const int type = packetType(p, n);
    if (type < 0)
        return out;
    if (isSerial(p, n)) {
        if (isSerialPen(type) && n >= nuvra::kSerialPenPacketSize) {
            // Two high bits and two groups of seven make 16 bits: 1, 2 and 3 give 16384 + 256 + 3
            // = 16643.
            const int x = ((p[3] & 3) << 14) | ((p[4] & 0x7F) << 7) | (p[5] & 0x7F);
            const int y = ((p[6] & 3) << 14) | ((p[7] & 0x7F) << 7) | (p[8] & 0x7F);
            out.append({x, y, 0, bool(p[3] & 0x04), (p[6] >> 3) & 0x0F});
        }
        return out;
    }
    if ((isUsbPen(type) || type == nuvra::kPacketSlatePen) && n >= nuvra::kPenPacketSize) {
        // Numbers that count from 1 become indexes from 0, and 0 becomes -1; slate pens 1 and 17
        // both give index 0.
        int pen;
        if (type == nuvra::kPacketSlatePen)
            pen = p[2] == 0 ? -1 : (p[2] - 1) % 16;
        else
            pen = ((p[7] >> 3) & 0x0F) - 1;
        out.append({le16(p, 3), le16(p, 5), 0, bool(p[7] & 0x01), pen});
    } else if (type == nuvra::kPacketTouch) {
        // The bound asks for a whole record, so one cut off at the end is dropped.
        for (unsigned int o = nuvra::kTouchRecordOffset; o + nuvra::kTouchRecordSize <= n;
             o += nuvra::kTouchRecordSize)
            out.append({le16(p, o + 1), le16(p, o + 3), le16(p, o + 5), bool(p[o] & 0x80), (p[o] & 0x7F) + 3});
    }
    return out;
}

bool parseFilter(const QString& text, QVector<quint8>& values)
{
    QRegExp hex("([0-9a-fA-F]{1,2})");
    QVector<quint8> found;
    // Each search starts after the last match and takes two digits where it can: "123" gives 0x12
    // and 0x03.
    for (int at = hex.indexIn(text); at >= 0; at = hex.indexIn(text, at + hex.matchedLength()))
        found.append(quint8(hex.cap(1).toUInt(nullptr, 16)));
    if (found.isEmpty())
        return false;
    values = found;
    return true;
}

} // namespace ListingRules
