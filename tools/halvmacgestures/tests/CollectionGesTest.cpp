// The classifier on QBT-default and Corvel geometries, finger paths as tables.
#include "CollectionGes.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// One finger's path in board counts, from (x0, y0) to (x1, y1). The lifted flag applies to the end
// sample alone; the start always touches.
struct Finger {
    int id;
    double x0, y0, x1, y1;
    bool lifted = false;
};

// A group as the controller accumulates it: each track's first and latest sample.
void fill(GestureGroup& g, const std::vector<Finger>& fingers, int ms)
{
    // The group is reused between calls, so old tracks must go first. Clearing also resets the
    // time to 0, which is why the time is set last.
    g.clear();
    for (const Finger& f : fingers) {
        g.addTouchPoint(new TouchPoint{f.id, TouchPoint::Touching, int(std::lround(f.x0)), int(std::lround(f.y0))});
        g.addTouchPoint(new TouchPoint{f.id, f.lifted ? TouchPoint::Lifted : TouchPoint::Touching,
                                       int(std::lround(f.x1)), int(std::lround(f.y1))});
    }
    g.setTimeOfGesture(ms);
}

// The classifier and the group live as long as one test, so successive run() calls act like
// successive reports of one gesture: scroll mode and the finished state carry over. GoogleTest
// builds a new fixture for the next test.
class Classifier : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(c.setBoardParams(1200, 600, 4095, 4095)); }   // the QBT defaults
    gesture_info run(const std::vector<Finger>& fingers, int ms = 100)
    {
        // Refills the group completely, so a later report must repeat the finger's starting point
        // and give its new end.
        fill(g, fingers, ms);
        switch (fingers.size()) {
        case 2: return c.twoGest(g);
        case 3: return c.threeGest(g);
        case 4: return c.fourGest(g);
        default: return c.fiveGest(g);
        }
    }
    CollectionGes c;
    GestureGroup g;
};

TEST_F(Classifier, QbtDefaultGeometry)
{
    // 4095 counts over 1200 mm are 341.25 per 100 mm, cut to 341; over 600 mm they are 682.5, cut
    // to 682. A count is thus twice as long horizontally as vertically, so equal counts on the two
    // axes are not equal distances.
    EXPECT_EQ(c.xPer100mm(), 341);
    EXPECT_EQ(c.yPer100mm(), 682);
    EXPECT_NEAR(c.distUnit(), 114.4, 0.1);
}

TEST_F(Classifier, TwoFingerTapsWithinAndPast200ms)
{
    // The limit of 200 ms is inclusive: 200 still taps, 250 gives no code.
    struct Case {
        int ms;
        int code;
    } cases[] = {{150, 0x21}, {200, 0x21}, {250, 0}};
    for (const Case& k : cases) {
        // The reported place is the latest sample of the finger with the lowest id, here (1002,
        // 1001), neither its start nor the middle between the fingers.
        gesture_info r = run({{1, 1000, 1000, 1002, 1001, true}, {2, 1500, 1000, 1500, 1000, true}}, k.ms);
        EXPECT_EQ(r.code, k.code) << k.ms;
        if (k.code) {
            EXPECT_EQ(r.x, 1002);
            EXPECT_EQ(r.y, 1001);
        }
        EXPECT_EQ(g.numberOfTouchPoints(), 0);   // lifting clears the gesture
    }
}

