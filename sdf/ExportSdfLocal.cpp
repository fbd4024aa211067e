/*
 * Exports sample ranges of an open sample-data file through a CSV or VCD writer. For each range,
 * ExportRun has Prepare rebuild the signal list and the reader's cursors, then runs a row loop:
 * plain CSV gets a row per sample, the other formats get a row at the range start and wherever a
 * cursor has a record. Cursors and writer both work through raw pointers into m_record, so its
 * signals must stay alive while either is in use. One writer serves the whole run and is closed
 * after the last range.
 */
#include "sdf/ExportSdfLocal.h"

#include "sdf/ExImDataSignals.h"
#include "sdf/ExImFileIntfCsv.h"
#include "sdf/ExImFileIntfVcd.h"
#include "sdf/SdfIntf.h"
#include "sdf/SignalDefinition.h"

#include <QSet>

#include <algorithm>

ExportSdfLocal::ExportSdfLocal(QObject* parent) : ExportSdf(parent)
{
    m_progressTimer = true;
}

int ExportSdfLocal::ExportRun()
{
    m_errorText.clear();
    if (!m_intf || !m_intf->IsOpen()) {
        m_errorText = QStringLiteral("No sample-data file is open for the export.");
        return -1;
    }
    // Past this point there is no early return, so a failed range still reaches the Close, Clear
    // and Unlock below.
    m_intf->Lock(false);
    m_reader.SetSdfIntf(m_intf);
    m_finishedSamples = 0;
    int result = 0;
    bool firstRange = true;
    for (const ExportRange& range : m_ranges) {
        const uint64_t first = range.first;
        // A last of -1 marks a range of one sample: first 5 with last -1 exports sample 5 alone
        // and adds 1 to m_finishedSamples.
        const uint64_t last = range.last == -1 ? first : uint64_t(range.last);
        m_rangeFirst = first;
        m_current = first;
        result = Prepare(first, last, firstRange);
        if (result != 0)
            break;
        firstRange = false;
        // VCD row numbers run on across ranges, while CSV numbers restart at 0: after a first
        // range of 10 samples, the second VCD range starts at row 10.
        m_writer->SetRowNumber(m_format == Vcd ? m_finishedSamples.load() : 0);
        m_running = true;
        m_abort = false;
        if (m_format == Csv)
            ExportEverySample(first, last);
        else
            ExportChanges(first, last, m_format == Vcd ? m_finishedSamples.load() : 0);
        m_running = false;
        m_finishedSamples += last - first + 1;
        m_current = first;
    }
    if (m_writer) {
        // The VCD's last time mark: the time of the last exported sample.
        const uint64_t lastIndex = m_samplesToExport ? m_samplesToExport - 1 : 0;
        // A close error is reported only when no earlier error is held, so the first cause of a
        // failure is kept.
        if (m_writer->Close(lastIndex) != 0 && result == 0) {
            result = ExImFileIntf::ErrorWrite;
            m_errorText = QStringLiteral("The export file %1 could not be written completely.")
                              .arg(m_writer->FileName());
        }
    }
    m_reader.Clear();
    m_intf->Unlock();
    return result;
}

