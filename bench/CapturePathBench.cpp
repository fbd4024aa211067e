// The whole capture path in-process, beside the SDF encoder alone on the same rows and the disk's
// own durable write of the same bytes, in the same run:
//
//   upload        the simulated probe's read controller uploads one stored capture on the
//                 FT600 data pipe, made as the data reader asks; the reader and its decoder
//                 turn each 66048-byte transfer into a 64 KiB sample-data command, delivered
//                 on the USB driver's thread, where it is only counted;
//   raw files     the same upload, each command written into the ".rawd" (samples) or the
//                 ".rawt" (timing records) through the raw data stores, as the transfer state
//                 writes them: the download;
//   encode        EncodeRawSamples on the global pool: the raw files read back and encoded;
//   end to end    the download, the encoding, then the encoded file renamed to the samples
//                 file's name, as the capture's delete does;
//   encoder       SignalDataBaseEncoderForSamples fed the same rows from memory, same signals.
//
// Each capture runs three ways: without syncs (VelDurable::SetSyncing(false)), synced as the
// program runs it (the files handed to the disk as they grow, the SDF file's data also synced in
// the background every few steps, its bytes synced before its state byte, that byte before the
// rename, the folder after it), and synced with the write-back off
// (VelDurable::SetWriteBackStep(0): the final syncs do all the disk's work, as the program did
// before it had the write-back; --sync-steps 0 leaves the write-back without background syncs). After each
// capture without syncs (outside its time) the sync of its file and folder is timed: what the syncs it left
// out would have taken then. After each capture synced as the program runs it, the disk's durable write of as
// many bytes as the capture's samples file, and of as many as all its files, is timed (a dd-like write in 1
// MiB pieces with one fsync at the end): where the disk is the limit, the synced capture takes its download
// and then the disk's time for the samples file. The encoder alone runs without syncs, as a baseline of the
// encoding itself.
//
// One capture of 16-byte rows (128 probes; 32 signals of 1, 3, 4 and 8 bits for the SDF); the
// pattern: bits 0-31 constant, a counter on 32-63, a walking one on 64-79, random on 80-127.
// MB/s are of sample bytes. Peak memory (VmHWM, reset before each capture) is reported per
// capture length: it must not grow with the length. Files go to a temporary folder that is
// removed at the end.
//
//   capture_path_bench [--write-back-step BYTES] [--sync-steps N] [benchmark flags]
//                      --sync-steps: the SDF file's data synced in the background every N
//                      write-back steps (the program's unless given; 0: none)
//                      e.g. --benchmark_enable_random_interleaving=true
//
// It exits with 1 when any capture or encoding failed: a figure it did not measure is none.

#include "base/VelDurable.h"
#include "bench/BenchSupport.h"
#include "bench/RawEncodeSupport.h"
#include "capture/RawDataStore.h"
#include "hwlink/msg/HwCmdSampleData.h"
#include "hwlink/msg/HwMsg.h"
#include "hwlink/msg/HwSink.h"
#include "hwlink/usb/UsbDriverIntfFtdi.h"
#include "platform/ft600/SimUsbBus.h"
#include "probesw/core/RegBlock.h"
#include "probesw/links/CaptureFifo.h"
#include "probesw/links/CaptureFifoCtl.h"
#include "probesw/links/TransferParams.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include <unistd.h>