TEST_F(Classifier, AVerticalMoveScrollsFromItsSecondReportAndAFlickEndsIt)
{
    // The first report gives no code although both fingers have moved 120 counts. The classifier
    // remembers it, and the next report, at 240 counts, turns scroll mode on.
    gesture_info r = run({{1, 1000, 1000, 1000, 1120}, {2, 1600, 1000, 1600, 1120}});
    EXPECT_EQ(r.code, 0);
    r = run({{1, 1000, 1000, 1000, 1240}, {2, 1600, 1000, 1600, 1240}});
    EXPECT_EQ(r.code, 0x22);
    EXPECT_EQ(r.direction, CollectionGes::Down);
    EXPECT_TRUE(c.scrollMode());
    // Lifted after 100 ms: 240 counts are 35 mm, 0.35 mm/ms.
    r = run({{1, 1000, 1000, 1000, 1240, true}, {2, 1600, 1000, 1600, 1240, true}}, 100);
    EXPECT_EQ(r.code, 0x23);
    EXPECT_EQ(r.direction, CollectionGes::Down);
    // 240 * 100 / 682 is 35.19, and the expected speed uses whole millimetres: 35 mm in 100 ms.
    // The tolerance of 1e-6 would refuse 0.3519.
    EXPECT_NEAR(r.speed, 0.35, 1e-6);
    EXPECT_FALSE(c.scrollMode());
    // Slow: no flick.
    run({{1, 1000, 1000, 1000, 1120}, {2, 1600, 1000, 1600, 1120}});
    // The flick above ended scroll mode, so it takes two reports again to enter it before the slow
    // lift can be tried.
    run({{1, 1000, 1000, 1000, 1240}, {2, 1600, 1000, 1600, 1240}});
    // The same 35 mm in 1000 ms are 0.035 mm/ms, too slow for a flick.
    EXPECT_EQ(run({{1, 1000, 1000, 1000, 1240, true}, {2, 1600, 1000, 1600, 1240, true}}, 1000).code, 0);
}

TEST_F(Classifier, TwoFingerCodes)
{
    // r is half the 600 counts between the fingers, so both turn about (1300, 1000). For the
    // clockwise row finger 1 ends near (1150, 740) and finger 2 near (1450, 1260). As y grows
    // downwards, this is clockwise to the eye, and the expected angle is -60.
    const double r = 300, a = 60 * M_PI / 180;
    // Fields that do not belong to a code stay 0, for example the scale of a move. In the spread
    // row the gap grows from 600 to 900 counts, hence 1.5.
    struct Case {
        const char* name;
        std::vector<Finger> fingers;
        int code, direction;
        double angle, scale;
    } cases[] = {
        {"horizontal move", {{1, 1000, 1000, 1300, 1000}, {2, 1600, 1000, 1900, 1000}}, 0x22, 4, 0, 0},
        {"left move", {{1, 1000, 1000, 700, 1010}, {2, 1600, 1000, 1300, 1010}}, 0x22, 3, 0, 0},
        {"spread", {{1, 1000, 1000, 850, 1000}, {2, 1600, 1000, 1750, 1000}}, 0x25, 0, 0, 1.5},
        {"turn clockwise on the screen",
         {{1, 1000, 1000, 1300 - r * std::cos(a), 1000 - r * std::sin(a)},
          {2, 1600, 1000, 1300 + r * std::cos(a), 1000 + r * std::sin(a)}},
         0x24, 0, -60, 0},
        {"turn anticlockwise",
         {{1, 1000, 1000, 1300 - r * std::cos(a), 1000 + r * std::sin(a)},
          {2, 1600, 1000, 1300 + r * std::cos(a), 1000 - r * std::sin(a)}},
         0x24, 0, 60, 0},
        {"resting", {{1, 1000, 1000, 1000, 1000}, {2, 1600, 1000, 1600, 1000}}, 0, 0, 0, 0},
        {"parallel fingers moving", {{1, 1000, 1000, 1400, 1000}, {2, 1000, 1300, 1400, 1300}}, 0x22, 4, 0, 0},
    };
    for (const Case& k : cases) {
        // A new classifier for each row keeps scroll mode or a finished gesture from changing the
        // next result.
        CollectionGes fresh;
        ASSERT_TRUE(fresh.setBoardParams(1200, 600, 4095, 4095));
        fill(g, k.fingers, 100);
        gesture_info info = fresh.twoGest(g);
        EXPECT_EQ(info.code, k.code) << k.name;
        EXPECT_EQ(info.direction, k.direction) << k.name;
        EXPECT_NEAR(info.angle, k.angle, 0.5) << k.name;
        EXPECT_NEAR(info.scale, k.scale, 1e-3) << k.name;
        EXPECT_FALSE(std::isnan(info.angle)) << k.name;
    }
}

