#pragma once

#include "sdf/format/SampleSignal.h"

#include <map>
#include <memory>

// The signal table of an encoder, ordered by ascending id; it owns copies of
// the signals inserted into it.
class SampleSignalMap
{
public:
    using Map = std::map<uint32_t, std::unique_ptr<SampleSignal>>;

    SampleSignalMap() = default;
    SampleSignalMap(const SampleSignalMap&) = delete;
    SampleSignalMap& operator=(const SampleSignalMap&) = delete;

    // Stores a copy under the signal's id, replacing one stored before.
    void Insert(const SampleSignal& signal);
    // Callers number their signals 1, 2, 3, ... in insertion order.
    uint32_t NextId() const { return uint32_t(m_signals.size()) + 1; }
    SampleSignal* Find(uint32_t id) const;
    uint32_t Count() const { return uint32_t(m_signals.size()); }

    Map::const_iterator begin() const { return m_signals.begin(); }
    Map::const_iterator end() const { return m_signals.end(); }

private:
    Map m_signals;
};
