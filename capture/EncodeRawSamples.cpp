/*
 * Turns the raw sample and timing files of one capture into a single encoded file, written beside
 * the samples file under a temporary name. A run claims the object, opens the raw samples,
 * describes the signals to the encoder, feeds it rows chunk by chunk, adds the timing records,
 * closes the encoder and publishes the outcome. A failed step skips the reading steps after it,
 * but closing and publishing still take place. One run at a time is allowed: runMutex guards the
 * running flag, the file names and the last result, which other threads may query, while the abort
 * flag and the read position are read without it.
 */
#include "capture/EncodeRawSamples.h"

#include "capture/CcCmds.h"
#include "capture/RawFiles.h"
#include "common/KsDbgCfg.h"
#include "common/KsErrorCodes.h"
#include "sdf/bus/SdfAction.h"
#include "sdf/bus/SdfActionList.h"
#include "sdf/encoder/SignalDataBaseEncoderForSamples.h"
#include "sdf/format/SampleSignalMap.h"
#include "sdf/format/SdfCloseOptions.h"
#include "sdf/format/SdfInfoRecord.h"
#include "sdf/format/TimestampRecordReader.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QMutexLocker>
#include <QSet>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>

// The read buffer is allocated once here and reused by every run.
EncodeRawSamples::EncodeRawSamples() : readBuffer(kReadBufferSize) {}

// Blocks until a run in progress has ended, because the pool task works on this object through a
// plain pointer.
EncodeRawSamples::~EncodeRawSamples()
{
    Abort();
}

// Encoding is due unless either the capture's configuration or the debug configuration switches it
// off.
bool EncodeRawSamples::EncodingDue(const CaptureConfigKarvo& config)
{
    return !config.getDisableWaveEncoding() && !KsDbgCfg::BypassEncoding();
}

// The suffix is appended to the whole name, so "run.sdf" gives "run.sdf.tmp" in the same folder.
QString EncodeRawSamples::TempName(const QString& samplesFile)
{
    return QString("%1.tmp").arg(samplesFile);
}

// Claims the object for a run. Test and set happen under one lock, so of two simultaneous callers
// exactly one gets true; the other gets an entry in res and must not go on to RunBegun. The claim
// is given back by EndRun.
bool EncodeRawSamples::BeginRun(quint32 captureUuid, VelRes& res)
{
    QMutexLocker lock(&runMutex);
    if (running) {
        res.AddEntry(0, QString("An encoding of capture unit %1 is already running.").arg(captureUuid));
        return false;
    }
    running = true;
    return true;
}

// Encodes on the calling thread and returns when the run is over. A refused call leaves the run in
// progress untouched.
VelRes EncodeRawSamples::Run(quint32 captureUuid, const CaptureConfigKarvo& runConfig, bool skipTriggerProbes)
{
    VelRes res;
    if (!BeginRun(captureUuid, res))
        return res;
    return RunBegun(captureUuid, runConfig, skipTriggerProbes);
}

// The claim is made here and not in the pool task, so IsRunning is already true on return and an
// Abort that comes while the task is still queued is kept for it. A refused call still yields a
// valid future, which delivers the refusal.
QFuture<VelRes> EncodeRawSamples::Start(quint32 captureUuid, const CaptureConfigKarvo& runConfig,
                                        bool skipTriggerProbes)
{
    VelRes refused;
    if (!BeginRun(captureUuid, refused))
        return QtConcurrent::run(QThreadPool::globalInstance(), [refused] { return refused; });
    // The lambda holds its own copy of the configuration, so the caller's may go away before the
    // task starts.
    return QtConcurrent::run(QThreadPool::globalInstance(),
                             [this, captureUuid, runConfig, skipTriggerProbes] {
                                 return RunBegun(captureUuid, runConfig, skipTriggerProbes);
                             });
}

