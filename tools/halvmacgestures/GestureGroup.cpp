/*
 * Stores heap samples by contact id and deletes them when they are replaced or cleared. Copying
 * between groups moves the pointers, and getPoint() returns a list of the same pointers, valid
 * only until the group changes.
 */
#include "GestureGroup.h"

#include "printDebug.h"

#include <cassert>
#include <iterator>

GestureGroup::~GestureGroup()
{
    clear();
}

// After samples A, B and C the track holds A and C: the start of the gesture is kept and B is
// deleted.
void GestureGroup::addTouchPoint(TouchPoint* point)
{
    Track& track = m_touchPoints[point->id];
    if (track.size() >= 2) {
        delete track.back();
        track.back() = point;
    } else {
        track.push_back(point);
    }
}

void GestureGroup::removeTouchPoint(TouchPoint* point)
{
    auto it = m_touchPoints.find(point->id);
    // For an unknown id nothing is deleted, and the sample stays with the caller.
    if (it == m_touchPoints.end())
        return;
    Track samples = std::move(it->second);
    m_touchPoints.erase(it);
    for (TouchPoint* p : samples)
        delete p;   // may be point itself
}

void GestureGroup::clear()
{
    for (auto& entry : m_touchPoints)
        for (TouchPoint* p : entry.second)
            delete p;
    m_touchPoints.clear();
    m_timeOfGesture = 0;
}

void GestureGroup::clearFront()
{
    for (auto it = m_touchPoints.begin(); it != m_touchPoints.end();) {
        if (!it->second.empty()) {
            delete it->second.front();
            it->second.pop_front();
        }
        // erase() returns the next entry, which keeps the loop valid while tracks disappear.
        it = it->second.empty() ? m_touchPoints.erase(it) : std::next(it);
    }
}

// One finger with a single sample holds back the whole group.
bool GestureGroup::hasEnoughData() const
{
    if (m_touchPoints.size() <= 1)
        return false;
    for (const auto& entry : m_touchPoints)
        if (entry.second.size() != 2)
            return false;
    return true;
}

GestureGroup::Track GestureGroup::getPoint(int pointNumber) const
{
    assert(pointNumber >= 1 && pointNumber <= numberOfTouchPoints());
    return std::next(m_touchPoints.begin(), pointNumber - 1)->second;
}

void GestureGroup::copyTouchPoints(GestureGroup& other)
{
    for (auto& entry : other.m_touchPoints)
        for (TouchPoint* p : entry.second)
            addTouchPoint(p);
    // Without this both groups would delete the same samples.
    other.m_touchPoints.clear();   // the samples are ours now
}

void GestureGroup::copyTouchPoints(const Track& points)
{
    for (TouchPoint* p : points)
        addTouchPoint(p);
}

void GestureGroup::checkDataIntegrity() const
{
    for (const auto& entry : m_touchPoints)
        for (const TouchPoint* p : entry.second)
            printDebug("id=%d; status=%d; xpos=%02x; ypos=%02x \n,", p->id, p->status, p->x, p->y);
}
