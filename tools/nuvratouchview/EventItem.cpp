#include "EventItem.h"

#include <QFontMetricsF>
#include <QPainter>

namespace {

constexpr double kBoxWidth = 150;
constexpr double kBoxHeight = 125;
constexpr float kDefaultRadius = 25;

} // namespace

EventItem::EventItem(QPointF position, const QColor& colour)
    : Item(position, 0, 1, 0)
    , colour(colour)
{
    hittable_ = false;
    font.setStyleHint(QFont::Serif, QFont::PreferAntialias);
    font.setFamily(font.defaultFamily());
    font.setPixelSize(16);
}

QStringList EventItem::text_lines() const
{
    return {QStringLiteral("ID: ") + QString::number(id),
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
    shape = QPainterPath();
    shape.addEllipse(QRectF(-rx, -ry, 2 * rx, 2 * ry));
    shape.addRect(QRectF(-kBoxWidth - rx, -kBoxHeight - ry, kBoxWidth, kBoxHeight));
    crosshair = QPainterPath();
    crosshair.moveTo(0, -ry);
    crosshair.lineTo(0, ry);
    crosshair.moveTo(-rx, 0);
    crosshair.lineTo(rx, 0);
    text = QPainterPath();
    const double h = QFontMetricsF(font).height();
    const QStringList lines = text_lines();
    for (int k = 1; k <= lines.size(); ++k)
        text.addText(QPointF(-kBoxWidth - rx, -kBoxHeight - ry + k * h), font, lines[k - 1]);
    set_outline(shape);
}

void EventItem::redraw(QPainter& painter)
{
    QPen pen(Qt::black);
    pen.setCosmetic(true);
    pen.setCapStyle(Qt::FlatCap);
    pen.setJoinStyle(Qt::MiterJoin);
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
