/*
 * Passes report groups on as bare pointers; an entry is stored before the observer is told, so it
 * is already counted.
 */
#include "EventQueue.h"

EventQueue::~EventQueue()
{
    detach();
}

void EventQueue::pushBack(GestureGroup* entry)
{
    m_entries.push_back(entry);
    if (m_observer)
        m_observer->notify(*this);
}

GestureGroup* EventQueue::popFront()
{
    if (m_entries.empty())
        return nullptr;
    GestureGroup* entry = m_entries.front();
    m_entries.pop_front();
    return entry;
}
