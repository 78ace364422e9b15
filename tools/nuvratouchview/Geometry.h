// Nearest points on lines and polygons, in single precision.
#pragma once

#include <QPolygonF>
#include <QVector2D>

QVector2D nearest_point_on_line(const QVector2D& p, const QVector2D& a, const QVector2D& b);
float distance_squared_to_line(const QVector2D& p, const QVector2D& a, const QVector2D& b);
// The nearest point of p on the segments of polygon, leaving out the last n
// segments; index receives the start point of the nearest segment.
QVector2D nearest_point_on_polygon(const QPolygonF& polygon, int n, const QVector2D& p, int& index);
