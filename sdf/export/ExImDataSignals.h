#pragma once

#include "sdf/export/ExImData.h"
#include "sdf/export/ExportRecord.h"

// A row given as the current values of the export record's signals.
class ExImDataSignals : public ExImData
{
public:
    using ExImData::ExImData;
    const std::vector<std::unique_ptr<ExportSignal>>& Signals() const { return m_record->signalList; }
};