namespace {

constexpr uint32_t kRowBytes = 16;
constexpr uint32_t kProbes = 128;
constexpr uint32_t kUuid = 7;
constexpr uint8_t kSlot = 0;
constexpr double kMiB = 1024.0 * 1024.0;

// How a capture runs: the second argument of BM_CapturePath.
enum Mode : int64_t
{
    kUnsynced = 0,
    kSynced = 1,     // as the program runs it
    kFinalSyncs = 2, // synced, the write-back off
};

const char* ModeName(int64_t mode)
{
    return mode == kUnsynced ? "without syncs" : mode == kSynced ? "synced" : "final syncs alone";
}

// The program's write-back step and background sync steps, or those given on the command line.
qint64 writeBackStep = VelDurable::kDefaultWriteBackStep;
int syncSteps = VelDurable::kDefaultBackgroundSyncSteps;

SimPattern Pattern()
{
    return SimPattern(kProbes, {{32, 32, SimSignal::kCounter, 0},
                                {64, 16, SimSignal::kWalkingOne, 0},
                                {80, 48, SimSignal::kRandom, 42}});
}

double MBps(double bytes, double seconds)
{
    return seconds > 0 ? bytes / 1e6 / seconds : 0;
}

// Peak memory from here on: VmHWM is reset to the current size.
void ResetPeak()
{
    if (FILE* f = std::fopen("/proc/self/clear_refs", "w")) {
        std::fputs("5", f);
        std::fclose(f);
    }
}

// The simulated probe on the simulated USB bus, its FT600 driver open, and the consumer of the
// sample-data commands on the driver's thread.
class Path
{
public:
    Path() : ctl(regs)
    {
        SimUsbBus::Instance().Attach(probe);
        regs.SetWriteCallback(&SimProbe::RegWrite, &probe->Model());
        regs.SetReadCallback(&SimProbe::RegRead, &probe->Model());
        driver.setSink(&taker);
        ok = dir.isValid() && !driver.Open().HasError();
        samplesFile = dir.filePath("capture.sdf");
    }
    ~Path()
    {
        driver.Close();
        SimUsbBus::Instance().DetachAll();
    }

    // Uploads a capture of `rows` rows; written into the raw files when toFiles is set.
    // Seconds from the start of the upload to its last packet taken, or -1.
    double Download(uint64_t rows, bool toFiles)
    {
        if (toFiles && (samples.Open(RawFiles::SamplesName(samplesFile)).HasError() ||
                        timing.Open(RawFiles::TimingName(samplesFile)).HasError()))
            return -1;
        {
            std::lock_guard<std::mutex> lock(mutex);
            writing = toFiles;
            finished = failed = false;
            received = 0;
        }
        SimCaptureRecord record;
        record.samplesPerCapture = rows;
        record.pattern = Pattern();
        record.triggers = {0};
        probe->Model().StoreCaptures(0, kSlot, record);
        TransferParams params;
        params.infoWords = 4;
        params.sampleWords = rows * kRowBytes / 8;
        params.uuid = kUuid;
        CaptureFifo fifo;
        fifo.slot = kSlot;
        const double t0 = bench::Now();
        ctl.Program(params, fifo);
        std::unique_lock<std::mutex> lock(mutex);
        const bool ended =
            changed.wait_for(lock, std::chrono::minutes(10), [this] { return finished || failed; });
        const double seconds = bench::Now() - t0;
        const bool good = ended && !failed && received == rows * kRowBytes + SimUploadSink::kRecordBytes;
        if (!good)
            std::fprintf(stderr, "the upload failed: %llu bytes\n",
                         static_cast<unsigned long long>(received));
        return good ? seconds : -1;
    }

    QString SamplesFile() const { return samplesFile; }
    QString FilePath(const QString& name) const { return dir.filePath(name); }
    bool ok = false;

private:
    // On the driver's thread, one command at a time.
    void Take(const HwCmdSampleData& cmd)
    {
        const auto* data = reinterpret_cast<const char*>(cmd.getData());
        const qint64 length = cmd.getDataLength();
        bool good = true;
        if (writing)
            good = !(cmd.getDataType() == 1 ? timing : samples).Write(data, length).HasError();
        const bool end = cmd.getDataType() == 0 && cmd.getLastPacket();
        if (end && writing) {
            samples.Close();
            timing.Close();
        }
        std::lock_guard<std::mutex> lock(mutex);
        received += uint64_t(length);
        failed = failed || !good;
        finished = end;
        if (end || !good)
            changed.notify_all();
    }