TEST_F(Classifier, FingersTooFarApartFinishTheGesture)
{
    // The fingers are 1500 counts apart, about 440 mm at 341 counts per 100 mm. The gesture is
    // marked finished, but its two tracks stay until a finger lifts.
    EXPECT_EQ(run({{1, 1000, 1000, 1000, 1000}, {2, 2500, 1000, 2500, 1000}}).code, 0);
    EXPECT_TRUE(c.finished());
    EXPECT_EQ(g.numberOfTouchPoints(), 2);
    // One lifted finger is enough to clear the group and make the classifier ready for the next
    // gesture, even while the other still touches.
    EXPECT_EQ(run({{1, 1000, 1000, 1000, 1000, true}, {2, 2500, 1000, 2500, 1000}}, 50).code, 0);
    EXPECT_EQ(g.numberOfTouchPoints(), 0);
    EXPECT_FALSE(c.finished());
}

TEST_F(Classifier, AResetRestoresTheBoardsPinchUnit)
{
    // Both fingers lift, which resets the classifier. The unit must survive that: in the next
    // report the gap grows from 100 to 120 counts, a ratio of 1.2, and it is no pinch because 20
    // counts are far below 114.4.
    run({{1, 1000, 1000, 1000, 1000, true}, {2, 1600, 1000, 1600, 1000, true}});
    EXPECT_NEAR(c.distUnit(), 114.4, 0.1);
    // A 20-count jitter is no pinch.
    EXPECT_EQ(run({{1, 1000, 1000, 990, 1000}, {2, 1100, 1000, 1110, 1000}}).code, 0);
}

TEST_F(Classifier, ThreeToFiveFingers)
{
    auto hand = [](int n, double dx, double dy, double scale, bool lifted = false) {
        // Fingers on a circle of 200 counts about (1500, 1500).
        std::vector<Finger> out;
        for (int i = 0; i < n; ++i) {
            const double a = 2 * M_PI * i / n;
            const double x = 1500 + 200 * std::cos(a), y = 1500 + 200 * std::sin(a);
            // Scales about the centre first and shifts afterwards, so a swipe keeps the hand's
            // shape and a spread keeps its centre. With a scale of 1.2 the radius goes from 200 to
            // 240 counts.
            out.push_back({i + 1, x, y, 1500 + (x - 1500) * scale + dx, 1500 + (y - 1500) * scale + dy, lifted});
        }
        return out;
    };
    // The rows lie on both sides of the limits: scales of 1.2 and 0.8 count, 1.1 and 0.88 do not;
    // taps at 100 and 150 ms count, a lift at 300 ms does not. The left swipe also drifts 100
    // counts down, and the larger movement decides.
    struct Case {
        const char* name;
        std::vector<Finger> fingers;
        int ms, code, direction;
        double scale;
    } cases[] = {
        {"three swipe left", hand(3, -250, 100, 1.0), 100, 0x33, 3, 0},
        {"three tap", hand(3, 0, 0, 1.0, true), 150, 0x31, 0, 0},
        {"three lifted late", hand(3, 0, 0, 1.0, true), 300, 0, 0, 0},
        {"four spread 20 %", hand(4, 0, 0, 1.2), 100, 0x42, 0, 1.2},
        {"four spread 10 %", hand(4, 0, 0, 1.1), 100, 0, 0, 0},
        {"four pinch", hand(4, 0, 0, 0.8), 100, 0x42, 0, 0.8},
        {"four swipe up", hand(4, 0, -150, 1.0), 100, 0x43, 1, 0},
        {"four tap", hand(4, 0, 0, 1.0, true), 100, 0x41, 0, 0},
        {"five resting", hand(5, 0, 0, 1.0), 100, 0, 0, 0},
        {"five at 0.88", hand(5, 0, 0, 0.88), 100, 0, 0, 0},
        {"five spread", hand(5, 0, 0, 1.2), 100, 0x52, 0, 1.2},
        {"five swipe right", hand(5, 300, 0, 1.0), 100, 0x53, 4, 0},
        {"five tap", hand(5, 0, 0, 1.0, true), 100, 0x51, 0, 0},
    };
    for (const Case& k : cases) {
        CollectionGes fresh;
        ASSERT_TRUE(fresh.setBoardParams(1200, 600, 4095, 4095));
        fill(g, k.fingers, k.ms);
        gesture_info info = k.fingers.size() == 3 ? fresh.threeGest(g)
                            : k.fingers.size() == 4 ? fresh.fourGest(g)
                                                    : fresh.fiveGest(g);
        EXPECT_EQ(info.code, k.code) << k.name;
        EXPECT_EQ(info.direction, k.direction) << k.name;
        EXPECT_NEAR(info.scale, k.scale, 5e-3) << k.name;   // corners rounded to counts
        // Swipes and pinches are reported once while the fingers stay down, so the same classifier
        // must return 0 for the same hand. Taps are left out because lifting ends their gesture.
        if (k.code == 0x33 || k.code == 0x43 || k.code == 0x53 || k.code == 0x42 || k.code == 0x52) {
            fill(g, k.fingers, k.ms);
            gesture_info again = k.fingers.size() == 3 ? fresh.threeGest(g)
                                 : k.fingers.size() == 4 ? fresh.fourGest(g)
                                                         : fresh.fiveGest(g);
            EXPECT_EQ(again.code, 0) << k.name << ": once per gesture";
        }
    }
}

