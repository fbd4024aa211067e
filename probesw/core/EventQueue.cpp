/*
 * Takes events out one at a time and appends whole queues; passing a null queue to MoveFrom leaves
 * the contents unchanged.
 */
#include "probesw/core/EventQueue.h"

#include <stdexcept>

Event EventQueue::PopFront()
{
    if (events_.empty())
        throw std::out_of_range("EventQueue::PopFront on an empty queue");
    const Event front = events_.front();
    events_.pop_front();
    return front;
}

void EventQueue::MoveFrom(std::unique_ptr<EventQueue> other)
{
    if (!other)
        return;
    for (const Event& e : other->events_)
        events_.push_back(e);
}
