#include "Touch.h"

Touch::Touch(QPointF position, const QColor& colour)
    : EventItem(position, colour)
{
}