TEST(ClassifierGeometry, NothingDividesByZero)
{
    CollectionGes c;
    // A zero or negative size or a zero range is refused, since these values end up as divisors.
    struct Case {
        int w, h, maxX, maxY;
        bool taken;
    } cases[] = {{0, 600, 4095, 4095, false}, {1200, 0, 4095, 4095, false}, {1200, 600, 0, 4095, false},
                 {1200, 600, 4095, 0, false}, {-5, 600, 4095, 4095, false}, {1600, 900, 32767, 32767, true}};
    for (const Case& k : cases)
        EXPECT_EQ(c.setBoardParams(k.w, k.h, k.maxX, k.maxY), k.taken) << k.w << " " << k.maxX;
    // 32767 * 100 / 1600 is 2047.9, cut to 2047; this shows that the last row was taken over.
    EXPECT_EQ(c.xPer100mm(), 2047);
    // A tiny range on a wide board still counts at least one per 100 mm.
    ASSERT_TRUE(c.setBoardParams(100000, 100000, 10, 10));
    // 10 counts over 100 m give 0.01 per 100 mm, which would be cut to 0 and later divided by.
    EXPECT_EQ(c.xPer100mm(), 1);
    EXPECT_EQ(c.yPer100mm(), 1);
    GestureGroup g;
    g.addTouchPoint(new TouchPoint{1, 1, 0, 0});
    g.addTouchPoint(new TouchPoint{1, 1, 5, 5});
    // A time of 0 ms gives speed 0 instead of an infinite one.
    EXPECT_EQ(c.GetSpeed(g.getPoint(1), 0), 0.0);
    EXPECT_GT(c.GetSpeed(g.getPoint(1), 10), 0.0);
}

TEST(ClassifierGeometry, ParallelVectorsMeetAtZeroDegrees)
{
    // Rounding can lift the cosine of parallel vectors just above 1, where acos returns NaN. The
    // pairs mix lengths and fractions without an exact binary form to provoke this.
    const double pairs[][4] = {{3, 4, 6, 8}, {0.1, 0.7, 0.2, 1.4}, {1e-3, 3e-3, 1e3, 3e3}, {600, 0, 601, 0},
                               {-7, 13, -14, 26}};
    for (const auto& p : pairs) {
        float angle = CollectionGes::BackAngle(p[0], p[1], p[2], p[3]);
        EXPECT_FALSE(std::isnan(angle));
        EXPECT_NEAR(angle, 0.0f, 0.01f);
    }
    EXPECT_NEAR(CollectionGes::BackAngle(1, 0, -1, 0), 180.0f, 0.01f);
    // A vector of length zero has no direction; the answer is defined as 0 degrees.
    EXPECT_EQ(CollectionGes::BackAngle(0, 0, 1, 1), 0.0f);
}

TEST(ClassifierGeometry, OneContactPacket)
{
    // Status and id follow the first byte, then x and y with the low byte first: 0x34, 0x12 is
    // 0x1234.
    const unsigned char packet[7] = {0xA3, 7, 4, 0x34, 0x12, 0x78, 0x56};
    gesture_info info = CollectionGes().OneGest(packet);
    EXPECT_EQ(info.code, 0x10);
    EXPECT_EQ(info.contactStatus, 7);
    EXPECT_EQ(info.contactId, 4);
    EXPECT_EQ(info.x, 0x1234);
    EXPECT_EQ(info.y, 0x5678);
}

} // namespace
