// What the packet callback decides for each packet, as pure functions over its
// bytes: whether the current view lists it, and which points it draws. No rule
// reads a byte beyond the packet's length.
#pragma once

#include <QString>
#include <QVector>

#include <array>

namespace ListingRules {

enum View { Mask = 0, Value = 1, Pen = 2, Drawing = 3 };

// The packet type: byte 2 & 0x1F in the serial form, byte 4 in the long form,
// else byte 1; -1 when the packet does not hold that byte.
int packetType(const unsigned char* bytes, unsigned int length);

// Listing decision of a view. penStates is the Drawing view's last state per
// pen index; a listed state change updates it.
bool listed(const unsigned char* bytes, unsigned int length, int view, const QVector<quint8>& filters,
            std::array<int, 16>& penStates);

struct Point {
    int x, y, z;
    bool click;
    int pen;
    bool operator==(const Point& o) const
    {
        return x == o.x && y == o.y && z == o.z && click == o.click && pen == o.pen;
    }
};

// The pen or touch points a packet carries, for the drawing pane.
QVector<Point> points(const unsigned char* bytes, unsigned int length);

// Filter values from the filter text: one per match of one or two hexadecimal
// digits. False, and values untouched, when the text holds no such digit.
bool parseFilter(const QString& text, QVector<quint8>& values);

} // namespace ListingRules
