// The gesture classifier: which gesture two to five fingers make, from the
// first and the latest sample of each track, with the state that makes one
// physical gesture one code (or a run of scroll and pinch codes).
#pragma once

#include "GestureGroup.h"
#include "gesture_info.h"

class CollectionGes {
public:
    enum Direction { None = 0, Up = 1, Down = 2, Left = 3, Right = 4 };
    static constexpr int kTapMs = 200;

    CollectionGes();

    // False, and nothing changes, for a geometry with a zero (or negative) value.
    bool setBoardParams(int widthMm, int heightMm, int maxX, int maxY);

    gesture_info twoGest(GestureGroup& gesture);
    gesture_info threeGest(GestureGroup& gesture);   // exactly three tracks (asserted)
    gesture_info fourGest(GestureGroup& gesture);
    gesture_info fiveGest(GestureGroup& gesture);
    gesture_info OneGest(const unsigned char* usb_pkt);

    int GestMove(const GestureGroup::Track& track, bool wideDeadZone);
    int PointDis(const GestureGroup::Track& a, const GestureGroup::Track& b);
    bool isGestureValid(int spread, GestureGroup& gesture);
    double GetPerimeter(int n, const TouchPoint* p1, const TouchPoint* p2, const TouchPoint* p3,
                        const TouchPoint* p4 = nullptr, const TouchPoint* p5 = nullptr);
    double GetSpeed(const GestureGroup::Track& track, int ms);
    static float BackAngle(double ax, double ay, double bx, double by);
    static double hypot(double a, double b);
    static int maxDistance(const int* values, int n);
    static bool isWithInDeviation(double a, double b);
    bool isTouchUp(GestureGroup& gesture);
    void init();

    int xPer100mm() const { return m_xPer100mm; }
    int yPer100mm() const { return m_yPer100mm; }
    double distUnit() const { return m_distUnit; }
    bool finished() const { return m_finish; }
    bool scrollMode() const { return m_scrollMode; }

private:
    gesture_info manyGest(GestureGroup& gesture, int count, int tapCode, int pinchCode, int swipeCode);
    void reset(GestureGroup& gesture);

    int m_xPer100mm = 1;
    int m_yPer100mm = 1;
    int m_maxX = 0;
    int m_widthMm = 1, m_heightMm = 1;
    double m_boardDistUnit = 10.0;   // what the geometry gives; restored at every reset
    double m_distUnit = 10.0;
    float m_Scale = 1.0f;
    bool m_finish = false;
    bool m_GetSpeed = false;
    bool m_scrollMode = false;
    int m_lastDirection = 0;
    bool m_printedOnce = false;
};
