/*
 * Passes the tag's position and colour on to EventItem.
 */
#include "Pen.h"

Pen::Pen(QPointF position, const QColor& colour)
    : EventItem(position, colour)
{
}
