/*
 * Finds nearest points by projecting onto segments; the polygon search compares squared distances
 * and so needs no square roots.
 */
#include "Geometry.h"

QVector2D nearest_point_on_line(const QVector2D& p, const QVector2D& a, const QVector2D& b)
{
    const QVector2D d = b - a;
    // t is the projection scaled by the squared length. For a (0, 0), b (10, 0) and p (4, 3) it is
    // 40 against 100, giving (4, 0). Equal ends give 0 and return a before any division.
    const float t = QVector2D::dotProduct(p - a, d);
    if (t <= 0)
        return a;
    const float dd = QVector2D::dotProduct(d, d);
    if (dd <= t)
        return b;
    return a + d * (t / dd);
}

float distance_squared_to_line(const QVector2D& p, const QVector2D& a, const QVector2D& b)
{
    const QVector2D q = nearest_point_on_line(p, a, b) - p;
    return QVector2D::dotProduct(q, q);
}

QVector2D nearest_point_on_polygon(const QPolygonF& polygon, int n, const QVector2D& p, int& index)
{
    index = 0;
    if (polygon.size() < 2)
        return polygon.isEmpty() ? p : QVector2D(polygon[0]);
    float best = distance_squared_to_line(p, QVector2D(polygon[0]), QVector2D(polygon[1]));
    for (int i = 1; i < polygon.size() - n - 1; ++i) {
        const float d = distance_squared_to_line(p, QVector2D(polygon[i]), QVector2D(polygon[i + 1]));
        // On a tie the later segment wins.
        if (d <= best) {
            best = d;
            index = i;
        }
    }
    return nearest_point_on_line(p, QVector2D(polygon[index]), QVector2D(polygon[index + 1]));
}
