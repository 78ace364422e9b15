/*
 * Compares each finger's first sample with its latest and turns the difference into a direction,
 * scale, angle or tap. The methods for two to five fingers first call isGestureValid(), then
 * measure, then handle a lift, and only after that report moves, swipes, pinches or rotations.
 * m_finish holds back further reports while the fingers stay down, until reset() at the lift
 * clears tracks and state together. Two-finger moves and pinches leave it unset and so repeat.
 * setBoardParams() has to succeed first, because the distance thresholds scale with the board.
 */
#include "CollectionGes.h"

#include "printDebug.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstdlib>
#include <vector>

namespace {

// The track must not be empty, and the reference lives only as long as the group keeps the sample.
const TouchPoint& first(const GestureGroup::Track& t)
{
    return *t.front();
}

const TouchPoint& latest(const GestureGroup::Track& t)
{
    return *t.back();
}

// Any status other than Touching counts as lifted, not just Lifted.
bool lifted(const GestureGroup::Track& t)
{
    return latest(t).status != TouchPoint::Touching;
}

} // namespace

CollectionGes::CollectionGes() = default;

bool CollectionGes::setBoardParams(int widthMm, int heightMm, int maxX, int maxY)
{
    if (widthMm <= 0 || heightMm <= 0 || maxX <= 0 || maxY <= 0)
        return false;
    m_widthMm = widthMm;
    m_heightMm = heightMm;
    m_maxX = maxX;
    // At least one count per 100 mm: the speeds divide by them.
    m_xPer100mm = std::max(1, int(int64_t(maxX) * 100 / widthMm));
    // Multiplied in 64 bits before the division, so a large range does not overflow. A board of
    // 1200 by 600 mm with 4095 by 4095 counts gives 341 and 682.
    m_yPer100mm = std::max(1, int(int64_t(maxY) * 100 / heightMm));
    // 15 percent of the diagonal of a 100 mm square, in counts: for 341 and 682 that is 0.15 *
    // 762.5, about 114. Both copies are set, so the unit applies at once and survives the next
    // init().
    m_boardDistUnit = m_distUnit = 0.15 * std::sqrt(double(m_xPer100mm) * m_xPer100mm + double(m_yPer100mm) * m_yPer100mm);
    return true;
}

// m_printedOnce is left alone, so the thresholds are logged once per classifier and not once per
// gesture.
void CollectionGes::init()
{
    m_distUnit = m_boardDistUnit;   // the board's pinch unit, not a fixed 10 counts
    m_Scale = 1.0f;
    m_finish = false;
    m_GetSpeed = false;
    m_scrollMode = false;
    m_lastDirection = 0;
}

// Deletes the samples, so tracks and references taken from the gesture are dead afterwards;
// callers must copy out what they report first.
void CollectionGes::reset(GestureGroup& gesture)
{
    gesture.clear();
    init();
}

// Gives the direction of the net travel since the first sample, or None. With 341 and 682 counts
// per 100 mm, a horizontal move must exceed 204 counts in x and stay within 170 in y. A vertical
// one must stay within 85 in x and exceed 102 in y, or 34 with the narrow dead zone.
int CollectionGes::GestMove(const GestureGroup::Track& track, bool wideDeadZone)
{
    const int dx = latest(track).x - first(track).x, dy = latest(track).y - first(track).y;
    const int bufx = int(m_xPer100mm * 0.6), bufy = int(m_yPer100mm * (wideDeadZone ? 0.15 : 0.05));
    const int xRange = m_xPer100mm / 4, yRange = m_yPer100mm / 4;
    printDebug("GetMove x=%d y=%d \n", dx, dy);
    if (!m_printedOnce) {
        m_printedOnce = true;
        printDebug("GetMove xrange=%d yrange=%d \n", xRange, yRange);
        printDebug("GetMove bufx=%d bufy=%d \n", bufx, bufy);
    }
    // The range picks the axis and the buffer then decides: with those numbers, an x travel of 86
    // to 204 counts is None however far y went.
    if (std::abs(dx) > xRange) {
        if (std::abs(dy) > yRange)
            return None;
        return dx < -bufx ? Left : dx > bufx ? Right : None;
    }
    return dy < -bufy ? Up : dy > bufy ? Down : None;
}