    QTemporaryDir dir;
    QString samplesFile;
    std::shared_ptr<SimUsbProbe> probe = std::make_shared<SimUsbProbe>();
    RegBlock regs;
    CaptureFifoCtl ctl;
    // On the driver's thread: the samples, and any message (a corrupted transfer) as a failure.
    HwSinkFn taker{[this](std::unique_ptr<HwMsg>) {
                       std::lock_guard<std::mutex> lock(mutex);
                       failed = true;
                       changed.notify_all();
                   },
                   [this](std::unique_ptr<HwCmd> cmd) { Take(cast<HwCmdSampleData>(*cmd)); }};
    UsbDriverIntfFtdi driver;
    RawDataStore samples; // written on the driver's thread while a download runs
    RawDataStore timing;

    std::mutex mutex; // guards the fields below
    std::condition_variable changed;
    bool writing = false;
    bool finished = false;
    bool failed = false;
    uint64_t received = 0;
};

// Made at the first benchmark that needs it, gone before the application object.
std::unique_ptr<Path> thePath;

Path& ThePath()
{
    if (!thePath)
        thePath = std::make_unique<Path>();
    return *thePath;
}

// Every repetition's figures, by capture length in MiB and mode, for the summary; the encoder
// alone's under kUnsynced.
struct Figures
{
    std::vector<double> upload, rawFiles, encode, endToEnd, encoder;
    std::vector<double> downloadSeconds, endToEndSeconds;
    std::vector<double> peakMiB;
    std::vector<double> syncSeconds;     // without syncs: the sync timed after the capture
    std::vector<double> samplesFileMB;   // the SDF file
    std::vector<double> allFilesMB;      // the SDF file and the raw files
    std::vector<double> diskSamplesFile; // synced: the disk's durable write of the SDF file's bytes
    std::vector<double> diskAllFiles;    // and of all the files' bytes
};
std::map<std::pair<int64_t, int64_t>, Figures> figures;
// A run that failed: its figures are missing, and the program ends with 1.
bool failed = false;

void Fail(benchmark::State& state, const char* why)
{
    failed = true;
    state.SkipWithError(why);
}

double EncodeRaw(const CaptureConfigKarvo& config)
{
    EncodeRawSamples encoder;
    const double t0 = bench::Now();
    QFuture<VelRes> run = encoder.Start(1, config, false);
    run.waitForFinished();
    const double seconds = bench::Now() - t0;
    const VelRes res = run.result();
    if (res.HasError()) {
        std::fprintf(stderr, "encoding failed: %s\n", qPrintable(VelRes(res).ToString()));
        return -1;
    }
    return seconds;
}

void BM_CapturePath(benchmark::State& state)
{
    Path& path = ThePath();
    if (!path.ok) {
        Fail(state, "the simulated probe did not open");
        return;
    }
    const uint64_t rows = uint64_t(state.range(0)) * (1 << 20) / kRowBytes;
    const double bytes = double(rows * kRowBytes);
    const int64_t mode = state.range(1);
    const CaptureConfigKarvo config = bench::MixedConfig(path.SamplesFile());
    const QString temp = EncodeRawSamples::TempName(path.SamplesFile());
    const QString rawd = RawFiles::SamplesName(path.SamplesFile());
    const QString rawt = RawFiles::TimingName(path.SamplesFile());
    for (auto _ : state) {
        ::sync();
        ResetPeak();
        VelDurable::SetSyncing(mode != kUnsynced);
        VelDurable::SetWriteBackStep(mode == kFinalSyncs ? 0 : writeBackStep);
        const double tUpload = path.Download(rows, false);
        const double tDownload = path.Download(rows, true);
        const double tEncode = tDownload < 0 ? -1 : EncodeRaw(config);
        double tRename = -1;
        if (tEncode >= 0) {
            const double t0 = bench::Now();
            QString why;
            if (VelDurable::RenameOver(temp, path.SamplesFile(), &why))
                tRename = bench::Now() - t0;
            else
                std::fprintf(stderr, "the rename failed: %s\n", qPrintable(why));
        }
        VelDurable::SetSyncing(true);
        VelDurable::SetWriteBackStep(writeBackStep);
        double tSync = 0;
        if (mode == kUnsynced && tRename >= 0) {
            const double t0 = bench::Now();
            if (VelDurable::SyncData(path.SamplesFile()) &&
                VelDurable::SyncFolder(QFileInfo(path.SamplesFile()).absolutePath()))
                tSync = bench::Now() - t0;
            else
                tSync = -1;
        }
        const long peakKb = bench::PeakRssKb();
        const qint64 samplesFileBytes = QFileInfo(path.SamplesFile()).size();
        const qint64 allBytes = samplesFileBytes + QFileInfo(rawd).size() + QFileInfo(rawt).size();
        QFile::remove(temp);
        QFile::remove(path.SamplesFile());
        QFile::remove(rawd);
        QFile::remove(rawt);
        double tDiskSamplesFile = 0;
        double tDiskAll = 0;
        if (mode == kSynced && tRename >= 0) {
            const QByteArray disk = QFile::encodeName(path.FilePath("disk.bin"));
            tDiskSamplesFile = bench::DurableWriteSeconds(disk.constData(), uint64_t(samplesFileBytes));
            tDiskAll = bench::DurableWriteSeconds(disk.constData(), uint64_t(allBytes));
        }
        if (tUpload < 0 || tDownload < 0 || tEncode < 0 || tRename < 0 || tSync < 0 || tDiskSamplesFile < 0 ||
            tDiskAll < 0) {
            Fail(state, "the capture path failed");
            return;
        }
        const double tEndToEnd = tDownload + tEncode + tRename;
        state.SetIterationTime(tEndToEnd);
        Figures& f = figures[{state.range(0), mode}];
        f.upload.push_back(MBps(bytes, tUpload));
        f.rawFiles.push_back(MBps(bytes, tDownload));
        f.encode.push_back(MBps(bytes, tEncode));
        f.endToEnd.push_back(MBps(bytes, tEndToEnd));
        f.downloadSeconds.push_back(tDownload);
        f.endToEndSeconds.push_back(tEndToEnd);
        f.peakMiB.push_back(double(peakKb) / 1024);
        f.samplesFileMB.push_back(double(samplesFileBytes) / 1e6);
        f.allFilesMB.push_back(double(allBytes) / 1e6);
        if (mode == kUnsynced)
            f.syncSeconds.push_back(tSync);
        if (mode == kSynced) {
            f.diskSamplesFile.push_back(tDiskSamplesFile);
            f.diskAllFiles.push_back(tDiskAll);
            state.counters["disk_samples_file_s"] = tDiskSamplesFile;
        }
        state.counters["upload_MBps"] = f.upload.back();
        state.counters["raw_files_MBps"] = f.rawFiles.back();
        state.counters["encode_MBps"] = f.encode.back();
        state.counters["end_to_end_MBps"] = f.endToEnd.back();
        state.counters["peak_MiB"] = f.peakMiB.back();
    }
}

void BM_EncoderAlone(benchmark::State& state)
{
    const uint64_t rows = uint64_t(state.range(0)) * (1 << 20) / kRowBytes;
    const QString fileName = ThePath().FilePath("alone.sdf");
    const CaptureConfigKarvo config = bench::MixedConfig(ThePath().SamplesFile());
    for (auto _ : state) {
        // The capture's rows, made before the clock starts and freed after.
        std::vector<uint8_t> block(std::size_t(rows * kRowBytes));
        Pattern().FillRows(0, rows, block.data());
        ::sync();
        VelDurable::SetSyncing(false);
        const double t = bench::EncodeAlone(block.data(), rows, rows, config, fileName);
        VelDurable::SetSyncing(true);
        QFile::remove(fileName);
        if (t < 0) {
            Fail(state, "the encoder failed");
            return;
        }
        state.SetIterationTime(t);
        std::vector<double>& encoder = figures[{state.range(0), kUnsynced}].encoder;
        encoder.push_back(MBps(double(rows * kRowBytes), t));
        state.counters["MBps"] = encoder.back();
    }
}

// Arguments: the capture in MiB, the mode.
BENCHMARK(BM_CapturePath)
    ->Args({1024, kUnsynced})
    ->Args({1024, kSynced})
    ->Args({1024, kFinalSyncs})
    ->Args({2048, kUnsynced})
    ->Args({2048, kSynced})
    ->Iterations(1)
    ->Repetitions(3)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);
