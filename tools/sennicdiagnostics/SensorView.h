// The three views of the diagnostics window, drawn on any paint device:
// "Connecting" with its dots, the all-clear text, or the map of damaged
// sensors with their count and the sensor numbers.
#pragma once

#include "SensorReport.h"

#include <QColor>
#include <QRect>
#include <QString>

class QPainter;

namespace sensorview {

const QColor kGridLine(235, 235, 235);
const QColor kGridTenth(200, 200, 200);
const QColor kDamaged(130, 0, 0);

// The line in the middle of the map: how many sensors are damaged.
QString countText(int total);

// reportReceived false: the connecting view with dotCount (0 to 5) dots. A
// notice, when there is one, stands on a line of its own below the middle.
void paint(QPainter& painter, const QRect& screenRect, const sensors::SensorReport& report, bool reportReceived,
           int dotCount, const QString& notice = QString());

} // namespace sensorview