// Returns 1 when the distance between the fingers changed by more than the limit, else 0, and
// leaves the ratio in m_Scale. With a unit of 114, going from 300 to 450 counts apart is a change
// of 150, so the result is 1 and the scale 1.5. Fingers that start more than 20/3 units apart must
// change by four units instead.
int CollectionGes::PointDis(const GestureGroup::Track& a, const GestureGroup::Track& b)
{
    const double d0 = hypot(first(b).x - first(a).x, first(b).y - first(a).y);
    const double d1 = hypot(latest(b).x - latest(a).x, latest(b).y - latest(a).y);
    const double change = d1 - d0, u = m_distUnit;
    const bool wide = d0 > 20 * u / 3;
    const double limit = wide ? 4 * u : u;
    int result = 0;
    // Fingers that start on the same spot have no ratio; the check on d0 keeps the division away
    // from zero.
    if (d0 > 0 && (change > limit || change < -limit)) {
        m_Scale = float(d1 / d0);
        result = 1;
    } else {
        m_Scale = 1.0f;
    }
    if (!wide)
        printDebug("result=%d \n", result);
    return result;
}

// False means the gesture has been reset and its samples deleted, so the caller must return
// without touching its tracks. A spread beyond a quarter of the x range (1023 of 4095) with all
// fingers still down returns true, but sets m_finish so that no move or pinch follows.
bool CollectionGes::isGestureValid(int spread, GestureGroup& gesture)
{
    const int limit = m_maxX / 4;
    if (spread >= -limit && spread <= limit)
        return true;
    m_finish = true;
    if (isTouchUp(gesture)) {
        reset(gesture);
        return false;
    }
    return true;
}

// Walks the points in the order given and closes the loop for three to five; any other n measures
// the open path through p1, p2 and p3. Only the points that n calls for are read, so the rest may
// be null.
double CollectionGes::GetPerimeter(int n, const TouchPoint* p1, const TouchPoint* p2, const TouchPoint* p3,
                                   const TouchPoint* p4, const TouchPoint* p5)
{
    auto d = [](const TouchPoint* a, const TouchPoint* b) { return hypot(b->x - a->x, b->y - a->y); };
    switch (n) {
    case 3: return d(p1, p2) + d(p2, p3) + d(p3, p1);
    case 4: return d(p1, p2) + d(p2, p3) + d(p3, p4) + d(p4, p1);
    case 5: return d(p1, p2) + d(p2, p3) + d(p3, p4) + d(p4, p5) + d(p5, p1);
    default: return d(p1, p2) + d(p2, p3);
    }
}

// Net travel in mm per ms, not the length of the path. At 682 counts per 100 mm, 682 counts
// straight down in 200 ms give 0.5.
double CollectionGes::GetSpeed(const GestureGroup::Track& track, int ms)
{
    if (ms <= 0)
        return 0;
    const int dx = std::abs(latest(track).x - first(track).x), dy = std::abs(latest(track).y - first(track).y);
    // Integer division: each axis is cut to whole millimetres before the root is taken.
    const double mx = dx * 100 / m_xPer100mm, my = dy * 100 / m_yPer100mm;
    return std::sqrt(mx * mx + my * my) / ms;
}

// Unsigned angle in degrees, 0 to 180; twoGest() works out the turning sense itself. A zero vector
// has no direction and gives 0.
float CollectionGes::BackAngle(double ax, double ay, double bx, double by)
{
    const double la = hypot(ax, ay), lb = hypot(bx, by);
    if (la == 0 || lb == 0)
        return 0;
    // Rounding can take the cosine of parallel vectors just past 1.
    const double cosine = std::clamp((ax * bx + ay * by) / (la * lb), -1.0, 1.0);
    return float(std::acos(cosine) * 57.295780490442965);
}

double CollectionGes::hypot(double a, double b)
{
    return std::sqrt(a * a + b * b);
}

int CollectionGes::maxDistance(const int* values, int n)
{
    if (n <= 0)
        return 0;
    const auto [lo, hi] = std::minmax_element(values, values + n);
    return *hi - *lo;
}

bool CollectionGes::isWithInDeviation(double a, double b)
{
    return std::fabs(a) <= b;
}

bool CollectionGes::isTouchUp(GestureGroup& gesture)
{
    for (int i = 1; i <= gesture.numberOfTouchPoints(); ++i)
        if (lifted(gesture.getPoint(i))) {
            printDebug("Touch UP \n");
            return true;
        }
    return false;
}

