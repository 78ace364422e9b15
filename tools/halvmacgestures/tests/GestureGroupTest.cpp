/*
 * Checks the container that accumulates finger samples into tracks and the queue that carries
 * groups of them to their consumer. A track keeps two samples, the first and the latest, which is
 * enough to tell movement from rest. Samples move from a report's group into the accumulated one,
 * so ownership passes along with them. The queue passes on pointers to groups, and whoever pops
 * one has to delete it.
 */
#include "EventQueue.h"
#include "GestureGroup.h"

#include <gtest/gtest.h>

namespace {

TouchPoint* sample(int id, int x, int y = 0, int status = TouchPoint::Touching)
{
    auto* p = new TouchPoint;
    p->id = id, p->x = x, p->y = y, p->status = status;
    return p;
}

std::vector<int> xs(const GestureGroup::Track& track)
{
    std::vector<int> out;
    for (const TouchPoint* p : track)
        out.push_back(p->x);
    return out;
}

TEST(GestureGroup, ATrackKeepsItsFirstAndItsLatestSample)
{
    GestureGroup g;
    g.addTouchPoint(sample(5, 1));
    EXPECT_FALSE(g.hasEnoughData());   // one track
    g.addTouchPoint(sample(2, 10));
    EXPECT_FALSE(g.hasEnoughData());   // single samples
    g.addTouchPoint(sample(5, 2));
    // The third sample of id 5 replaces the second, so its track ends as 1 and 3.
    g.addTouchPoint(sample(5, 3));
    g.addTouchPoint(sample(2, 11));
    EXPECT_TRUE(g.hasEnoughData());
    EXPECT_EQ(g.numberOfTouchPoints(), 2);
    // getPoint() counts from 1 in the order of the ids, so id 2 comes first although id 5 was
    // added earlier.
    EXPECT_EQ(xs(g.getPoint(1)), (std::vector<int>{10, 11}));   // ascending ids
    EXPECT_EQ(xs(g.getPoint(2)), (std::vector<int>{1, 3}));

    g.clearFront();
    EXPECT_EQ(xs(g.getPoint(1)), (std::vector<int>{11}));
    EXPECT_EQ(xs(g.getPoint(2)), (std::vector<int>{3}));
    // Each track has one sample left; removing it removes the track as well.
    g.clearFront();
    EXPECT_EQ(g.numberOfTouchPoints(), 0);

    g.addTouchPoint(sample(1, 1));
    g.addTouchPoint(sample(4, 4));
    g.setTimeOfGesture(120);
    // The probe lives on the stack and merely names an id; the group must not keep or delete it.
    TouchPoint probe;
    probe.id = 1;
    g.removeTouchPoint(&probe);
    EXPECT_EQ(g.numberOfTouchPoints(), 1);
    probe.id = 9;
    g.removeTouchPoint(&probe);   // no such track
    EXPECT_EQ(g.numberOfTouchPoints(), 1);
    g.clear();
    EXPECT_EQ(g.numberOfTouchPoints(), 0);
    EXPECT_EQ(g.getTimeOfGesture(), 0);
}

TEST(GestureGroup, AReportGroupsSamplesMoveIntoTheAccumulatedOne)
{
    GestureGroup accumulated;
    for (int report = 0; report < 3; ++report) {
        auto* group = new GestureGroup;
        group->addTouchPoint(sample(1, 100 + report));
        group->addTouchPoint(sample(2, 200 + report));
        // Moves the pointers and leaves the source empty. If the source still held them, deleting
        // it would destroy samples that the accumulated group uses.
        accumulated.copyTouchPoints(*group);
        EXPECT_EQ(group->numberOfTouchPoints(), 0);
        delete group;   // releases nothing of ours
    }
    EXPECT_EQ(xs(accumulated.getPoint(1)), (std::vector<int>{100, 102}));
    EXPECT_EQ(xs(accumulated.getPoint(2)), (std::vector<int>{200, 202}));
}

struct Counter : EventQueueObserver {
    int calls = 0, sizeSeen = 0;
    void notify(EventQueue& q) override
    {
        ++calls;
        // The size already includes the new group, because the observer is told after the append.
        sizeSeen = q.getSize();
    }
};

TEST(EventQueue, FirstInFirstOutAndTheObserverIsToldAfterEachAppend)
{
    Counter counter;
    EventQueue queue;
    queue.attach(counter);
    auto* a = new GestureGroup;
    auto* b = new GestureGroup;
    queue.pushBack(a);
    queue.pushBack(b);
    EXPECT_EQ(counter.calls, 2);
    EXPECT_EQ(counter.sizeSeen, 2);
    EXPECT_EQ(queue.popFront(), a);
    EXPECT_EQ(queue.popFront(), b);
    EXPECT_EQ(queue.popFront(), nullptr);
    queue.detach();
    queue.pushBack(a);
    EXPECT_EQ(counter.calls, 2);
    // a was queued a second time after detach() and is popped here; b has been out of the queue
    // since its pop above.
    delete queue.popFront();
    delete b;
}

} // namespace
