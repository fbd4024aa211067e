#pragma once

#include <QObject>
#include <QString>

#include <cstdint>
#include <memory>
#include <vector>

class AllSignalsDispatchThread;
class AllSignalsListPool;
class SampleSignalMap;
class SamplesBuffer;
class SamplesBufferPool;
class SdfWriter;
class SignalsPool;
class SplitSamplesThread;
class StoreAndFoldThread;
class TimestampRecordReader;
struct EncSignalInfo;
struct SdfCloseOptions;
struct SdfInfoRecord;

// Writes a sample-data file from sample rows through the multi-thread encoder
// pipeline: rows are gathered into buffers of kRowsPerBuffer rows, split into
// per-signal value changes, collected per signal, encoded into data blocks
// and folded into the zoom levels.
//
// Calling order: setters, Open, AddSamples* any number of times, Flush, then
// Close or Finish. All calls come from one thread. The signal table, info
// record and timestamp source must stay alive until Finish returns.
class SignalDataBaseEncoderForSamples : public QObject
{
public:
    static constexpr uint32_t kRowsPerBuffer = 65536;
    // The widest row, in bytes (8192 bits): the samples pool holds encoder-depth buffers of
    // kRowsPerBuffer rows each, so this keeps one buffer at 64 MiB.
    static constexpr uint32_t kMaxRowWidth = 1024;

    SignalDataBaseEncoderForSamples();
    ~SignalDataBaseEncoderForSamples() override;

    void SetFileName(const QString& name) { fileName_ = name; }
    // Bytes per sample row.
    void SetRowWidth(uint32_t bytes) { rowWidth_ = bytes; }
    // Every row carries its own 64-bit sample number.
    void SetTimestampedRows(bool flag) { timestamped_ = flag; }
    void SetSignalMap(const SampleSignalMap* map) { signals_ = map; }
    void SetInfo(const SdfInfoRecord* info) { info_ = info; }
    void SetTimestampSource(TimestampRecordReader* source) { timestamps_ = source; }

    // 0, or -1 when the file cannot be opened, the row is wider than
    // kMaxRowWidth or the signal table does not fit the rows (a signal outside
    // the row, or of width 0). After a failed
    // open the rows given are dropped and Close fails.
    int Open(bool append);
    // count rows of row-width bytes each.
    int AddSamples(const uint8_t* rows, uint64_t count);
    // count rows, each with its own sample number (below 2^56).
    int AddSamplesWithTimestamps(const uint8_t* rows, const uint64_t* sampleNumbers, uint64_t count);
    // Hands the last rows to the pipeline and waits until every stage has
    // drained and every level's remaining values are written. No rows may be
    // added after it.
    int Flush();
    // Writes the sections and header under the options and marks the file
    // complete. -1 when any block or section could not be written; the file
    // is then left marked incomplete.
    int Close(const SdfCloseOptions& options);
    // Close, then the pipeline is torn down.
    int Finish(const SdfCloseOptions& options);
    uint64_t RowCount() const { return rowCount_; }

private:
    class WriterSink;

    bool TakeBuffer(uint64_t firstSample);
    void PublishBuffer();
    void Teardown();

    QString fileName_;
    uint32_t rowWidth_ = 0;
    bool timestamped_ = false;
    uint64_t rowCount_ = 0;
    const SampleSignalMap* signals_ = nullptr;
    const SdfInfoRecord* info_ = nullptr;
    TimestampRecordReader* timestamps_ = nullptr;

    std::vector<EncSignalInfo> layout_;
    std::vector<uint8_t> lastRow_; // last row of the buffer published last
    bool flushed_ = false;
    bool openFailed_ = false;
    int bufferId_ = -1;
    SamplesBuffer* buffer_ = nullptr;
    std::unique_ptr<SamplesBufferPool> samplesPool_;
    std::unique_ptr<SplitSamplesThread> splitThread_;
    std::unique_ptr<AllSignalsListPool> listPool_;
    std::unique_ptr<AllSignalsDispatchThread> dispatchThread_;
    std::unique_ptr<SignalsPool> signalsPool_;
    std::unique_ptr<StoreAndFoldThread> storeThread_;
    std::unique_ptr<WriterSink> sink_;
    std::unique_ptr<SdfWriter> writer_;
};