// The tracks are copies of the pointer lists, while the gesture still owns the samples. Everything
// is measured before the lift branch, because reset() there deletes them.
gesture_info CollectionGes::twoGest(GestureGroup& gesture)
{
    gesture_info info;
    if (gesture.numberOfTouchPoints() != 2)
        return info;
    const GestureGroup::Track a = gesture.getPoint(1), b = gesture.getPoint(2);
    const int t = gesture.getTimeOfGesture();
    const int px = first(b).x - first(a).x, py = first(b).y - first(a).y;
    const int qx = latest(b).x - latest(a).x, qy = latest(b).y - latest(a).y;
    // qx is signed, which is why the limit is tested on both sides.
    if (!isGestureValid(qx, gesture))
        return info;
    // Starting a scroll takes the wide vertical dead zone; once it runs, the narrow one applies.
    const int df = GestMove(a, !m_scrollMode), df1 = GestMove(b, !m_scrollMode);
    const int pdis = PointDis(a, b);
    const double angle = BackAngle(px, py, qx, qy);
    printDebug("pdis=%d; timeOfLastGesture=%d, DF=%d, DF1=%d, m_GetSpeed=%d \n", pdis, t, df, df1, int(m_GetSpeed));

    if (lifted(a) || lifted(b)) {
        printDebug("Touch UP \n");
        printDebug("fingerlifted \n");
        // A gesture that has already scrolled is not a tap, even if the fingers end near their
        // start. The position reported is that of the lower contact id.
        if (df == None && df1 == None && t <= kTapMs && !m_GetSpeed) {
            printDebug("double tap \n");
            info.code = gesturecode::TwoTap;
            info.x = latest(a).x;
            info.y = latest(a).y;
        } else if (m_GetSpeed && m_lastDirection != 0) {
            printDebug("Moved then lifted \n");
            // A flick needs a scroll before it, no pinch at the end, and a mean speed of both
            // fingers above 0.2 mm per ms.
            if (pdis == 0) {
                const float mean = float(GetSpeed(a, t) + GetSpeed(b, t)) * 0.5f;
                if (mean > 0.2f) {
                    info.code = gesturecode::TwoFlick;
                    info.speed = mean;
                    info.direction = m_lastDirection;
                }
            }
        }
        reset(gesture);
        return info;
    }
    if (m_finish)
        return info;
    // Both fingers must agree on the direction, and the line between them may turn by at most 40
    // degrees.
    if (df != None && df1 == df && pdis != 1 && angle <= 40) {
        if (df == Left || df == Right) {
            info.code = gesturecode::TwoMove;
            info.direction = df;
            m_lastDirection = df;
        } else if (df == m_lastDirection) {
            m_GetSpeed = m_scrollMode = true;
            info.code = gesturecode::TwoMove;
            info.direction = df;
        } else {
            m_lastDirection = df;   // a vertical move needs two reports in a row
        }
    } else if (df == None && df1 == None) {
        // The gap between the angle ranges is deliberate in effect: a turn of over 30 and up to 45
        // degrees reports neither pinch nor rotation.
        if (angle > 45 && angle < 90 && pdis != 1) {
            info.code = gesturecode::TwoRotate;
            // The cross product gives the sense. From (300, 0) to (150, 260) it is 78000, so a
            // turn of about 60 degrees is reported as -60; with y growing downwards that is
            // clockwise.
            info.angle = double(px) * qy - double(py) * qx > 0 ? -angle : angle;
            m_finish = true;
        } else if (pdis == 1 && angle <= 30) {
            // m_finish stays unset, so the scale is sent with each report, relative to the first
            // samples.
            info.code = gesturecode::TwoPinch;
            info.scale = m_Scale;
            printDebug("m_Scale = %f \n", m_Scale);
        }
    }
    return info;
}

