// The whole capture path in-process, beside the SDF encoder alone on the same rows in the same
// run:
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
// Each capture runs twice: synced as the program runs it (the SDF file's bytes synced before
// its state byte, that byte before the rename, the folder after it), and with every sync left
// out (VelDurable::SetSyncing(false)), which shows what the syncs cost; after each capture
// without syncs (outside its time), the sync of its file and folder is timed as well: what the
// syncs it left out would have taken then. On a busy machine the spread of the end to end is
// often wider than the syncs' cost. The encoder alone runs without syncs, as a baseline of the
// encoding itself.
//
// One capture of 16-byte rows (128 probes; 32 signals of 1, 3, 4 and 8 bits for the SDF); the
// pattern: bits 0-31 constant, a counter on 32-63, a walking one on 64-79, random on 80-127.
// MB/s are of sample bytes. Peak memory (VmHWM, reset before each capture) is reported per
// capture length: it must not grow with the length. Files go to a temporary folder that is
// removed at the end.
//
//   capture_path_bench [benchmark flags]   e.g. --benchmark_enable_random_interleaving=true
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

// Every repetition's figures, by capture length in MiB and synced (1) or not (0), for the
// summary; the encoder alone's under synced 0.
struct Figures
{
    std::vector<double> upload, rawFiles, encode, endToEnd, encoder;
    std::vector<double> peakMiB;
    std::vector<double> syncSeconds; // without syncs: the sync timed after the capture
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
    const bool synced = state.range(1) != 0;
    const CaptureConfigKarvo config = bench::MixedConfig(path.SamplesFile());
    const QString temp = EncodeRawSamples::TempName(path.SamplesFile());
    for (auto _ : state) {
        ::sync();
        ResetPeak();
        VelDurable::SetSyncing(synced);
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
        double tSync = 0;
        if (!synced && tRename >= 0) {
            const double t0 = bench::Now();
            if (VelDurable::SyncData(path.SamplesFile()) &&
                VelDurable::SyncFolder(QFileInfo(path.SamplesFile()).absolutePath()))
                tSync = bench::Now() - t0;
            else
                tSync = -1;
        }
        const long peakKb = bench::PeakRssKb();
        QFile::remove(temp);
        QFile::remove(path.SamplesFile());
        QFile::remove(RawFiles::SamplesName(path.SamplesFile()));
        QFile::remove(RawFiles::TimingName(path.SamplesFile()));
        if (tUpload < 0 || tDownload < 0 || tEncode < 0 || tRename < 0 || tSync < 0) {
            Fail(state, "the capture path failed");
            return;
        }
        state.SetIterationTime(tDownload + tEncode + tRename);
        Figures& f = figures[{state.range(0), state.range(1)}];
        f.upload.push_back(MBps(bytes, tUpload));
        f.rawFiles.push_back(MBps(bytes, tDownload));
        f.encode.push_back(MBps(bytes, tEncode));
        f.endToEnd.push_back(MBps(bytes, tDownload + tEncode + tRename));
        f.peakMiB.push_back(double(peakKb) / 1024);
        if (!synced)
            f.syncSeconds.push_back(tSync);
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
        std::vector<double>& encoder = figures[{state.range(0), 0}].encoder;
        encoder.push_back(MBps(double(rows * kRowBytes), t));
        state.counters["MBps"] = encoder.back();
    }
}

// Arguments: the capture in MiB, synced (1) or not (0).
BENCHMARK(BM_CapturePath)
    ->Args({1024, 0})
    ->Args({1024, 1})
    ->Args({2048, 0})
    ->Args({2048, 1})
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

void Line(const char* name, const std::vector<double>& values, const char* unit)
{
    if (values.empty())
        return;
    const bench::Spread s = bench::SpreadOf(values);
    std::printf("  %-11s %7.0f %s  (%.0f to %.0f)\n", name, s.median, unit, s.min, s.max);
}

double Median(const std::vector<double>& values)
{
    return bench::SpreadOf(values).median;
}

void Summary(const bench::CpuMeter& meter)
{
    std::printf("\nMedians of the repetitions (lowest to highest), MB/s of samples:\n");
    for (const auto& [key, f] : figures) {
        const auto [mib, synced] = key;
        std::printf("%lld MiB capture, %s:\n", static_cast<long long>(mib),
                    synced ? "synced" : "without syncs");
        Line("encoder", f.encoder, "MB/s");
        Line("upload", f.upload, "MB/s");
        Line("raw files", f.rawFiles, "MB/s");
        Line("encode", f.encode, "MB/s");
        Line("end to end", f.endToEnd, "MB/s");
        Line("peak memory", f.peakMiB, "MiB");
        if (!f.syncSeconds.empty()) {
            const bench::Spread s = bench::SpreadOf(f.syncSeconds);
            const double endToEnd = double(mib) * kMiB / 1e6 / Median(f.endToEnd);
            std::printf("  its syncs, timed after it: %.2f s (%.2f to %.2f), %.0f%% of its end to end\n",
                        s.median, s.min, s.max, 100 * s.median / endToEnd);
        }
        const auto alone = figures.find({mib, 0});
        if (!f.endToEnd.empty() && alone != figures.end() && !alone->second.encoder.empty()) {
            const double ratio = Median(f.endToEnd) / Median(alone->second.encoder);
            std::printf("  end to end at %.0f%% of the encoder alone (target: at least 50%%)\n", 100 * ratio);
        }
        const auto unsynced = figures.find({mib, 0});
        if (synced && !f.endToEnd.empty() && unsynced != figures.end() &&
            !unsynced->second.endToEnd.empty()) {
            const double slower = Median(unsynced->second.endToEnd) / Median(f.endToEnd);
            const double seconds =
                double(mib) * kMiB / 1e6 * (1 / Median(f.endToEnd) - 1 / Median(unsynced->second.endToEnd));
            std::printf("  end to end %.2f times as long as without syncs (%+.1f s)\n", slower, seconds);
        }
    }
    std::printf("cpu %.1f s, stolen %.1f s\n", meter.Cpu(), meter.Stolen());
}

} // namespace

int main(int argc, char** argv)
{
    setenv("ULS_USB", "sim", 1);
    QCoreApplication app(argc, argv);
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
