/*
 * Hands position and colour on to EventItem, which draws the tag.
 */
#include "Erase.h"

Erase::Erase(QPointF position, const QColor& colour)
    : EventItem(position, colour)
{
}