BENCHMARK(BM_EncoderAlone)
    ->Arg(1024)
    ->Iterations(1)
    ->Repetitions(3)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

double Median(const std::vector<double>& values)
{
    return bench::SpreadOf(values).median;
}

// One row of the table: the median of each mode's repetitions, and their spread.
void Row(const char* name, const char* unit, const char* format,
         const std::vector<const std::vector<double>*>& columns)
{
    std::printf("  %-16s", name);
    for (const std::vector<double>* values : columns) {
        char cell[64] = "-";
        if (!values->empty()) {
            const bench::Spread s = bench::SpreadOf(*values);
            char median[16], low[16], high[16];
            std::snprintf(median, sizeof median, format, s.median);
            std::snprintf(low, sizeof low, format, s.min);
            std::snprintf(high, sizeof high, format, s.max);
            std::snprintf(cell, sizeof cell, "%s (%s-%s)", median, low, high);
        }
        std::printf(" %-22s", cell);
    }
    std::printf(" %s\n", unit);
}

void Summary(const bench::CpuMeter& meter)
{
    std::printf("\nMedians of the repetitions (lowest-highest); MB/s of samples; write-back step %lld bytes, "
                "background sync every %d steps\n",
                static_cast<long long>(writeBackStep), syncSteps);
    std::map<int64_t, std::map<int64_t, const Figures*>> byLength;
    for (const auto& [key, f] : figures)
        byLength[key.first][key.second] = &f;
    for (const auto& [mib, modes] : byLength) {
        std::vector<int64_t> shown;
        for (const auto& [mode, f] : modes) {
            if (!f->endToEnd.empty())
                shown.push_back(mode);
        }
        auto column = [&](int64_t mode) -> const Figures* {
            const auto at = modes.find(mode);
            return at == modes.end() ? nullptr : at->second;
        };
        auto of = [&](std::vector<double> Figures::*field) {
            std::vector<const std::vector<double>*> columns;
            for (int64_t mode : shown)
                columns.push_back(&(column(mode)->*field));
            return columns;
        };
        std::printf("\n%lld MiB capture:\n  %-16s", static_cast<long long>(mib), "");
        for (int64_t mode : shown)
            std::printf(" %-22s", ModeName(mode));
        std::printf("\n");
        Row("upload", "MB/s", "%.0f", of(&Figures::upload));
        Row("raw files", "MB/s", "%.0f", of(&Figures::rawFiles));
        Row("encode", "MB/s", "%.0f", of(&Figures::encode));
        Row("end to end", "MB/s", "%.0f", of(&Figures::endToEnd));
        Row("end to end", "s", "%.2f", of(&Figures::endToEndSeconds));
        Row("peak memory", "MiB", "%.0f", of(&Figures::peakMiB));
        Row("samples file", "MB", "%.0f", of(&Figures::samplesFileMB));

        const Figures* unsynced = column(kUnsynced);
        const Figures* synced = column(kSynced);
        const Figures* finalSyncs = column(kFinalSyncs);
        if (unsynced && !unsynced->encoder.empty()) {
            std::printf(
                "  encoder alone %.0f MB/s; end to end without syncs at %.0f%% of it (target: at least "
                "50%%)\n",
                Median(unsynced->encoder), 100 * Median(unsynced->endToEnd) / Median(unsynced->encoder));
        }
        if (unsynced && !unsynced->syncSeconds.empty()) {
            const bench::Spread s = bench::SpreadOf(unsynced->syncSeconds);
            std::printf("  the syncs left out, timed after the capture without syncs: %.2f s (%.2f-%.2f)\n",
                        s.median, s.min, s.max);
        }
        if (synced && !synced->diskSamplesFile.empty()) {
            const double diskSamples = Median(synced->diskSamplesFile);
            const double diskAll = Median(synced->diskAllFiles);
            std::printf(
                "  disk, durable write of the samples file's %.0f MB: %.2f s (%.0f MB/s); of all %.0f MB "
                "the capture wrote: %.2f s (%.0f MB/s)\n",
                Median(synced->samplesFileMB), diskSamples, Median(synced->samplesFileMB) / diskSamples,
                Median(synced->allFilesMB), diskAll, Median(synced->allFilesMB) / diskAll);
            if (unsynced && !unsynced->endToEndSeconds.empty()) {
                const double plain = Median(unsynced->endToEndSeconds);
                const double larger = std::max(plain, diskSamples);
                const double ends = Median(synced->endToEndSeconds);
                std::printf(
                    "  synced end to end %.2f s: %.2f times the larger of without syncs (%.2f s) and the "
                    "disk's write of the samples file (%.2f s) (target: at most 1.25)\n",
                    ends, ends / larger, plain, diskSamples);
                // The raw files are kept beside the samples file, so their bytes go to the same
                // disk during the same capture.
                const double largerAll = std::max(plain, diskAll);
                std::printf(
                    "  synced end to end %.2f s: %.2f times the larger of without syncs (%.2f s) and the "
                    "disk's write of all the bytes the capture wrote (%.2f s) (target: at most 1.25)\n",
                    ends, ends / largerAll, plain, diskAll);
            }
            // The encoding starts after the download, so the disk cannot write the samples file
            // before then.
            const double floor = Median(synced->downloadSeconds) + diskSamples;
            std::printf(
                "  where the disk is the limit: the download, then the disk's write of the samples file, "
                "%.2f s; synced end to end at %.2f times it\n",
                floor, Median(synced->endToEndSeconds) / floor);
        }
        if (synced && finalSyncs && !finalSyncs->endToEndSeconds.empty()) {
            std::printf("  with the final syncs alone: end to end %.2f s, %.2f times as long as synced\n",
                        Median(finalSyncs->endToEndSeconds),
                        Median(finalSyncs->endToEndSeconds) / Median(synced->endToEndSeconds));
        }
    }
    std::printf("cpu %.1f s, stolen %.1f s\n", meter.Cpu(), meter.Stolen());
}

} // namespace

