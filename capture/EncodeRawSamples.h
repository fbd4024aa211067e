#pragma once

#include "base/VelRes.h"
#include "capture/CaptureConfigKarvo.h"

#include <QFile>
#include <QFuture>
#include <QMutex>
#include <QObject>
#include <QWaitCondition>

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

class KsCmd;
class SampleSignalMap;
class SignalDataBaseEncoderForSamples;
class TimestampRecordReader;
struct SdfInfoRecord;

// Encodes a capture's raw files (".rawd" rows, ".rawt" timing records) into its samples file
// through the multi-thread encoder, under the samples file's name followed by ".tmp"; the file
// takes its final name only when the capture is deleted with updateSdf.
//
// One run at a time: Start puts Run on the global thread pool. The queue worker that started
// it may read Progress, call Abort and wait for the run. Progress and the abort flag are
// atomic; the run state is guarded by runMutex. Whatever the outcome, the end of a run hands a
// finished CcCmdEncodingStartStop to the finished sink (dropped when none is set).
//
// A run that fails (a raw file that cannot be read, an encoder that cannot open or write its
// file) or is aborted removes the temporary file, so a failed encoding can never be promoted.
class EncodeRawSamples : public QObject
{
    Q_OBJECT
public:
    static constexpr int kReadBufferSize = 65536;

    EncodeRawSamples();
    // Aborts a run in progress and waits for it: the run must not outlive the object.
    ~EncodeRawSamples() override;

    // Whether a finished download goes on to encoding: neither disableWaveEncoding in the
    // configuration nor BypassEncoding (value "true" in any case) in the debug settings.
    static bool EncodingDue(const CaptureConfigKarvo& config);
    // The samples file name followed by ".tmp".
    static QString TempName(const QString& samplesFile);

    // The whole encoding on the calling thread. skipTriggerProbes: the extended-width IP,
    // whose rows hold no trigger probes.
    VelRes Run(quint32 captureUuid, const CaptureConfigKarvo& config, bool skipTriggerProbes);
    // Run as a task on the global thread pool, with a copy of the configuration. With a run
    // in progress nothing starts and the future holds the refusal.
    QFuture<VelRes> Start(quint32 captureUuid, const CaptureConfigKarvo& config, bool skipTriggerProbes);

    bool IsRunning() const;
    // Sets the abort flag and waits until the run has ended (it tests the flag before every
    // chunk of rows, then flushes and closes the encoder). Nothing without a run.
    void Abort();
    // Waits at most timeoutMs for the run to end; true when none is in progress.
    bool WaitForEnd(unsigned long timeoutMs) const;
    // 0..100: the part of the ".rawd" file read so far; 0 without a run.
    int Progress() const;
    // The result of the last run that has ended.
    VelRes LastResult() const;
    // The temporary file of the last run.
    QString getTempSampleFile() const;
    // The file the last run that ended wrote whole; empty when no run has ended, or the last
    // one failed or was aborted. A file of that name may also be left by a run of another
    // object or of an earlier start of the program, cut short where it stopped.
    QString FinishedFile() const;

    // Where the end of a run goes, on the run's thread; set before the first run.
    using FinishedSink = std::function<void(std::unique_ptr<KsCmd>)>;
    void setFinishedSink(FinishedSink sink) { finishedSink = std::move(sink); }

private:
    // Marks a run as begun; false (with an entry in res) when one is in progress.
    bool BeginRun(quint32 captureUuid, VelRes& res);
    VelRes RunBegun(quint32 captureUuid, const CaptureConfigKarvo& config, bool skipTriggerProbes);
    void OpenRawSamples(VelRes& res);
    void Prepare(VelRes& res, bool skipTriggerProbes);
    void AddActionListSignals(const QList<uint32_t>& probeIds, VelRes& res);
    void ReadSamples(VelRes& res);
    void ReadTimingRecords(VelRes& res);
    void Finish(VelRes& res);
    void EndRun(quint32 captureUuid, const VelRes& res);

    // Owned by the running task.
    CaptureConfigKarvo config;
    QFile rawFile;
    std::vector<char> readBuffer;
    std::unique_ptr<SignalDataBaseEncoderForSamples> encoder;
    std::unique_ptr<SdfInfoRecord> info;
    std::unique_ptr<SampleSignalMap> signalMap;
    std::unique_ptr<TimestampRecordReader> timing;
    quint32 totalWidth = 0;
    quint32 rowBytes = 0;
    bool encoderOpen = false;
    bool flushed = false;

    std::atomic<bool> abort{false};
    std::atomic<qint64> rawPosition{0};
    std::atomic<qint64> rawSize{0};

    FinishedSink finishedSink;
    mutable QMutex runMutex;
    mutable QWaitCondition runEnded; // with runMutex
    bool running = false;            // runMutex
    QString tempSampleFile;          // runMutex
    VelRes lastResult;               // runMutex
    QString finishedFile;            // runMutex
};
