// The info tag of a eraser contact.
#pragma once

#include "EventItem.h"

class Erase : public EventItem {
    Q_OBJECT
public:
    Erase(QPointF position, const QColor& colour);
    void pen_event(const Halvane::Controls&) override {}
};
