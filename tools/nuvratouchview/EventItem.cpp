/*
 * Draws a tag that follows one contact. refresh copies a record into the item and raises every
 * update flag; the next update then runs rebuild, which lays out the paths, and redraw, which
 * paints them into the item's image. Both work in coordinates centred on the contact, and the
 * transform set in refresh puts them in place.
 */
#include "EventItem.h"

#include <QFontMetricsF>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace {

constexpr double kBoxWidth = 150;
constexpr double kBoxHeight = 125;
constexpr double kTextMargin = 4;   // right of the widest line
constexpr float kDefaultRadius = 25;

} // namespace

EventItem::EventItem(QPointF position, const QColor& colour)
    : Item(position, 0, 1, 0)
    , colour(colour)
{
    // Hit tests pass over the tag, so contacts reach what lies beneath it.
    hittable_ = false;
    font.setStyleHint(QFont::Serif, QFont::PreferAntialias);
    font.setFamily(font.defaultFamily());
    font.setPixelSize(16);
}

QStringList EventItem::text_lines() const
{
    // A pen's record carries the complement of its number.
    const QString shown = id < 0 ? QStringLiteral("Pen ") + QString::number(~id) : QString::number(id);
    // Adding 256 forces nine binary digits, so the last eight keep their leading zeros: 3 becomes
    // 100000011 and shows as 00000011.
    return {QStringLiteral("ID: ") + shown,
            QStringLiteral("X: ") + QString::number(x, 'g', 6),
            QStringLiteral("Y: ") + QString::number(y, 'g', 6),
            QStringLiteral("X Radius: ") + QString::number(radius_x, 'g', 6),
            QStringLiteral("Y Radius: ") + QString::number(radius_y, 'g', 6),
            QStringLiteral("Buttons: ") + QString::number(buttons + 256, 2).right(8)};
}

void EventItem::rebuild()
{
    float rx = float(radius_x);
    float ry = float(radius_y);
    if (rx == 0 && ry == 0)
        rx = ry = kDefaultRadius;
    // The box holds its text: wider or taller than its usual size only when
    // the font needs it.
    const QFontMetricsF metrics(font);
    const double h = metrics.height();
    const QStringList lines = text_lines();
    double textWidth = 0;
    for (const QString& line : lines)
        textWidth = std::max(textWidth, metrics.horizontalAdvance(line));
    const double boxWidth = std::max(kBoxWidth, std::ceil(textWidth) + kTextMargin);
    // Line k has its baseline k line heights below the top, so the descent of the last line needs
    // room as well.
    const double boxHeight = std::max(kBoxHeight, std::ceil(lines.size() * h + metrics.descent()));
    shape = QPainterPath();
    shape.addEllipse(QRectF(-rx, -ry, 2 * rx, 2 * ry));
    // The box's lower right corner meets the upper left corner of the circle's bounding rectangle;
    // radii of 25 put it at (-25, -25).
    box = QRectF(-boxWidth - rx, -boxHeight - ry, boxWidth, boxHeight);
    shape.addRect(box);
    crosshair = QPainterPath();
    crosshair.moveTo(0, -ry);
    crosshair.lineTo(0, ry);
    crosshair.moveTo(-rx, 0);
    crosshair.lineTo(rx, 0);
    text = QPainterPath();
    for (int k = 1; k <= lines.size(); ++k)
        text.addText(QPointF(box.left(), box.top() + k * h), font, lines[k - 1]);
    // rebuffer sizes the image from this outline, so it must be set before rebuild returns.
    set_outline(shape);
}

void EventItem::redraw(QPainter& painter)
{
    QPen pen(Qt::black);
    pen.setCosmetic(true);
    pen.setCapStyle(Qt::FlatCap);
    pen.setJoinStyle(Qt::MiterJoin);
    // The box is read over the strokes: white beneath its faint colour. The
    // circle stays see-through, so the stroke under the contact shows.
    painter.setPen(Qt::NoPen);
    painter.setBrush(QBrush(Qt::white, Qt::SolidPattern));
    painter.drawRect(box);
    painter.setPen(pen);
    painter.setBrush(QBrush(colour, Qt::SolidPattern));
    painter.drawPath(shape);
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(crosshair);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QBrush(Qt::black, Qt::SolidPattern));
    painter.drawPath(text);
}

void EventItem::refresh(const Halvane::Controls& event)
{
    x = event.x;
    y = event.y;
    set_transforms();
    radius_x = event.width;
    radius_y = event.height;
    buttons = event.state;
    id = event.id;
    flags |= All;
}
