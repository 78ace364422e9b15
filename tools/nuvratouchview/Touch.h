// The info tag of a touch contact.
#pragma once

#include "EventItem.h"

class Touch : public EventItem {
    Q_OBJECT
public:
    Touch(QPointF position, const QColor& colour);
    void pen_event(const Halvane::Controls&) override {}
};
