// Per-finger tracks: for each contact id (ascending) the first sample and the
// latest one. A group owns the samples it holds.
#pragma once

#include "TouchPoint.h"

#include <list>
#include <map>

class GestureGroup {
public:
    using Track = std::list<TouchPoint*>;

    GestureGroup() = default;
    ~GestureGroup();
    GestureGroup(const GestureGroup&) = delete;
    GestureGroup& operator=(const GestureGroup&) = delete;

    // Takes the sample; a track of two samples has its latest one replaced.
    void addTouchPoint(TouchPoint* point);
    void removeTouchPoint(TouchPoint* point);   // the whole track of the sample's id
    void clear();
    void clearFront();   // drops the oldest sample of every track
    int numberOfTouchPoints() const { return int(m_touchPoints.size()); }
    bool hasEnoughData() const;
    void setTimeOfGesture(int ms) { m_timeOfGesture = ms; }
    int getTimeOfGesture() const { return m_timeOfGesture; }
    // The track of the n-th contact id, counted from 1 (asserted).
    Track getPoint(int pointNumber) const;
    void copyTouchPoints(GestureGroup& other);   // moves the other group's samples in
    void copyTouchPoints(const Track& points);   // takes the samples
    void checkDataIntegrity() const;

private:
    std::map<int, Track> m_touchPoints;
    int m_timeOfGesture = 0;
};