gesture_info CollectionGes::threeGest(GestureGroup& gesture)
{
    assert(gesture.numberOfTouchPoints() == 3 && "gesture.numberOfTouchPoints()==3");
    gesture_info info;
    GestureGroup::Track t[3] = {gesture.getPoint(1), gesture.getPoint(2), gesture.getPoint(3)};
    const int xs[3] = {latest(t[0]).x, latest(t[1]).x, latest(t[2]).x};
    if (!isGestureValid(maxDistance(xs, 3), gesture)) {
        printDebug("Three fingers not valid \n");
        return info;
    }
    const int df = GestMove(t[0], false), df1 = GestMove(t[1], false), df2 = GestMove(t[2], false);
    const int ms = gesture.getTimeOfGesture();
    if (lifted(t[0]) || lifted(t[1]) || lifted(t[2])) {
        printDebug("Touch UP \n");
        if (ms <= kTapMs && df == None && df1 == None && df2 == None)
            info.code = gesturecode::ThreeTap;
        reset(gesture);
        return info;
    }
    printDebug("Three finger m_finish = %d", int(m_finish));
    if (m_finish)
        return info;
    printDebug("timeOfLastGesture=%d, DF=%d, DF1=%d, DF2=%d, \n", ms, df, df1, df2);
    // One finger that disagrees or stays inside its dead zone blocks the swipe. After a swipe,
    // m_finish keeps the same movement from being reported again.
    if (df != None && df1 == df && df2 == df) {
        info.code = gesturecode::ThreeSwipe;
        info.direction = df;
        m_finish = true;
    }
    return info;
}

// Shared body for four and five fingers; the callers supply the codes and must pass the gesture's
// real track count.
gesture_info CollectionGes::manyGest(GestureGroup& gesture, int count, int tapCode, int pinchCode, int swipeCode)
{
    gesture_info info;
    std::vector<GestureGroup::Track> tracks;
    std::vector<int> xs;
    for (int i = 1; i <= count; ++i) {
        tracks.push_back(gesture.getPoint(i));
        xs.push_back(latest(tracks.back()).x);
    }
    if (!isGestureValid(maxDistance(xs.data(), count), gesture))
        return info;
    std::vector<int> directions;
    bool anyLifted = false;
    std::vector<const TouchPoint*> now, then;
    for (const auto& track : tracks) {
        directions.push_back(GestMove(track, true));
        anyLifted = anyLifted || lifted(track);
        now.push_back(&latest(track));
        then.push_back(&first(track));
    }
    // Padded with nulls so that indexes 3 and 4 exist for any count; GetPerimeter() does not read
    // the unused ones.
    now.resize(5, nullptr);
    then.resize(5, nullptr);
    const double before = GetPerimeter(count, then[0], then[1], then[2], then[3], then[4]);
    // The points follow contact id order, the same in both perimeters, so the ratio compares like
    // with like. From 1000 to 1200 counts is 1.2 and a pinch, while 1100 is 1.1 and nothing.
    const double ratio = before > 0 ? GetPerimeter(count, now[0], now[1], now[2], now[3], now[4]) / before : 1.0;
    if (count == 5)
        printDebug("perimeterRatio=%f \n", ratio);
    const bool still = std::all_of(directions.begin(), directions.end(), [](int d) { return d == None; });
    if (anyLifted) {
        printDebug("Touch UP \n");
        if (gesture.getTimeOfGesture() <= kTapMs && still)
            info.code = tapCode;
        reset(gesture);
        return info;
    }
    if (m_finish)
        return info;
    if (directions[0] != None &&
        std::all_of(directions.begin(), directions.end(), [&](int d) { return d == directions[0]; })) {
        info.code = swipeCode;
        info.direction = directions[0];
        m_finish = true;
    } else if (still && (ratio > 1.15 || ratio < 0.85)) {
        // Five fingers take the four-finger band too: a resting hand is no pinch.
        info.code = pinchCode;
        info.scale = float(ratio);
        m_finish = true;
    }
    return info;
}

gesture_info CollectionGes::fourGest(GestureGroup& gesture)
{
    assert(gesture.numberOfTouchPoints() == 4 && "gesture.numberOfTouchPoints()==4");
    return manyGest(gesture, 4, gesturecode::FourTap, gesturecode::FourPinch, gesturecode::FourSwipe);
}

gesture_info CollectionGes::fiveGest(GestureGroup& gesture)
{
    assert(gesture.numberOfTouchPoints() == 5 && "gesture.numberOfTouchPoints()==5");
    return manyGest(gesture, 5, gesturecode::FiveTap, gesturecode::FivePinch, gesturecode::FiveSwipe);
}

// Decodes one raw contact without touching the classifier state. The packet must hold at least
// seven bytes; coordinates are low byte first, so 0x34, 0x12 is 0x1234.
gesture_info CollectionGes::OneGest(const unsigned char* usb_pkt)
{
    gesture_info info;
    info.code = gesturecode::OneContact;
    info.contactStatus = usb_pkt[1];
    info.contactId = usb_pkt[2];
    info.x = usb_pkt[3] | usb_pkt[4] << 8;
    info.y = usb_pkt[5] | usb_pkt[6] << 8;
    return info;
}
