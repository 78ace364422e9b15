// The reader's report groups, oldest first, with one optional observer. The
// queue does not own its entries: whoever pops one deletes it.
#pragma once

#include "EventQueueObserver.h"

#include <deque>

class GestureGroup;

class EventQueue {
public:
    EventQueue() = default;
    ~EventQueue();
    EventQueue(const EventQueue&) = delete;
    EventQueue& operator=(const EventQueue&) = delete;

    void pushBack(GestureGroup* entry);   // then notifies the observer
    GestureGroup* popFront();             // null when empty
    int getSize() const { return int(m_entries.size()); }
    void attach(EventQueueObserver& observer) { m_observer = &observer; }
    void detach() { m_observer = nullptr; }

private:
    std::deque<GestureGroup*> m_entries;
    EventQueueObserver* m_observer = nullptr;
};