// Needs a successful BeginRun. The abort flag is deliberately not cleared at the start, since an
// abort may have been requested while the run was queued; EndRun clears it.
VelRes EncodeRawSamples::RunBegun(quint32 captureUuid, const CaptureConfigKarvo& runConfig,
                                  bool skipTriggerProbes)
{
    VelRes res;
    config = runConfig;
    flushed = false;
    {
        // Named by Prepare: a run that never got there leaves an earlier run's file alone.
        QMutexLocker lock(&runMutex);
        tempSampleFile.clear();
    }
    OpenRawSamples(res);
    if (!res.HasError())
        Prepare(res, skipTriggerProbes);
    if (!res.HasError())
        ReadSamples(res);
    if (!res.HasError())
        ReadTimingRecords(res);
    // Called after failures too: it releases the encoder objects and removes an incomplete file.
    Finish(res);
    rawFile.close();
    rawPosition.store(0);
    rawSize.store(0);
    // Comes last, because once the running flag falls another run may take over the members used
    // above.
    EndRun(captureUuid, res);
    return res;
}

void EncodeRawSamples::OpenRawSamples(VelRes& res)
{
    rawFile.setFileName(RawFiles::SamplesName(config.getSamplesFile()));
    // Unbuffered: each chunk goes from the file straight into the read buffer.
    if (!rawFile.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
        res.AddEntry(KsErr::RawSampleFileOpenFailed,
                     QString("Failed to open raw sample file %1.").arg(rawFile.fileName()));
        return;
    }
    rawPosition.store(0);
    rawSize.store(rawFile.size());
    res.Append(RawRowLayout::CheckFileSize(rawFile.size()));
}

// Sets up the encoder and its helpers, then the signal table, and opens the output last, when row
// width and signals are known. The encoder is given plain pointers to info, timing and signalMap,
// so these have to outlive it.
void EncodeRawSamples::Prepare(VelRes& res, bool skipTriggerProbes)
{
    const QString temp = TempName(config.getSamplesFile());
    {
        QMutexLocker lock(&runMutex);
        tempSampleFile = temp;
    }
    const QString folder = QFileInfo(temp).path();
    if (!QDir(folder).exists() && !QDir().mkpath(folder))
        res.AddEntry(KsErr::RawOutputFolderCreateFailed,
                     QString("Failed to create output folder %1.").arg(folder), VelResEntry::Critical);

    encoder = std::make_unique<SignalDataBaseEncoderForSamples>();
    info = std::make_unique<SdfInfoRecord>();
    encoder->SetInfo(info.get());
    timing = std::make_unique<TimestampRecordReader>();
    encoder->SetTimestampSource(timing.get());
    encoder->SetFileName(temp);
    signalMap = std::make_unique<SampleSignalMap>();

    const RawRowLayout layout(config, skipTriggerProbes);
    QList<uint32_t> probeIds;
    // Ids are handed out in the order of the layout's fields, and probeIds keeps that order for
    // the action list. A probe of width 1 becomes a single bit, a wider one a bus.
    for (const RawRowLayout::Field& field : layout.Fields()) {
        const CcProbeInfo& probe = config.getProbeInfos()[field.probe];
        SampleSignal signal;
        signal.setKind(probe.width == 1 ? Sdf::KindSingleBit : Sdf::KindBus);
        signal.setName(probe.name);
        signal.setId(signalMap->NextId());
        signal.SetWidth(probe.width);
        signal.SetBitOffset(field.offset);
        signalMap->Insert(signal);
        probeIds.append(signal.getId());
    }
    totalWidth = layout.TotalWidth();
    AddActionListSignals(probeIds, res);
    rowBytes = layout.RowBytes();

    encoder->SetSignalMap(signalMap.get());
    // The row width is in bytes, whereas signal widths and offsets are in bits.
    encoder->SetRowWidth(rowBytes);
    // The encoder refuses a row it cannot take (too wide, a signal outside it): nothing
    // would be written, so that is a failed encoding, not an empty file.
    encoderOpen = encoder->Open(false) == 0;
    if (!encoderOpen)
        res.AddEntry(KsErr::RawSdfWriteFailed,
                     QString("Failed to open sample data file %1 for %2 signals in rows of %3 bytes.")
                         .arg(temp)
                         .arg(signalMap->Count())
                         .arg(rowBytes));
}

