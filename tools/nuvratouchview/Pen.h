// The info tag of a pen.
#pragma once

#include "EventItem.h"

class Pen : public EventItem {
    Q_OBJECT
public:
    Pen(QPointF position, const QColor& colour);
    void pen_event(const Halvane::Controls&) override {}
};