int ExportSdfLocal::Prepare(uint64_t first, uint64_t last, bool firstRange)
{
    // The cursors were given raw pointers to the signals, so they are dropped before the list that
    // owns those signals is cleared.
    m_reader.Clear();
    m_record.signalList.clear();
    m_record.kind = 1;
    m_record.format = m_format;
    m_record.outputFolder = m_outputFolder;
    m_record.outputName = m_outputName;

    QVector<const SignalDefinition*> candidates;
    if (m_selection == VisibleSignals)
        candidates = VisibleSignalList();
    else if (m_selection == SelectedSignals)
        candidates = SelectedSignalList();
    else
        candidates = m_intf->AllSignals();
    QSet<uint32_t> taken;
    for (const SignalDefinition* definition : candidates) {
        // A signal that is listed twice is exported once, at its first place in the list.
        if (!definition || taken.contains(definition->id))
            continue;
        taken.insert(definition->id);
        auto signal = std::make_unique<ExportSignal>();
        signal->name = definition->name;
        signal->width = definition->width;
        signal->widthInBytes = (definition->width + 7) / 8;
        signal->radix = m_radix;
        signal->value.assign(signal->widthInBytes, 0);
        m_reader.AddCursor(definition->id, signal.get(), signal->widthInBytes);
        m_record.signalList.push_back(std::move(signal));
    }
    m_reader.Start(first, last);

    // The writer is created once and keeps the address of m_record, so a later range refills that
    // same record instead of replacing it.
    if (!m_writer) {
        if (m_format == Csv || m_format == CsvOfChanges) {
            m_writer = std::make_unique<ExImFileIntfCsv>();
        } else if (m_format == Vcd) {
            m_writer = std::make_unique<ExImFileIntfVcd>();
        } else {
            m_errorText = QStringLiteral("Export format %1 has no writer.").arg(m_format);
            return -1;
        }
        m_writer->SetExportRecord(&m_record);
        m_writer->SetTimeSuffix(m_timeSuffix);
    }
    // Later ranges go on in the file that the first one opened.
    if (firstRange) {
        if (!m_writer->CanCreateFile()) {
            m_errorText = QStringLiteral("The export file %1 cannot be created.").arg(m_writer->FileName());
            return -1;
        }
        const int opened = m_writer->Open(true);
        if (opened != 0) {
            m_errorText = QStringLiteral("The export file %1 cannot be opened.").arg(m_writer->FileName());
            return opened;
        }
    }
    return 0;
}

// Writes a row at first, then jumps from one pending sample to the next. With first 100, rowBase
// 10 and a record at 130, the rows are numbered 10 and 40.
void ExportSdfLocal::ExportChanges(uint64_t first, uint64_t last, uint64_t rowBase)
{
    const auto& cursors = m_reader.Cursors();
    uint64_t current = first;
    auto applyAndWrite = [&] {
        for (const auto& cursor : cursors) {
            if (cursor->HasCurrent() && cursor->CurrentSample() <= current)
                cursor->Apply();
        }
        m_writer->SetRowNumber(rowBase + (current - first));
        WriteRow();
        // The cursors move on only after the row is written, so the search below looks at records
        // that have not been applied yet.
        for (const auto& cursor : cursors) {
            if (cursor->HasCurrent() && cursor->CurrentSample() <= current)
                m_reader.Advance(*cursor);
        }
    };
    applyAndWrite();
    ++current;
    while (!m_abort && current <= last) {
        bool any = false;
        uint64_t next = 0;
        for (const auto& cursor : cursors) {
            if (cursor->HasCurrent() && (!any || cursor->CurrentSample() < next)) {
                next = cursor->CurrentSample();
                any = true;
            }
        }
        if (!any || next > last)
            break;
        current = next;
        m_current = current;
        applyAndWrite();
    }
}

// Visits the cursors only at samples where one of them moves on. With first 5 and next records at
// 7 and 12, they are visited at 5, 7 and 12, and row 6 repeats row 5.
void ExportSdfLocal::ExportEverySample(uint64_t first, uint64_t last)
{
    const auto& cursors = m_reader.Cursors();
    // The first sample at which some cursor moves on; rows before it repeat
    // the values of the row before.
    uint64_t nextEvent = first;
    for (uint64_t current = first; !m_abort && current <= last; ++current) {
        m_current = current;
        if (current >= nextEvent) {
            // If no cursor has a next record, this value stays and the remaining rows repeat the
            // last values.
            nextEvent = UINT64_MAX;
            for (const auto& cursor : cursors) {
                // Several records may be passed here; just the one the cursor ends on is applied.
                while (cursor->HasNext() && cursor->NextSample() <= current)
                    m_reader.Advance(*cursor);
                if (cursor->HasCurrent() && cursor->AppliedSample() != cursor->CurrentSample())
                    cursor->Apply();
                if (cursor->HasNext())
                    nextEvent = std::min(nextEvent, cursor->NextSample());
            }
        }
        WriteRow();
    }
}