int main(int argc, char** argv)
{
    setenv("ULS_USB", "sim", 1);
    QCoreApplication app(argc, argv);
    // The option of this program goes before Google Benchmark sees the rest.
    int kept = 1;
    const char* const usage =
        "Usage: capture_path_bench [--write-back-step BYTES] [--sync-steps N] [benchmark flags]\n";
    for (int i = 1; i < argc; ++i) {
        const bool step = std::strcmp(argv[i], "--write-back-step") == 0;
        const bool sync = std::strcmp(argv[i], "--sync-steps") == 0;
        if ((step || sync) && i + 1 < argc) {
            const bool read =
                step ? bench::CountOption("capture_path_bench", argv[i], argv[i + 1], writeBackStep)
                     : bench::CountOption("capture_path_bench", argv[i], argv[i + 1], syncSteps);
            if (!read) {
                std::fputs(usage, stderr);
                return 2;
            }
            ++i;
        } else {
            argv[kept++] = argv[i];
        }
    }
    argc = kept;
    VelDurable::SetBackgroundSyncSteps(syncSteps);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 2;
    bench::CpuMeter meter;
    benchmark::RunSpecifiedBenchmarks();
    if (!figures.empty())
        Summary(meter);
    thePath.reset();
    benchmark::Shutdown();
    return failed ? 1 : 0;
}