namespace {

// Tells whether the table has bits that refer to the bus by their related id. Bits expanded in
// place carry no such reference and are not found.
bool HoldsBitsOf(const SampleSignalMap& signalMap, uint32_t busId)
{
    for (const auto& entry : signalMap) {
        if (entry.second->getKind() == Sdf::KindExpandedBit && entry.second->getRelatedId() == busId)
            return true;
    }
    return false;
}

} // namespace

// Adds the buses and bits that the user's action list derives from the probes. They are further
// views of the same row bits, placed by offset, so the row does not grow. A missing or unloadable
// list leaves just the probes.
void EncodeRawSamples::AddActionListSignals(const QList<uint32_t>& probeIds, VelRes& res)
{
    const QFileInfo samples(config.getSamplesFile());
    // For samples in "/d/run.a.sdf" the list is "/d/run.a.cfg": only the last suffix is replaced.
    const QString listFile = QString("%1/%2.cfg").arg(samples.path(), samples.completeBaseName());
    SdfActionList actionList(probeIds, listFile);
    if (!actionList.FileExists() || actionList.Load() != 0)
        return;
    QList<SdfAction*> actions;
    actionList.GetActions(actions);
    const QString listName = QFileInfo(listFile).fileName();
    auto refuse = [&](const QString& why) {
        res.AddEntry(KsErr::FileBusExpandFailed,
                     QString("The action list %1 is refused: %2").arg(listName, why));
    };
    // Buses whose bits have taken their place: the table holds none of them any more.
    QSet<uint32_t> expandedInPlace;
    // Actions are applied in list order, and each sees the table as the earlier ones left it. A
    // refused or skipped action does not stop the rest.
    for (const SdfAction* action : actions) {
        // An expansion whose first bit would overwrite another signal.
        const QString refusal = action->Refusal(probeIds);
        if (!refusal.isEmpty()) {
            refuse(refusal);
            continue;
        }
        if (!action->IsApplicable(probeIds))
            continue;
        const QList<uint32_t> sources = action->SrcIds();
        const QList<uint32_t> destinations = action->DstIds();
        const SampleSignal* first = sources.isEmpty() ? nullptr : signalMap->Find(sources.first());
        switch (action->type) {
        case SdfAction::CreateBus: {
            if (!first || destinations.isEmpty()) {
                res.AddEntry(0, "A CreateBus action without sources or destination is skipped.",
                             VelResEntry::Warning);
                break;
            }
            SampleSignal bus;
            bus.setKind(Sdf::KindComposedBus);
            // Three sources, the first named "a", give a bus "a[2..0]" of width 3 that starts at
            // the bit offset of "a".
            bus.setName(QString("%1[%2..0]").arg(first->getName()).arg(sources.size() - 1));
            bus.setId(destinations.first());
            bus.SetWidth(uint32_t(sources.size()));
            bus.SetBitOffset(first->BitOffset());
            for (uint32_t id : sources)
                bus.AddMemberId(id);
            signalMap->Insert(bus);
            break;
        }
        case SdfAction::ExpandBus:
        case SdfAction::SplitBus: {
            // The table alone cannot show this: a lookup of the id may now find the first bit,
            // which took the bus's entry, and would expand it as a bus of width 1.
            if (expandedInPlace.contains(sources.first())) {
                refuse(QString("Signal id %1 is no longer a bus: an earlier action expanded it in place.")
                           .arg(sources.first()));
                break;
            }
            // Each bit takes its id from destinations, so a shorter list would be read past its
            // end. Surplus destinations are ignored.
            if (!first || uint32_t(destinations.size()) < first->Width()) {
                res.AddEntry(0,
                             "An ExpandBus or SplitBus action with fewer destinations than bits is skipped.",
                             VelResEntry::Warning);
                break;
            }
            // In place, the bits take the bus's place: no bus is left for them, or for bits made
            // of it before under other ids, to belong to.
            const bool inPlace = action->ExpandsInPlace();
            if (inPlace && HoldsBitsOf(*signalMap, first->getId())) {
                refuse(QString("Bus %1 cannot be expanded in place: an earlier action made bits of it under "
                               "other ids, which would lose their bus.")
                           .arg(first->getId()));
                break;
            }
            if (inPlace)
                expandedInPlace.insert(first->getId());
            // Copied: in place, the first bit replaces the bus in the table.
            const SampleSignal source = *first;
            // A bus "d" of width 4 at offset 8 gives d[0] to d[3] at offsets 8 to 11.
            for (uint32_t i = 0; i < source.Width(); ++i) {
                SampleSignal bit;
                bit.setKind(inPlace ? Sdf::KindSingleBit : Sdf::KindExpandedBit);
                bit.setName(QString("%1[%2]").arg(source.getName()).arg(i));
                bit.setId(destinations[int(i)]);
                bit.SetWidth(1);
                bit.SetBitOffset(source.BitOffset() + i);
                // This reference is what HoldsBitsOf looks for when a later action wants to expand
                // the same bus in place.
                if (!inPlace)
                    bit.setRelatedId(source.getId());
                signalMap->Insert(bit);
            }
            break;
        }
        default:
            break;
        }
    }
}

