#pragma once

#include "sdf/export/ExImData.h"
#include "sdf/export/ExportRecord.h"

#include <cstddef>
#include <cstdint>

// A row given as the current values of the export record's signals. It may
// also name the signals whose changed flag is set, in signal order, so that
// the writer need not look at the others.
class ExImDataSignals : public ExImData
{
public:
    using ExImData::ExImData;
    ExImDataSignals(const ExportRecord* record, const uint32_t* changed, size_t count)
        : ExImData(record), m_changed(changed), m_count(count)
    {
    }
    const std::vector<std::unique_ptr<ExportSignal>>& Signals() const { return m_record->signalList; }
    // Null when the changed signals are not named.
    const uint32_t* Changed() const { return m_changed; }
    size_t ChangedCount() const { return m_count; }

private:
    const uint32_t* m_changed = nullptr;
    size_t m_count = 0;
};
