#pragma once

#include "sdf/export/Export.h"
#include "sdf/export/ExportSampleReader.h"

#include <QList>
#include <QString>
#include <QVector>

#include <atomic>
#include <cstdint>

class ExportSdfProgress;
class SdfIntf;
struct SignalDefinition;

// A range of samples; last -1 stands for the first sample alone.
struct ExportRange
{
    uint64_t first = 0;
    int64_t last = -1;
};

// Exports ranges of a sample-data file to CSV, a CSV of changes or VCD.
// Configure, call Run once, delete. Run starts the export on the global pool
// and processes events on the calling thread until it ends; while it runs, a
// 100 ms timer on the main thread calls UpdateProgress.
//
// Abort ends the range being exported; the export goes on with the next
// range, and the aborted flag that Run returns is that of the last range.
class ExportSdf : public Export
{
    Q_OBJECT

public:
    enum SignalSelection
    {
        AllSignals = 0,
        VisibleSignals = 1,
        SelectedSignals = 2
    };

    explicit ExportSdf(QObject* parent = nullptr);
    ~ExportSdf() override;

    virtual void Reset();

    void SetSdfIntf(SdfIntf* intf) { m_intf = intf; }
    void SetRangeType(int type) { m_rangeType = type; }
    int GetRangeType() const { return m_rangeType; }
    void SetSignalSelection(int mode) { m_selection = mode; }
    // The list that VisibleSignalList and SelectedSignalList return here.
    void SetSignalList(const QVector<const SignalDefinition*>& list) { m_signalList = list; }
    void SetProgressTimer(bool on) { m_progressTimer = on; }

    // 0; -1 when a range starts after the last sample; -2 when one ends
    // after it ("Range Error" box). The ranges are kept either way.
    int SetRanges(const QList<ExportRange>& ranges);
    int Run(bool* aborted);
    // Why Run failed; empty after a success.
    QString ErrorText() const { return m_errorText; }

    virtual void UpdateProgress();
    virtual QVector<const SignalDefinition*> VisibleSignalList() const { return m_signalList; }
    virtual QVector<const SignalDefinition*> SelectedSignalList() const { return m_signalList; }

    double Percent() const;
    uint64_t SamplesToExport() const { return m_samplesToExport; }

signals:
    void Progress(double percent);

public slots:
    void Abort() { m_abort = true; }
    // Ends the export itself: the range being exported and every later one.
    void Stop()
    {
        m_stop = true;
        m_abort = true;
    }

protected:
    // Runs on the global pool; the result of Run.
    virtual int ExportRun() = 0;
    // Hands the current values to the writer as one row.
    virtual void WriteRow();
    // The signals changed since the row before, in order, when the run knows
    // them (for WriteRow, which hands them on); null otherwise.
    const uint32_t* m_changedHint = nullptr;
    size_t m_changedCount = 0;

    SdfIntf* m_intf = nullptr;
    QList<ExportRange> m_ranges;
    int m_rangeType = 0;
    int m_selection = AllSignals;
    bool m_progressTimer = false;
    QVector<const SignalDefinition*> m_signalList;
    ExportSampleReader m_reader;
    QString m_errorText;

    // Written by the export run, read by the progress timer.
    std::atomic<uint64_t> m_rangeFirst{0};
    std::atomic<uint64_t> m_current{0};
    std::atomic<uint64_t> m_finishedSamples{0};
    uint64_t m_samplesToExport = 0;
    std::atomic<bool> m_running{false};
    std::atomic<bool> m_abort{false};
    std::atomic<bool> m_stop{false};
};
