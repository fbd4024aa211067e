/*
 * Stores signals by id; a pointer from Find dangles once Insert replaces that id.
 */
#include "sdf/format/SampleSignalMap.h"

void SampleSignalMap::Insert(const SampleSignal& signal)
{
    m_signals[signal.getId()] = std::make_unique<SampleSignal>(signal);
}

SampleSignal* SampleSignalMap::Find(uint32_t id) const
{
    auto it = m_signals.find(id);
    return it == m_signals.end() ? nullptr : it->second.get();
}
