// The info tag box that follows one contact: a circle of its radii, a
// crosshair and a box with its id, position, radii and buttons.
#pragma once

#include "Item.h"

#include <QColor>
#include <QFont>
#include <QStringList>

class EventItem : public Item {
    Q_OBJECT
public:
    EventItem(QPointF position, const QColor& colour);

    void touch_event(const std::vector<Halvane::Controls>&) override {}
    void erase_event(const std::vector<Halvane::Controls>&) override {}
    void rebuild() override;
    using Item::redraw;
    void redraw(QPainter& painter) override;

    void refresh(const Halvane::Controls& event);
    // The six lines of the tag's text.
    QStringList text_lines() const;

protected:
    QPainterPath shape;
    QPainterPath crosshair;
    QPainterPath text;
    QRectF box;   // the text's box, left of and above the circle
    int id = 0;
    int buttons = 0;
    double radius_x = 0;
    double radius_y = 0;
    QColor colour;
    QFont font;
};
