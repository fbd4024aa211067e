#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <utility>
#include <vector>

// A model's log of what reached it, keeping the newest entries only. The probe software's main
// loop polls for as long as the probe is in use, so a model behind a server that runs for days
// would otherwise grow without end. An entry beyond the capacity pushes the oldest one out; the
// entries pushed out are counted. Not thread-safe: it lives under its owner's lock.
template <typename T> class SimLog
{
public:
    explicit SimLog(std::size_t capacity) : capacity_(capacity) {}

    void push_back(T entry)
    {
        entries_.push_back(std::move(entry));
        Trim();
    }
    // Empties the log and restarts the count of dropped entries.
    void clear()
    {
        entries_.clear();
        dropped_ = 0;
    }

    // A smaller capacity drops the oldest entries at once; 0 keeps nothing.
    void SetCapacity(std::size_t capacity)
    {
        capacity_ = capacity;
        Trim();
    }
    std::size_t Capacity() const { return capacity_; }
    // Entries pushed out since construction or the last clear.
    uint64_t Dropped() const { return dropped_; }

    std::size_t size() const { return entries_.size(); }
    typename std::deque<T>::const_iterator begin() const { return entries_.begin(); }
    typename std::deque<T>::const_iterator end() const { return entries_.end(); }
    // The entries kept, oldest first.
    std::vector<T> ToVector() const { return std::vector<T>(entries_.begin(), entries_.end()); }

private:
    void Trim()
    {
        while (entries_.size() > capacity_) {
            entries_.pop_front();
            ++dropped_;
        }
    }

    std::deque<T> entries_;
    std::size_t capacity_;
    uint64_t dropped_ = 0;
};
