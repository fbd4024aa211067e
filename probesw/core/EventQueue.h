#pragma once

#include "probesw/core/Event.h"

#include <cstddef>
#include <deque>
#include <memory>

// Events in the order they were raised. Used on the probe-software thread only.
class EventQueue
{
public:
    void Push(const Event& event) { events_.push_back(event); }
    std::size_t Size() const { return events_.size(); }
    bool Empty() const { return events_.empty(); }
    // Throws std::out_of_range beyond the end.
    const Event& At(std::size_t index) const { return events_.at(index); }
    // Throws std::out_of_range on an empty queue.
    Event PopFront();
    // Appends the other queue's events in order; the other queue is consumed.
    void MoveFrom(std::unique_ptr<EventQueue> other);
    void Clear() { events_.clear(); }

private:
    std::deque<Event> events_;
};