// Feeds the raw rows to the encoder. An abort only ends the loop and adds no error here; Finish
// reports it and removes the file.
void EncodeRawSamples::ReadSamples(VelRes& res)
{
    if (rowBytes == 0)
        return;
    // A chunk is a whole number of rows, so no row is split between two reads. With a buffer of
    // 1000 bytes and rows of 24, that is 41 rows or 984 bytes.
    const quint32 rowsPerChunk = quint32(kReadBufferSize) / rowBytes;
    const qint64 chunk = qint64(rowBytes) * rowsPerChunk;
    const qint64 size = rawFile.size();
    while (!rawFile.atEnd()) {
        if (res.HasError() || abort.load())
            break;
        // The last chunk is cut to what remains, so any count other than the one asked for is a
        // read failure.
        const qint64 ask = std::min(chunk, size - rawFile.pos());
        const qint64 got = rawFile.read(readBuffer.data(), ask);
        if (got != ask) {
            res.AddEntry(
                KsErr::RawSampleFileReadFailed,
                QString("Failed to read from raw sample file.\nfile name : %1\nexpected size : %2\nreceived "
                        "size : %3")
                    .arg(rawFile.fileName())
                    .arg(ask)
                    .arg(got));
            break;
        }
        // A partial row at the end of the file is dropped.
        encoder->AddSamples(reinterpret_cast<const uint8_t*>(readBuffer.data()), uint64_t(got / rowBytes));
        rawPosition.store(rawFile.pos());
    }
    encoder->Flush();
    // Tells Finish that the encoder has been flushed already.
    flushed = true;
}

// Hands the timing records to the encoder's timestamp source. A wrong file size skips the reading,
// and the file is closed on every path.
void EncodeRawSamples::ReadTimingRecords(VelRes& res)
{
    const QString name = RawFiles::TimingName(config.getSamplesFile());
    int64_t size = 0;
    if (timing->Open(name, &size) != 0) {
        res.AddEntry(KsErr::RawTimingFileOpenFailed, QString("Failed to open raw timing file %1.").arg(name));
    } else {
        res.Append(RawTimingRecord::CheckFileSize(size));
        if (!res.HasError())
            timing->ReadRecords();
    }
    timing->Close();
}

