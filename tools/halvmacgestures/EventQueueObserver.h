#pragma once

class EventQueue;

// Told after every report group appended to the queue.
class EventQueueObserver {
public:
    virtual ~EventQueueObserver() = default;
    virtual void notify(EventQueue& queue) = 0;
};
