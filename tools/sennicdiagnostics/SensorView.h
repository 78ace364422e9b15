// The three views of the diagnostics window, drawn on any paint device:
// "Connecting" with its dots, the all-clear text, or the map of damaged
// sensors with their count and the sensor numbers.
#pragma once

#include "SensorReport.h"

#include <QColor>
#include <QRect>

class QPainter;

namespace sensorview {

const QColor kGridLine(235, 235, 235);
const QColor kGridTenth(200, 200, 200);
const QColor kDamaged(130, 0, 0);

// reportReceived false: the connecting view with dotCount (0 to 5) dots.
void paint(QPainter& painter, const QRect& screenRect, const sensors::SensorReport& report, bool reportReceived,
           int dotCount);

} // namespace sensorview