// Without an encoder the run failed before Prepare, so there is nothing to close and no temporary
// name to remove.
void EncodeRawSamples::Finish(VelRes& res)
{
    if (encoder) {
        info->rowCount = encoder->RowCount();
        // Negative values are raised to 0 first; -1 would otherwise turn into the largest 64-bit
        // number.
        info->captureCount = uint64_t(std::max<qint64>(0, config.getNrOfCaptures()));
        info->triggerPosition = uint64_t(std::max<qint64>(0, config.getTriggerPosition()));
        // The pipeline is drained before closing, also when the reading was skipped.
        if (!flushed)
            encoder->Flush();
        SdfCloseOptions options;
        options.Clear();
        options.SetDefaults();
        const int rc = encoder->Finish(options);
        // A failed open has its own entry from Prepare, so the close result counts only for an
        // encoder that did open.
        if (encoderOpen && rc != 0)
            res.AddEntry(KsErr::RawSdfWriteFailed,
                         QString("Failed to write sample data file %1.").arg(getTempSampleFile()));
        // The encoder goes first, since it still points to the three objects released after it.
        encoder.reset();
        signalMap.reset();
        info.reset();
        timing.reset();
        encoderOpen = false;
    }
    const bool aborted = abort.load();
    if (aborted)
        res.AddEntry(0, QString("Encoding of %1 aborted.").arg(config.getSamplesFile()),
                     VelResEntry::Warning);
    // An incomplete file must not remain under the temporary name, where it could pass for a
    // finished encoding.
    if (aborted || res.HasError()) {
        const QString temp = getTempSampleFile();
        if (!temp.isEmpty() && QFile::exists(temp) && !QFile::remove(temp))
            res.AddError(KsErr::CcTempSdfDeleteFailed);
    }
}

// Announces the end of the run, then publishes its result and gives back the claim.
void EncodeRawSamples::EndRun(quint32 captureUuid, const VelRes& res)
{
    auto done = std::make_unique<CcCmdEncodingStartStop>();
    done->setCaptureUuid(captureUuid);
    done->setFinished(true);
    // The command goes out while running is still true, so its receiver has to use WaitForEnd
    // before it relies on the result. The sink runs on the run's own thread and must not wait
    // there, as the flag falls only after it returns. The mutex is not held, so the sink may call
    // the getters.
    if (finishedSink)
        finishedSink(std::move(done));
    QMutexLocker lock(&runMutex);
    lastResult.Clear();
    lastResult.Append(res);
    // Finish removed the file of a failed or aborted run.
    finishedFile = abort.load() || res.HasError() ? QString() : tempSampleFile;
    // Cleared in the same locked section as running, so an abort meant for this run cannot stop
    // the next one.
    abort.store(false);
    running = false;
    runEnded.wakeAll();
}

bool EncodeRawSamples::IsRunning() const
{
    QMutexLocker lock(&runMutex);
    return running;
}

// Asks the run to stop and blocks until EndRun has finished. Without a run it does nothing, so no
// stale request is left behind.
void EncodeRawSamples::Abort()
{
    QMutexLocker lock(&runMutex);
    if (!running)
        return;
    abort.store(true);
    // The run ends within one chunk of rows plus the encoder's flush and close; the wait is
    // sliced so a stuck run shows in a debugger as this loop, not as a lost wake-up.
    while (running)
        runEnded.wait(&runMutex, 100);
}

// Returns true once no run is active, at once if there is none, and false if the time runs out
// first. The deadline is fixed at the start, so early wake-ups do not lengthen the wait.
bool EncodeRawSamples::WaitForEnd(unsigned long timeoutMs) const
{
    const QDeadlineTimer deadline{qint64(timeoutMs)};
    QMutexLocker lock(&runMutex);
    while (running && !deadline.hasExpired())
        runEnded.wait(&runMutex, deadline);
    return !running;
}

// Percentage of the raw sample file read so far: 3,000,000 of 12,000,000 bytes gives 25. It is 0
// for an empty file and falls back to 0 when a run ends.
int EncodeRawSamples::Progress() const
{
    const qint64 size = rawSize.load();
    if (size <= 0)
        return 0;
    return int(rawPosition.load() * 100 / size);
}

// Result of the last completed run; it stays in place while a new run is going on.
VelRes EncodeRawSamples::LastResult() const
{
    QMutexLocker lock(&runMutex);
    return lastResult;
}

// Name used by the current or latest run, empty until that run reaches Prepare. The file may be
// incomplete or already removed.
QString EncodeRawSamples::getTempSampleFile() const
{
    QMutexLocker lock(&runMutex);
    return tempSampleFile;
}

// Name of the last completed run's encoded file, or empty if that run failed or was aborted. Only
// EndRun changes it, so during a new run it still names the earlier file.
QString EncodeRawSamples::FinishedFile() const
{
    QMutexLocker lock(&runMutex);
    return finishedFile;
}
